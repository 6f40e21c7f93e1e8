/*
 * Writes LevelDB stores in a chosen layout and reads them back through the library itself, which
 * gives tests a reference to compare another reader with. Compactions forced between batches
 * settle which data lies in tables and which is still in the log. Reading happens at three depths:
 * the live contents of a whole store, the raw entries of one table, and the entries of one log,
 * parsed from the library's text dump. Separate helpers produce compressed and encoded bytes.
 */
#include "testing/leveldb_store.h"

#include <leveldb/db.h>
#include <leveldb/dumpfile.h>
#include <leveldb/env.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/table.h>
#include <leveldb/write_batch.h>
#include <openssl/evp.h>
#include <snappy.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace tabfinch::test {

namespace {

void check(const leveldb::Status& status, const std::string& what) {
  if (!status.ok()) throw std::runtime_error(what + ": " + status.ToString());
}

// The caller owns the returned database; destroying it closes the store and releases its lock. A
// small write_buffer_size makes the library write tables by itself, without any forced flush.
std::unique_ptr<leveldb::DB> open_store(const fs::path& folder, const StoreOptions& options) {
  leveldb::Options o;
  o.create_if_missing = true;
  o.compression = options.snappy ? leveldb::kSnappyCompression : leveldb::kNoCompression;
  o.block_size = options.block_size;
  o.write_buffer_size = options.write_buffer_size;
  leveldb::DB* db = nullptr;
  check(leveldb::DB::Open(o, folder.string(), &db), "open store");
  return std::unique_ptr<leveldb::DB>(db);
}

// Collects in memory what the library would write to a file, so the dump needs no temporary file.
class StringFile : public leveldb::WritableFile {
 public:
  leveldb::Status Append(const leveldb::Slice& data) override {
    text.append(data.data(), data.size());
    return leveldb::Status::OK();
  }
  leveldb::Status Close() override { return leveldb::Status::OK(); }
  leveldb::Status Flush() override { return leveldb::Status::OK(); }
  leveldb::Status Sync() override { return leveldb::Status::OK(); }
  std::string text;
};

}  // namespace

void write_store(const fs::path& folder, const StoreOptions& options,
                 const std::vector<std::vector<StoreWrite>>& batches,
                 const std::vector<std::size_t>& compact_after,
                 const std::vector<std::size_t>& flush_after) {
  fs::create_directories(folder);
  auto db = open_store(folder, options);
  for (std::size_t i = 0; i < batches.size(); ++i) {
    // Operations in a batch are applied in order, so the later of two writes to one key wins. An
    // empty batch still counts towards the indexes used below.
    leveldb::WriteBatch batch;
    for (const StoreWrite& write : batches[i]) {
      if (write.value) {
        batch.Put(write.key, *write.value);
      } else {
        batch.Delete(write.key);
      }
    }
    check(db->Write(leveldb::WriteOptions(), &batch), "write");
    // Null bounds stand for the whole key range. When an index is in both lists, the full
    // compaction runs first.
    if (std::find(compact_after.begin(), compact_after.end(), i) != compact_after.end()) {
      db->CompactRange(nullptr, nullptr);
    }
    if (std::find(flush_after.begin(), flush_after.end(), i) != flush_after.end()) {
      // A range past every key: the memory table is written out, nothing is merged.
      leveldb::Slice past("\xff\xff\xff");
      db->CompactRange(&past, &past);
    }
  }
}

std::vector<std::pair<std::string, std::string>> store_contents(const fs::path& folder) {
  // Opening a store replays its log into a new table; work on a copy so that
  // the files under test stay as they are.
  fs::path copy = folder;
  // Appends to the name without a separator, so the copy is a sibling: "store" becomes
  // "store.library-view". A leftover from an earlier run is removed first, or its files would mix
  // with the new ones.
  copy += ".library-view";
  fs::remove_all(copy);
  fs::copy(folder, copy, fs::copy_options::recursive);
  std::vector<std::pair<std::string, std::string>> contents;
  {
    auto db = open_store(copy, StoreOptions{});
    // Declared after db and so destroyed before it, as LevelDB requires of iterators. The
    // enclosing block closes both before the copy is deleted.
    std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
    for (it->SeekToFirst(); it->Valid(); it->Next()) {
      contents.emplace_back(it->key().ToString(), it->value().ToString());
    }
  }
  fs::remove_all(copy);
  return contents;
}

