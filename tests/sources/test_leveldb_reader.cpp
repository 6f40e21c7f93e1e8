// The LevelDB reader against stores and buffers written by the real LevelDB
// and Snappy libraries, and against damaged files built byte by byte.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "sources/leveldb_reader_internal.h"
#include "support/errors.h"
#include "support/files.h"
#include "testing/helpers.h"
#include "testing/leveldb_store.h"

namespace tabfinch {
namespace {

using test::BatchEntry;
using test::StoreWrite;
using test::TempFolder;

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs table_pairs(std::string_view data) {
  Pairs pairs;
  table_entries(data, [&](std::string_view k, std::string_view v) { pairs.emplace_back(k, v); });
  return pairs;
}

std::vector<std::string> log_records(std::string_view data) {
  std::vector<std::string> records;
  logical_records(data, [&](std::string_view r) { records.emplace_back(r); });
  return records;
}

std::vector<BatchEntry> batch_entries(std::string_view record) {
  std::vector<BatchEntry> entries;
  write_batch_entries(record, [&](std::uint8_t kind, std::string_view k, std::string_view v) {
    entries.push_back({kind, std::string(k), std::string(v)});
  });
  return entries;
}

std::vector<BatchEntry> log_entries(std::string_view data) {
  std::vector<BatchEntry> entries;
  for (const std::string& record : log_records(data)) {
    for (BatchEntry& entry : batch_entries(record)) entries.push_back(std::move(entry));
  }
  return entries;
}

// --- byte builders --------------------------------------------------------

std::string varint(std::uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}

std::string le32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

std::string log_record(std::uint8_t type, const std::string& fragment) {
  std::string out = "CRC!";
  out.push_back(static_cast<char>(fragment.size() & 0xff));
  out.push_back(static_cast<char>(fragment.size() >> 8));
  out.push_back(static_cast<char>(type));
  return out + fragment;
}

std::string batch(std::uint32_t count, const std::string& entries) {
  return std::string(8, '\x01') + le32(count) + entries;
}
std::string put(const std::string& k, const std::string& v) {
  return "\x01" + varint(k.size()) + k + varint(v.size()) + v;
}
std::string del(const std::string& k) { return std::string(1, '\0') + varint(k.size()) + k; }

// A block whose entries share no key bytes.
std::string block(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  for (const auto& [k, v] : entries) out += varint(0) + varint(k.size()) + varint(v.size()) + k + v;
  return out + le32(0) + le32(1);
}

// A table of uncompressed data blocks (keys given as internal keys) and an index.
std::string table(const std::vector<std::string>& blocks) {
  std::string out;
  std::vector<std::pair<std::string, std::string>> index;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    index.emplace_back("i" + std::to_string(i), varint(out.size()) + varint(blocks[i].size()));
    out += blocks[i] + std::string(1, '\0') + "SUM!";
  }
  std::string meta = block({});
  std::string meta_handle = varint(out.size()) + varint(meta.size());
  out += meta + std::string(1, '\0') + "SUM!";
  std::string index_block = block(index);
  std::string index_handle = varint(out.size()) + varint(index_block.size());
  out += index_block + std::string(1, '\0') + "SUM!";
  std::string footer = meta_handle + index_handle;
  footer.resize(40, '\0');
  return out + footer + std::string(reinterpret_cast<const char*>(LEVELDB_TABLE_MAGIC.data()), 8);
}

std::string internal(const std::string& user_key) { return user_key + std::string("\x01\x02\x00\x00\x00\x00\x00\x01", 8); }

// --- stores written by LevelDB ----------------------------------------------

std::string printable(std::mt19937& rng, std::size_t size) {
  static const std::string alphabet = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ0123456789.,;";
  std::string out(size, ' ');
  for (char& c : out) c = alphabet[rng() % alphabet.size()];
  return out;
}

class RealStore : public ::testing::TestWithParam<bool> {};

TEST_P(RealStore, ProducesEveryPairTheFilesHoldAndTheNewestVersions) {
  TempFolder temp;
  fs::path folder = temp / "store";
  std::mt19937 rng(7);
  auto value = [&](int version, std::size_t size) { return "v" + std::to_string(version) + "-" + printable(rng, size); };
  auto key = [](int k) { char b[16]; std::snprintf(b, sizeof b, "key-%05d", k); return std::string(b); };
  std::vector<std::vector<StoreWrite>> batches;
  // Round 1: every key. Round 2: overwrite every 3rd, delete every 7th (never written again).
  // Round 3 stays in the log: overwrite every 5th, delete every 11th, and one value of 70 kB.
  for (int round = 1; round <= 3; ++round) {
    std::vector<StoreWrite> current;
    for (int k = 0; k < 1500; ++k) {
      bool deleted_before = k % 7 == 0;
      if (round == 1) current.push_back({key(k), value(1, 20 + rng() % 300)});
      if (round == 2 && k % 3 == 0 && !deleted_before) current.push_back({key(k), value(2, 20 + rng() % 300)});
      if (round == 2 && deleted_before) current.push_back({key(k), std::nullopt});
      if (round == 3 && k % 5 == 0 && !deleted_before) current.push_back({key(k), value(3, 20 + rng() % 100)});
      if (round == 3 && k % 11 == 0 && k % 5 != 0 && !deleted_before) current.push_back({key(k), std::nullopt});
      if (current.size() == 25) batches.push_back(std::move(current)), current.clear();
    }
    if (round == 3) current.push_back({"big", value(3, 70000)});
    if (!current.empty()) batches.push_back(std::move(current));
    if (round == 1) batches.push_back({{"round-1-end", "v0-x"}});
    if (round == 2) batches.push_back({{"round-2-end", "v0-x"}});
  }
  // Round 1 is compacted into the bottom level, round 2 only flushed into a
  // newer table (so old values and their deletions sit in different files).
  std::vector<std::size_t> compact_after, flush_after;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    if (batches[i].size() == 1 && batches[i][0].key == "round-1-end") compact_after.push_back(i);
    if (batches[i].size() == 1 && batches[i][0].key == "round-2-end") flush_after.push_back(i);
  }
  test::StoreOptions options;
  options.snappy = GetParam();
  options.block_size = 256;               // many blocks per table
  test::write_store(folder, options, batches, compact_after, flush_after);

