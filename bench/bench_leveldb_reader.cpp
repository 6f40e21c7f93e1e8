// Raw Snappy decoding against the Snappy library on the same 64 KB blocks, and
// reading every pair of a 50 MB table file written by LevelDB.
#include <benchmark/benchmark.h>
#include <leveldb/db.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>
#include <snappy.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sources/leveldb_reader_internal.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

// Every raw block is exactly this long, and BM_LibrarySnappy sizes its output buffer by it.
constexpr std::size_t BLOCK = 64 * 1024;

// English-like prose: words of a fixed vocabulary, more frequent ones first.
std::string prose(std::size_t size, unsigned seed) {
  static const char* words[] = {
      "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by",
      "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had",
      "they", "you", "were", "their", "one", "all", "we", "can", "her", "has", "there", "been", "if",
      "more", "when", "will", "would", "who", "so", "no", "browser", "window", "session", "history",
      "restored", "quickly", "yesterday", "afternoon", "newspaper", "mountain", "question", "between",
      "important", "different", "following", "government", "something", "information", "development"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    // Cubing u pulls the index towards the front of the 68 words: u = 0.5 gives 0.125 * 68 = 8,
    // "for", so half of all draws land on the first nine words, while u = 0.9 gives 49, "browser".
    // The repeats give Snappy something to match, so reordering the list changes how well the text
    // compresses.
    std::size_t index = static_cast<std::size_t>(u * u * u * (sizeof words / sizeof *words));
    out += words[index];
    out += (rng() % 13 == 0) ? ". " : (rng() % 9 == 0) ? ", " : " ";
  }
  // The loop stops only after passing the size, so the tail is cut, possibly in the middle of a
  // word.
  out.resize(size);
  return out;
}

// A list of links in which the markup repeats and only the numbers, titles and texts vary; the end
// is cut to size, so the last tag may be incomplete.
std::string html(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out = "<!DOCTYPE html><html><head><title>Saved tabs</title></head><body>\n";
  while (out.size() < size) {
    out += "<li class=\"tab tab-" + std::to_string(rng() % 50) + "\"><a href=\"https://www.example" +
           std::to_string(rng() % 20) + ".com/articles/" + std::to_string(rng() % 100000) +
           "?ref=session\" title=\"" + prose(20 + rng() % 40, rng()) + "\">" + prose(10 + rng() % 50, rng()) +
           "</a> <span class=\"time\">2026-12-" + std::to_string(10 + rng() % 20) + "</span></li>\n";
  }
  out.resize(size);
  return out;
}

struct Blocks {
  std::vector<std::string> compressed;
  // The sum before compression, which both Snappy benchmarks report as bytes processed.
  std::size_t raw_bytes = 0;
};

// 64 blocks of 64 KB (4 MB), each compressed by the library on its own.
const Blocks& blocks(bool as_html) {
  static Blocks text_blocks, html_blocks;
  Blocks& b = as_html ? html_blocks : text_blocks;
  // Each kind is built on its first use and kept for the process, so both decoders get the very
  // same input and the building stays outside the timed loops.
  if (b.compressed.empty()) {
    for (unsigned i = 0; i < 64; ++i) {
      std::string raw = as_html ? html(BLOCK, i) : prose(BLOCK, i);
      std::string c;
      snappy::Compress(raw.data(), raw.size(), &c);
      b.compressed.push_back(std::move(c));
      b.raw_bytes += raw.size();
    }
  }
  return b;
}

