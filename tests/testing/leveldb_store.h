#pragma once
// Test helpers around the real LevelDB and Snappy libraries: stores written
// with chosen options, and the library's own view of their files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tabfinch::test {

namespace fs = std::filesystem;

struct StoreOptions {
  bool snappy = true;
  std::size_t block_size = 4096;
  std::size_t write_buffer_size = 4 << 20;
};

// One operation on a store: a put, or a delete when `value` is absent.
struct StoreWrite {
  std::string key;
  std::optional<std::string> value;
};

// Applies the writes, each batch as one write batch, to the store in `folder`
// (created when missing). `compact_after` batches (counted from 0) are followed
// by a full compaction, which merges everything written so far into tables
// (dropping old versions); `flush_after` batches only move the memory table
// into a new table file, so older versions stay in older tables.
void write_store(const fs::path& folder, const StoreOptions& options,
                 const std::vector<std::vector<StoreWrite>>& batches,
                 const std::vector<std::size_t>& compact_after = {},
                 const std::vector<std::size_t>& flush_after = {});

// What LevelDB's own iterator sees: the newest value of every live key.
std::vector<std::pair<std::string, std::string>> store_contents(const fs::path& folder);

// Every entry of one table file as LevelDB's table reader gives it: user key
// (internal key without its 8-byte suffix), value, and the entry's type
// (1 value, 0 deletion).
struct TableEntry {
  std::string key;
  std::string value;
  int type;
  bool operator==(const TableEntry&) const = default;
};
std::vector<TableEntry> library_table_entries(const fs::path& file);

// Every write-batch entry of one log file as LevelDB's dump tool reads it:
// kind (1 put, 0 delete), key, value. Keys and values must be printable
// ASCII without quotes.
struct BatchEntry {
  int kind;
  std::string key;
  std::string value;
  bool operator==(const BatchEntry&) const = default;
};
std::vector<BatchEntry> library_log_entries(const fs::path& file);

// Files of the store by extension (".ldb" or ".log"), in name order.
std::vector<fs::path> store_files(const fs::path& folder, const std::string& extension);

std::string snappy_compress(const std::string& data);

// gzip (one member) and standard Base64, as the extension stores its backups.
std::string gzip(const std::string& data, int level = -1);
std::string base64(const std::string& data);

}  // namespace tabfinch::test