  auto tables = test::store_files(folder, ".ldb");
  auto logs = test::store_files(folder, ".log");
  ASSERT_GE(tables.size(), 2u);
  ASSERT_EQ(logs.size(), 1u);

  // Every file: exactly the entries the library itself reads from it.
  std::map<std::string, std::vector<std::string>> versions;  // key -> values in our output
  for (const fs::path& file : tables) {
    std::string data = read_file(file);
    Pairs ours = table_pairs(data);
    auto library = test::library_table_entries(file);
    ASSERT_EQ(ours.size(), library.size()) << file;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      ASSERT_EQ(ours[i].first, library[i].key);
      ASSERT_EQ(ours[i].second, library[i].value);  // a deletion comes with its (empty) value
      versions[ours[i].first].push_back(ours[i].second);
    }
  }
  std::string log = read_file(logs[0]);
  std::vector<BatchEntry> ours = log_entries(log);
  EXPECT_EQ(ours, test::library_log_entries(logs[0]));
  EXPECT_GT(log.size(), 2 * LEVELDB_BLOCK_SIZE);  // the 70 kB value is split into fragments
  for (const BatchEntry& e : ours) versions[e.key].push_back(e.value);

  // The newest version of every live key is among our pairs; a deleted key's
  // surviving old values are accompanied by its deletion.
  auto live = test::store_contents(folder);
  std::map<std::string, std::string> live_map(live.begin(), live.end());
  ASSERT_GT(live.size(), 1000u);
  for (const auto& [k, v] : live) {
    int newest = 0;
    std::string newest_value;
    for (const std::string& seen : versions[k]) {
      if (seen.empty()) continue;
      int version = std::stoi(seen.substr(1));
      if (version >= newest) newest = version, newest_value = seen;
    }
    EXPECT_EQ(newest_value, v) << k;
  }
  for (const auto& [k, seen] : versions) {
    if (live_map.count(k)) continue;
    bool has_value = std::any_of(seen.begin(), seen.end(), [](const std::string& s) { return !s.empty(); });
    bool has_deletion = std::any_of(seen.begin(), seen.end(), [](const std::string& s) { return s.empty(); });
    EXPECT_TRUE(!has_value || has_deletion) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Snappy, RealStore, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "SnappyOn" : "SnappyOff"; });

