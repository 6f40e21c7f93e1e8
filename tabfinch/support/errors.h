#pragma once
// The four kinds of failure the program reports. The command line prints
// "Error: " and the message for OsError, ValueError and RuntimeError; a
// DatabaseError is reported as an unexpected failure.
#include <stdexcept>
#include <string>

namespace tabfinch {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Files, folders, processes, registry, network.
class OsError : public Error {
 public:
  using Error::Error;
};

// A bad value or format.
class ValueError : public Error {
 public:
  using Error::Error;
};

class RuntimeError : public Error {
 public:
  using Error::Error;
};

// SQLite failures.
class DatabaseError : public Error {
 public:
  using Error::Error;
};

}  // namespace tabfinch
