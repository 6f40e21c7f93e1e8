#pragma once
// LevelDB's on-disk layout and the reader's building blocks (varints, block
// handles, blocks, raw Snappy), for the reader itself, its tests, the fuzzers
// and the benchmark. Each fails with ValueError and a fixed text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sources/leveldb_reader.h"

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