// Damage at a chosen block of a real table: exactly the pairs before it survive.
TEST(TableDamage, CompressionByteOrBadEntryEndsFileOrBlock) {
  TempFolder temp;
  fs::path folder = temp / "store";
  std::vector<std::vector<StoreWrite>> batches(1);
  for (int k = 0; k < 300; ++k) batches[0].push_back({"key-" + std::to_string(1000 + k), std::string(40, 'a' + k % 26)});
  test::StoreOptions options;
  options.snappy = false;
  options.block_size = 256;
  test::write_store(folder, options, batches, {0});
  auto tables = test::store_files(folder, ".ldb");
  ASSERT_EQ(tables.size(), 1u);
  const std::string data = read_file(tables[0]);
  const Pairs all = table_pairs(data);
  ASSERT_EQ(all.size(), 300u);

  // Find the data blocks through the index.
  std::string_view footer = std::string_view(data).substr(data.size() - 48, 40);
  auto meta = block_handle(footer, 0);
  auto index = block_handle(footer, meta.position);
  std::string storage;
  std::vector<BlockHandleRead> blocks;
  table_block_entries(read_table_block(data, index.offset, index.size, storage),
                       [&](std::string_view, std::string_view v) { blocks.push_back(block_handle(v, 0)); });
  ASSERT_GT(blocks.size(), 5u);
  std::vector<std::size_t> counts;
  for (const auto& b : blocks) {
    std::size_t n = 0;
    table_block_entries(read_table_block(data, b.offset, b.size, storage), [&](auto, auto) { ++n; });
    counts.push_back(n);
  }
  const std::size_t before3 = counts[0] + counts[1] + counts[2];

  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    std::size_t survivors;
  };
  const std::vector<Case> cases = {
      {"compression byte 7 at block 3", [&](std::string& d) { d[blocks[3].offset + blocks[3].size] = 7; }, before3},
      {"compression byte 1 (not Snappy data) at block 3",
       [&](std::string& d) { d[blocks[3].offset + blocks[3].size] = 1; d[blocks[3].offset] = '\xff'; }, before3},
      {"second entry of block 3 claims a longer shared key",
       [&](std::string& d) {
         // The first entry is 3 one-byte varints, its key and its value.
         std::size_t first = 3 + static_cast<unsigned char>(d[blocks[3].offset + 1]) +
                             static_cast<unsigned char>(d[blocks[3].offset + 2]);
         d[blocks[3].offset + first] = 100;
       },
       all.size() - counts[3] + 1},
      {"restart count larger than the block", [&](std::string& d) { d.replace(blocks[2].offset + blocks[2].size - 4, 4, le32(1000)); },
       all.size() - counts[2]},
      {"index handle past the end of the file", [&](std::string& d) {
         std::string f = varint(meta.offset) + varint(meta.size) + varint(data.size()) + varint(10);
         f.resize(40, '\0');
         d.replace(d.size() - 48, 40, f);
       }, 0},
      {"wrong magic", [&](std::string& d) { d.back() ^= 1; }, 0},
      {"cut to 47 bytes", [&](std::string& d) { d = d.substr(d.size() - 47); }, 0},
  };
  for (const Case& c : cases) {
    std::string damaged = data;
    c.damage(damaged);
    Pairs got = table_pairs(damaged);
    ASSERT_EQ(got.size(), c.survivors) << c.name;
    // Survivors are the undamaged pairs, in order, apart from the skipped block.
    std::size_t i = 0, j = 0;
    for (; i < got.size() && j < all.size(); ++j) {
      if (got[i] == all[j]) ++i;
    }
    EXPECT_EQ(i, got.size()) << c.name;
  }
}