std::vector<TableEntry> library_table_entries(const fs::path& file) {
  leveldb::Env* env = leveldb::Env::Default();
  leveldb::RandomAccessFile* raw = nullptr;
  check(env->NewRandomAccessFile(file.string(), &raw), "open table");
  // The table reads through this file without owning it, so the handle is declared before the
  // table and the iterator and outlives both.
  std::unique_ptr<leveldb::RandomAccessFile> handle(raw);
  uint64_t size = 0;
  check(env->GetFileSize(file.string(), &size), "table size");
  leveldb::Table* table = nullptr;
  check(leveldb::Table::Open(leveldb::Options(), handle.get(), size, &table), "read table");
  std::unique_ptr<leveldb::Table> owner(table);
  std::vector<TableEntry> entries;
  // Read without a database around it, the table yields its entries as stored, so overwritten
  // versions and deletions show up too.
  std::unique_ptr<leveldb::Iterator> it(table->NewIterator(leveldb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    leveldb::Slice key = it->key();
    // The suffix is a little-endian 64-bit number, the sequence shifted left by 8 plus the type,
    // so its first byte is the type. For user key "abc" the internal key has 11 bytes and the type
    // is at index 3.
    int type = static_cast<unsigned char>(key.data()[key.size() - 8]);
    entries.push_back({std::string(key.data(), key.size() - 8), it->value().ToString(), type});
  }
  check(it->status(), "iterate table");
  return entries;
}

std::vector<BatchEntry> library_log_entries(const fs::path& file) {
  StringFile out;
  check(leveldb::DumpFile(leveldb::Env::Default(), file.string(), &out), "dump log");
  std::vector<BatchEntry> entries;
  std::size_t position = 0;
  while (position < out.text.size()) {
    std::size_t end = out.text.find('\n', position);
    if (end == std::string::npos) end = out.text.size();
    std::string line = out.text.substr(position, end - position);
    position = end + 1;
    // Returns the text between the next two quotes and leaves next just past the closing one. In "
    // put 'a' 'bc'" the first call gives a and sets next to 9, from where the second finds bc. A
    // quote inside a key or value would end it early.
    auto quoted = [&](std::size_t from, std::size_t& next) {
      std::size_t open = line.find('\'', from);
      std::size_t close = line.find('\'', open + 1);
      next = close + 1;
      return line.substr(open + 1, close - open - 1);
    };
    std::size_t next = 0;
    // rfind at position 0 tests the prefix only. Lines with neither prefix, such as the dump's
    // batch headers, are skipped.
    if (line.rfind("  put '", 0) == 0) {
      std::string key = quoted(0, next);
      std::string value = quoted(next, next);
      entries.push_back({1, key, value});
    } else if (line.rfind("  del '", 0) == 0) {
      entries.push_back({0, quoted(0, next), ""});
    }
  }
  return entries;
}

std::vector<fs::path> store_files(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == extension) files.push_back(entry.path());
  }
  // Directory order is unspecified. LevelDB pads file numbers with zeros to six digits, so name
  // order follows the numbers up to that width.
  std::sort(files.begin(), files.end());
  return files;
}

std::string snappy_compress(const std::string& data) {
  std::string out;
  snappy::Compress(data.data(), data.size(), &out);
  return out;
}

std::string gzip(const std::string& data, int level) {
  z_stream stream{};
  // Adding 16 to the window bits selects a gzip header and trailer instead of the zlib ones.
  if (deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound gives the worst-case size, so one call with Z_FINISH can complete the stream; any
  // status but Z_STREAM_END counts as failure.
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&stream, Z_FINISH);
  // Comes before the status check so that the stream's memory is freed on failure too.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  return out;
}

std::string base64(const std::string& data) {
  // Four characters for each started group of three bytes, plus one for the terminating NUL that
  // EVP_EncodeBlock writes. Four bytes of data need 9 here; the call returns 8, and the resize
  // drops the NUL.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace tabfinch::test
