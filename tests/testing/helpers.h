#pragma once
// Shared test helpers: temporary folders, Chrome-like History files, and
// running the built executable as a user would.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace tabfinch::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// The real browser's profiles of tests/data/chrome-appdata copied into
// `target` (laid out like %LOCALAPPDATA%).
void copy_fixture_appdata(const fs::path& target);

// Only its "User Data" folder, copied to `user_data` (as in Chrome's Linux
// folder ~/.config/google-chrome).
void copy_fixture_user_data(const fs::path& user_data);

// One browser's data folder laid into another's: `from` copied to `to` (made
// as needed), writable, with the files' modification times kept, so that
// entries dated by their file's time agree between the copies.
void copy_browser_data(const fs::path& from, const fs::path& to);

// The profile's session files only as encrypted copies, as a browser that
// encrypts them keeps them: the folder renamed, each file's version that of
// encrypted files.
void encrypt_sessions(const fs::path& profile_folder);

struct Visit {
  std::string url;
  std::optional<std::string> title;  // absent: NULL
  std::int64_t chrome_time;
};

// A History database with Chrome's urls and visits tables.
// Chrome's urls and visits tables, without indexes.
void create_history_tables(SQLite::Database& db);
void write_history(const fs::path& file, const std::vector<Visit>& visits);

// A profile folder with a History file under root/key.
fs::path make_profile(const fs::path& root, const std::string& key, const std::vector<Visit>& visits);

// Sets or unsets an environment variable for the current scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// No browser installed where the program looks: the program-files
// variables unset in both spellings, LOCALAPPDATA as given (unset by default)
// and the search path as given (a folder that does not exist by default).
class NoBrowserInstalled {
 public:
  explicit NoBrowserInstalled(std::optional<std::string> search_path = "/nonexistent",
                              std::optional<std::string> local_app_data = std::nullopt);

 private:
  ScopedEnv program_files_{"PROGRAMFILES", std::nullopt};
  ScopedEnv program_files_x86_{"PROGRAMFILES(X86)", std::nullopt};
  ScopedEnv program_files_mixed_{"ProgramFiles", std::nullopt};
  ScopedEnv program_files_x86_mixed_{"ProgramFiles(x86)", std::nullopt};
  ScopedEnv local_app_data_;
  ScopedEnv path_;
};

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args`; `env` entries override the environment (an
// absent value removes the variable). Standard input gets `input`.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::optional<std::string>>& env = {},
                          const std::string& input = "", const std::optional<fs::path>& cwd = {});

// Runs the built tabfinch executable.
ProcessResult run_tabfinch(const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& env = {},
                           const std::string& input = "", const std::optional<fs::path>& cwd = {});

std::string read_text(const fs::path& file);

// Chrome time of a UTC date-time given as "YYYY-MM-DD HH:MM:SS[.ffffff]".
std::int64_t chrome_time(const std::string& utc_text);

}  // namespace tabfinch::test