// An index may name the same block many times, or point back into a block
// already read: each data block is decoded once, and an index that points
// back ends the file (a 591 KB table naming one block 300 times held the
// block's entries 300 times).
TEST(TableLayout, EachDataBlockIsDecodedAtMostOnce) {
  const std::string first = block({{internal("a"), "1"}, {internal("b"), "2"}});
  const std::string second = block({{internal("c"), "3"}});
  const std::string body = first + std::string(1, '\0') + "SUM!" + second + std::string(1, '\0') + "SUM!";
  const std::string first_handle = varint(0) + varint(first.size());
  const std::string second_handle = varint(first.size() + 5) + varint(second.size());
  const std::string inside_first = varint(3) + varint(first.size() - 3);
  auto with_index = [&](const std::vector<std::string>& handles) {
    std::vector<std::pair<std::string, std::string>> index;
    for (std::size_t i = 0; i < handles.size(); ++i) index.emplace_back("i" + std::to_string(i), handles[i]);
    std::string out = body;
    std::string meta = block({});
    std::string meta_handle = varint(out.size()) + varint(meta.size());
    out += meta + std::string(1, '\0') + "SUM!";
    std::string index_block = block(index);
    std::string index_handle = varint(out.size()) + varint(index_block.size());
    out += index_block + std::string(1, '\0') + "SUM!";
    std::string footer = meta_handle + index_handle;
    footer.resize(40, '\0');
    return out + footer + std::string(reinterpret_cast<const char*>(LEVELDB_TABLE_MAGIC.data()), 8);
  };
  const Pairs both = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  struct Case {
    const char* name;
    std::vector<std::string> handles;
    Pairs expected;
  };
  const std::vector<Case> cases = {
      {"in order", {first_handle, second_handle}, both},
      {"one block named 300 times", std::vector<std::string>(300, first_handle), {{"a", "1"}, {"b", "2"}}},
      {"a block again after the next", {first_handle, second_handle, first_handle}, both},
      {"back into a block already read", {first_handle, inside_first, second_handle}, {{"a", "1"}, {"b", "2"}}},
      {"the later block first", {second_handle, first_handle}, {{"c", "3"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(table_pairs(with_index(c.handles)), c.expected) << c.name;
}

TEST(TableLayout, InternalKeySuffixIsCutOnlyFromLongKeys) {
  std::string data = table({block({{"1234567", "seven"}, {"12345678", "eight"}, {internal("user"), "v"}}),
                            block({{internal("next"), ""}})});
  Pairs expected = {{"1234567", "seven"}, {"", "eight"}, {"user", "v"}, {"next", ""}};
  EXPECT_EQ(table_pairs(data), expected);
}

TEST(TableLayout, BlockOutsideTableAndUnknownCompressionAreValueErrors) {
  std::string storage;
  std::string data = "abcdefgh" + std::string(1, '\0') + "SUM!";
  EXPECT_EQ(read_table_block(data, 0, 8, storage), "abcdefgh");
  try {
    read_table_block(data, 0, 9, storage);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "block outside table");
  }
  EXPECT_THROW(read_table_block(data, ~0ull, 2, storage), ValueError);
  data[8] = 2;
  try {
    read_table_block(data, 0, 8, storage);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "unknown table compression");
  }
}

TEST(Varint, LimitsAndTexts) {
  EXPECT_EQ(read_varint(varint(0), 0).value, 0u);
  EXPECT_EQ(read_varint(varint(300), 0).value, 300u);
  EXPECT_EQ(read_varint(varint(~0ull), 0).value, ~0ull);
  EXPECT_EQ(read_varint(varint(~0ull), 0).position, 10u);
  for (std::string bad : {std::string("\x80"), std::string(10, '\xff') + "\x01",
                          std::string(9, '\xff') + "\x02", std::string()}) {
    try {
      read_varint(bad, 0);
      FAIL();
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "invalid varint");
    }
  }
  try {
    length_prefixed(varint(5) + "abcd", 0);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "truncated value");
  }
  const std::string data = "x" + varint(3) + "abcz";  // the result is a view into it
  auto read = length_prefixed(data, 1);
  EXPECT_EQ(read.bytes, "abc");
  EXPECT_EQ(read.position, 5u);
}

