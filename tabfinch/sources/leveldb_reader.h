#pragma once
// A small, read-only, tolerant reader of LevelDB's two file formats: write-ahead
// logs ("*.log") and sorted tables ("*.ldb"), including raw Snappy blocks.
//
// The caller reads a file whole and hands its bytes in. Producers call their
// sink once per result, in file order, as soon as the result is found; a fault
// ends the smallest unit holding it (record, batch, block or the rest of the
// file) and never leaves these functions, so everything handed out before the
// fault stays with the caller. Views given to a sink are valid only during that
// call: copy what must be kept. Checksums are not verified and sequence numbers
// are ignored; every version of a key and every deletion is produced.
//
// The building blocks (`read_varint`, `length_prefixed`, `block_handle`,
// `read_table_block`, `snappy_raw`) throw ValueError with a fixed text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tabfinch {

// On-disk constants of LevelDB; they never change.
inline constexpr std::size_t LEVELDB_BLOCK_SIZE = 32768;  // block size of log files
// Last 8 bytes of every table file (the table magic number, little-endian).
inline constexpr std::array<unsigned char, 8> LEVELDB_TABLE_MAGIC = {0x57, 0xfb, 0x80, 0x8b,
                                                                     0x24, 0x75, 0x47, 0xdb};
inline constexpr std::size_t LEVELDB_FOOTER_SIZE = 48;
inline constexpr std::size_t LEVELDB_BLOCK_TRAILER_SIZE = 5;  // compression byte + checksum
inline constexpr std::size_t LEVELDB_LOG_HEADER_SIZE = 7;     // checksum, length, type
inline constexpr std::size_t LEVELDB_BATCH_HEADER_SIZE = 12;  // sequence number, count

struct VarintRead {
  std::uint64_t value;
  std::size_t position;  // just after the varint
};
struct BytesRead {
  std::string_view bytes;  // a view into the data
  std::size_t position;
};
struct BlockHandleRead {
  std::uint64_t offset;
  std::uint64_t size;
  std::size_t position;
};

// Unsigned little-endian base-128 number of at most 10 bytes; "invalid varint"
// when the data ends first or the value does not fit in 64 bits.
VarintRead read_varint(std::string_view data, std::size_t position);
// A varint length and that many bytes; "truncated value" when they run past the data.
BytesRead length_prefixed(std::string_view data, std::size_t position);
// Varint offset, then varint size.
BlockHandleRead block_handle(std::string_view data, std::size_t position);

using RecordSink = std::function<void(std::string_view record)>;
using BatchEntrySink =
    std::function<void(std::uint8_t kind, std::string_view key, std::string_view value)>;
using PairSink = std::function<void(std::string_view key, std::string_view value)>;

// The logical records (joined fragments) of a log file.
void logical_records(std::string_view data, const RecordSink& sink);
// (kind, key, value) of each entry of one write batch; kinds other than 1
// (a stored value) come with an empty value.
void write_batch_entries(std::string_view record, const BatchEntrySink& sink);

// (key, value) of every entry of every data block of a table file, keys
// without their 8-byte sequence/type suffix.
void table_entries(std::string_view data, const PairSink& sink);
// The contents of the block at `offset`, decompressed if needed: a view into
// `table`, or into `storage` when it was compressed. "block outside table",
// "unknown table compression" or a Snappy failure.
std::string_view read_table_block(std::string_view table, std::uint64_t offset, std::uint64_t size,
                                   std::string& storage);
// (key, value) of the entries of one block, keys as stored.
void table_block_entries(std::string_view block, const PairSink& sink);

// Raw Snappy decompression. Failures: "invalid varint", "truncated literal
// size", "truncated literal", "invalid copy offset", "wrong uncompressed size".
std::string snappy_raw(std::string_view data);
// The same into `out` (its old contents are replaced; its memory is reused).
void snappy_raw(std::string_view data, std::string& out);

}  // namespace tabfinch
