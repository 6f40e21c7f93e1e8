// A log file of arbitrary bytes: its records and their write batches. Every
// byte handed out is read, so that a view past its buffer shows.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sources/leveldb_reader_internal.h"

namespace {
volatile unsigned sink_sum = 0;
void touch(std::string_view bytes) {
  unsigned sum = 0;
  for (char c : bytes) sum += static_cast<unsigned char>(c);
  sink_sum = sink_sum + sum;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  tabfinch::logical_records(input, [](std::string_view record) {
    touch(record);
    tabfinch::write_batch_entries(record, [](std::uint8_t kind, std::string_view key, std::string_view value) {
      touch(key);
      touch(value);
      sink_sum = sink_sum + kind;
    });
  });
  // The same bytes as one write batch.
  tabfinch::write_batch_entries(input, [](std::uint8_t, std::string_view key, std::string_view value) {
    touch(key);
    touch(value);
  });
  return 0;
}