// --- log files ----------------------------------------------------------------

TEST(LogLayout, BlockTrailersZeroHeadersAndFragments) {
  const std::size_t B = LEVELDB_BLOCK_SIZE;
  // A record that ends 6 bytes before the block end: those 6 bytes are skipped whatever they hold.
  std::string file = log_record(1, std::string(B - 7 - 6, 'a')) + "XXXXXX" + log_record(1, "second");
  EXPECT_EQ(log_records(file), (std::vector<std::string>{std::string(B - 13, 'a'), "second"}));

  // A zero header in the middle of a block skips the rest of that block.
  std::string zero = log_record(1, "one") + std::string(7, '\0') + log_record(1, "hidden");
  zero.resize(B, '\0');
  zero += log_record(1, "two");
  EXPECT_EQ(log_records(zero), (std::vector<std::string>{"one", "two"}));

  // A full record between first and last is produced at once; then the joined one.
  EXPECT_EQ(log_records(log_record(2, "ab") + log_record(1, "full") + log_record(3, "cd") + log_record(4, "ef")),
            (std::vector<std::string>{"full", "abcdef"}));
  // A last fragment at the start of the file stands alone; a new first drops an unfinished one.
  EXPECT_EQ(log_records(log_record(4, "tail") + log_record(2, "lost") + log_record(2, "x") + log_record(4, "y")),
            (std::vector<std::string>{"tail", "xy"}));
  // Unknown types are skipped.
  EXPECT_EQ(log_records(log_record(9, "odd") + log_record(1, "ok")), (std::vector<std::string>{"ok"}));
  // A fragment cut off by the end of the file ends it; a fragment may run into the next block.
  std::string cut = log_record(1, "kept") + log_record(1, "cut off");
  cut.pop_back();
  EXPECT_EQ(log_records(cut), (std::vector<std::string>{"kept"}));
  std::string across = std::string(B - 10, '\0');
  across = log_record(1, std::string(B - 20, 'q')) + log_record(1, std::string(30, 'r'));
  EXPECT_EQ(log_records(across).size(), 2u);
  EXPECT_EQ(log_records("short").size(), 0u);
}

TEST(LogLayout, RecordsBeforeDamageSurviveByteFlips) {
  // A real log: every flip of a length byte keeps the records before it.
  TempFolder temp;
  std::vector<std::vector<StoreWrite>> batches;
  for (int i = 0; i < 40; ++i) batches.push_back({{"k" + std::to_string(i), std::string(3000, 'a' + i % 26)}});
  test::write_store(temp / "s", test::StoreOptions{}, batches);
  std::string data = read_file(test::store_files(temp / "s", ".log").at(0));
  std::vector<std::string> records = log_records(data);
  ASSERT_EQ(records.size(), 40u);
  // Header positions of the records stored as one fragment (joined ones live elsewhere).
  std::vector<std::size_t> starts;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data.data());
  logical_records(data, [&](std::string_view r) {
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(r.data());
    starts.push_back(at >= begin && at < begin + data.size() ? at - begin - 7 : std::string::npos);
  });
  std::size_t tried = 0;
  for (std::size_t k = 1; k < starts.size(); k += 4) {
    if (starts[k] == std::string::npos) continue;
    ++tried;
    std::string damaged = data;
    damaged[starts[k] + 5] = '\x7f';  // a fragment length far past the end
    auto got = log_records(damaged);
    ASSERT_GE(got.size(), k) << k;
    for (std::size_t i = 0; i < k; ++i) EXPECT_EQ(got[i], records[i]);
  }
  EXPECT_GE(tried, 5u);
}