void BM_SnappyRaw(benchmark::State& state) {
  const Blocks& b = blocks(state.range(0) != 0);
  std::string out;
  for (auto _ : state) {
    for (const std::string& c : b.compressed) {
      tabfinch::snappy_raw(c, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  // Counts decoded bytes, 64 * 65536 = 4194304 per iteration, so the rate compares directly with
  // the library's.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.raw_bytes));
  state.SetLabel(state.range(0) ? "html" : "text");
}

void BM_LibrarySnappy(benchmark::State& state) {
  const Blocks& b = blocks(state.range(0) != 0);
  std::string out(BLOCK, '\0');
  for (auto _ : state) {
    for (const std::string& c : b.compressed) {
      // RawUncompress is not told the size of the output; it relies on the buffer holding the
      // whole raw block.
      if (!snappy::RawUncompress(c.data(), c.size(), out.data())) state.SkipWithError("library failed");
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.raw_bytes));
  state.SetLabel(state.range(0) ? "html" : "text");
}

BENCHMARK(BM_SnappyRaw)->Arg(0)->Arg(1);
BENCHMARK(BM_LibrarySnappy)->Arg(0)->Arg(1);

// One table file of about 50 MB written by LevelDB: snapshot-like JSON values.
const std::string& table_file(bool snappy_on) {
  static std::string files[2];
  std::string& data = files[snappy_on ? 1 : 0];
  // One slot per compression setting; an empty string means the file is not built yet.
  if (!data.empty()) return data;
  fs::path dir = fs::temp_directory_path() / ("tabfinch-bench-table-" + std::to_string(snappy_on));
  // Tables left by an interrupted run would otherwise be opened as part of this database.
  fs::remove_all(dir);
  leveldb::Options options;
  options.create_if_missing = true;
  options.compression = snappy_on ? leveldb::kSnappyCompression : leveldb::kNoCompression;
  options.max_file_size = 512 << 20;  // one table file
  // Larger than all the data written, so the pairs stay in memory until the compaction below
  // instead of being flushed to several tables.
  options.write_buffer_size = 256 << 20;
  leveldb::DB* raw = nullptr;
  if (!leveldb::DB::Open(options, dir.string(), &raw).ok()) std::abort();
  std::unique_ptr<leveldb::DB> db(raw);
  std::mt19937 rng(1);
  std::size_t written = 0;
  // Counts value bytes before compression, without keys, hence the higher target with Snappy on.
  const std::size_t target = snappy_on ? 84u << 20 : 44u << 20;  // about 50 MB on disk either way
  // k also advances between batches, so the keys run 0 to 99, then 101 to 200; they stay unique,
  // and the zero padding keeps their byte order numeric.
  for (int k = 0; written < target; ++k) {
    leveldb::WriteBatch batch;
    for (int i = 0; i < 100; ++i, ++k) {
      char key[32];
      std::snprintf(key, sizeof key, "~backup-events-%012d", k);
      std::string value = "{\"url\":\"https://www.example.com/" + std::to_string(rng() % 100000) +
                          "\",\"title\":\"" + prose(40 + rng() % 200, rng()) + "\",\"id\":" + std::to_string(rng()) + "}";
      written += value.size();
      batch.Put(key, value);
    }
    db->Write(leveldb::WriteOptions(), &batch);
  }
  // Moves the pairs from memory into a table file; the database is then closed before its folder
  // is read.
  db->CompactRange(nullptr, nullptr);
  db.reset();
  fs::path largest;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".ldb" && (largest.empty() || fs::file_size(entry) > fs::file_size(largest))) {
      largest = entry.path();
    }
  }
  data = tabfinch::read_file(largest);
  fs::remove_all(dir);
  return data;
}

void BM_TableEntries(benchmark::State& state) {
  const std::string& data = table_file(state.range(0) != 0);
  std::size_t pairs = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter shows the pairs of one reading of the file.
    pairs = 0;
    tabfinch::table_entries(data, [&](std::string_view key, std::string_view value) {
      benchmark::DoNotOptimize(key.data());
      benchmark::DoNotOptimize(value.data());
      ++pairs;
    });
  }
  // Counts bytes of the file as stored, so with Snappy on the rate is per compressed byte, unlike
  // in the block benchmarks above.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["file_MB"] = static_cast<double>(data.size()) / 1e6;
  state.counters["pairs"] = static_cast<double>(pairs);
  state.SetLabel(state.range(0) ? "snappy" : "uncompressed");
}

BENCHMARK(BM_TableEntries)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