TEST(WriteBatch, EntriesKindsAndShortBatches) {
  EXPECT_EQ(batch_entries(batch(2, put("a", "1") + del("b"))),
            (std::vector<BatchEntry>{{1, "a", "1"}, {0, "b", ""}}));
  // The count claims more entries than there are.
  EXPECT_EQ(batch_entries(batch(5, put("a", "1"))), (std::vector<BatchEntry>{{1, "a", "1"}}));
  // A value that runs past the end stops the batch; earlier entries stay.
  std::string cut = batch(3, put("a", "1") + put("b", "22"));
  cut.pop_back();
  EXPECT_EQ(batch_entries(cut), (std::vector<BatchEntry>{{1, "a", "1"}}));
  // Other kinds carry a key alone.
  EXPECT_EQ(batch_entries(batch(2, "\x07" + varint(1) + "z" + put("c", "3"))),
            (std::vector<BatchEntry>{{7, "z", ""}, {1, "c", "3"}}));
  EXPECT_TRUE(batch_entries(std::string(11, '\x01')).empty());
  EXPECT_TRUE(batch_entries(batch(0, put("a", "1"))).empty());
}

// --- Snappy -------------------------------------------------------------------

std::string html_text(std::size_t size) {
  std::string out;
  std::mt19937 rng(3);
  const char* words[] = {"tab", "window", "session", "Chrome", "backup", "München", "北京", "link", "title"};
  while (out.size() < size) {
    out += "<div class=\"row r" + std::to_string(rng() % 40) + "\"><a href=\"https://example.com/" +
           words[rng() % 9] + "/" + std::to_string(rng() % 1000) + "\">" + words[rng() % 9] + " " +
           words[rng() % 9] + "</a></div>\n";
  }
  out.resize(size);
  return out;
}

TEST(SnappyRaw, DecodesWhatTheLibraryCompresses) {
  std::mt19937 rng(11);
  std::string random(100000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  std::string text;
  while (text.size() < 200000) text += "The quick brown fox " + std::to_string(text.size() % 977) + " jumps over the lazy dog. ";
  std::vector<std::pair<std::string, std::string>> inputs = {
      {"empty", ""},
      {"one byte", "x"},
      {"text", text},
      {"html", html_text(150000)},
      {"random bytes", random},
      {"long run", std::string(300000, 'a')},
  };
  // Repeating patterns of every short period: overlapping copies of each offset.
  for (std::size_t period = 1; period <= 70; ++period) {
    std::string unit;
    for (std::size_t i = 0; i < period; ++i) unit.push_back(static_cast<char>(rng()));
    std::string input = random.substr(0, 37);
    while (input.size() < 5000) input += unit;
    inputs.emplace_back("period " + std::to_string(period), input);
  }
  for (const auto& [name, input] : inputs) {
    EXPECT_EQ(snappy_raw(test::snappy_compress(input)), input) << name;
  }
}

std::string literal(std::size_t n, char fill) {
  std::string tag;
  if (n <= 60) {
    tag.push_back(static_cast<char>((n - 1) << 2));
  } else {
    std::size_t bytes = n - 1 <= 0xff ? 1 : n - 1 <= 0xffff ? 2 : n - 1 <= 0xffffff ? 3 : 4;
    tag.push_back(static_cast<char>((59 + bytes) << 2));
    for (std::size_t i = 0; i < bytes; ++i) tag.push_back(static_cast<char>((n - 1) >> (8 * i)));
  }
  return tag + std::string(n, fill);
}

TEST(SnappyRaw, LiteralsOfEveryLengthForm) {
  // Inline lengths 1-60, then 1, 2, 3 and 4 length bytes (the library never writes 3 or 4).
  for (std::size_t n : {1u, 2u, 59u, 60u, 61u, 256u, 257u, 65536u, 65537u, 16777216u, 16777217u}) {
    std::string data = varint(n) + literal(n, 'L');
    ASSERT_EQ(snappy_raw(data), std::string(n, 'L')) << n;
  }
  // An explicit 4-byte length form for a short literal is fine too.
  EXPECT_EQ(snappy_raw(varint(3) + std::string("\xfc\x02\x00\x00\x00", 5) + "abc"), "abc");
  // Tag 0xF0 with length byte 0xFF: a literal of 256 bytes.
  EXPECT_EQ(snappy_raw(varint(256) + "\xf0\xff" + std::string(256, 'z')), std::string(256, 'z'));
}

TEST(SnappyRaw, CopiesOverlapAndInputEdges) {
  // Offset 1, length 10 (copy with 1-byte offset: length = 4 + 6).
  EXPECT_EQ(snappy_raw(varint(11) + literal(1, 'x') + std::string("\x19\x01")), std::string(11, 'x'));
  // Offset 3 copies of every copy kind.
  std::string abc = literal(3, 'a');
  abc[2] = 'b';
  abc[3] = 'c';
  EXPECT_EQ(snappy_raw(varint(10) + abc + std::string("\x0d\x03")), "abcabcabca");          // 1-byte offset
  EXPECT_EQ(snappy_raw(varint(10) + abc + std::string("\x1a\x03\x00", 3)), "abcabcabca");      // 2-byte offset
  EXPECT_EQ(snappy_raw(varint(10) + abc + std::string("\x1b\x03\x00\x00\x00", 5)), "abcabcabca");  // 4-byte offset
  // A cut-off offset of a 2- or 4-byte copy is formed from the bytes that remain.
  EXPECT_EQ(snappy_raw(varint(7) + abc + std::string("\x0e\x03")), "abcabca");
  EXPECT_EQ(snappy_raw(varint(7) + abc + std::string("\x0f\x03\x00", 3)), "abcabca");
  // Preamble 0: empty whatever follows; input after the expected length is ignored.
  EXPECT_EQ(snappy_raw(std::string("\x00\xff\xff", 3)), "");
  EXPECT_EQ(snappy_raw(varint(3) + abc + "\xff\xff"), "abc");
  // A long copy with offset >= 16.
  std::string sixteen = varint(16 + 64) + literal(16, 's') + std::string("\xfe\x10\x00", 3);
  EXPECT_EQ(snappy_raw(sixteen), std::string(80, 's'));
}

TEST(SnappyRaw, FailuresAndTheirTexts) {
  std::string abc = literal(3, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(10, '\xff'), "invalid varint"},
      {varint(100) + "\xf4\x01", "truncated literal size"},  // 2 length bytes announced, 1 there
      {varint(5) + "\x10" "ab", "truncated literal"},
      {varint(8) + abc + std::string("\x01\x00", 2), "invalid copy offset"},   // offset 0
      {varint(8) + abc + "\x01\x04", "invalid copy offset"},   // before the start
      {varint(8) + abc + "\x02", "invalid copy offset"},        // 2-byte offset with no bytes gives 0
      {varint(8) + abc + "\x01", "invalid copy offset"},        // 1-byte offset missing
      {varint(6) + abc + "\x0d\x03", "wrong uncompressed size"},  // the copy overshoots
      {varint(4) + abc, "wrong uncompressed size"},               // input ends early
      {varint(1ull << 40) + abc, "wrong uncompressed size"},      // a claim the input cannot reach
  };
  for (const auto& [data, text] : cases) {
    try {
      snappy_raw(data);
      ADD_FAILURE() << "no failure for " << text;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), text);
    }
  }
}

TEST(SnappyRaw, ReusedBufferHoldsOnlyTheNewOutput) {
  std::string out;
  snappy_raw(test::snappy_compress(std::string(5000, 'q')), out);
  snappy_raw(test::snappy_compress("short"), out);
  EXPECT_EQ(out, "short");
}

}  // namespace
}  // namespace tabfinch
