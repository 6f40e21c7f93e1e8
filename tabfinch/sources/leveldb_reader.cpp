#include "sources/leveldb_reader_internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/errors.h"

namespace tabfinch {

namespace {

using Byte = unsigned char;

const Byte* bytes_of(std::string_view data) { return reinterpret_cast<const Byte*>(data.data()); }

std::uint32_t load_le32(const Byte* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Little-endian number of `count` (0 to 4) bytes.
std::uint32_t load_le(const Byte* p, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return value;
}

// Non-throwing varint for the hot paths; false where `read_varint` fails.
inline bool read_varint(const Byte*& p, const Byte* end, std::uint64_t& value) {
  std::uint64_t result = 0;
  for (unsigned shift = 0; shift <= 63; shift += 7) {
    if (p == end) return false;
    Byte b = *p++;
    // The 10th byte may only add the top bit; anything more would not fit in 64 bits.
    if (shift == 63 && b > 1) return false;
    result |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) {
      value = result;
      return true;
    }
  }
  return false;
}

inline bool read_length_prefixed(const Byte*& p, const Byte* end, std::string_view& out) {
  std::uint64_t length = 0;
  if (!read_varint(p, end, length)) return false;
  if (length > static_cast<std::uint64_t>(end - p)) return false;
  out = std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
  p += length;
  return true;
}

// The entries of one block; a bad entry silently ends the block.
template <typename Sink>
void block_entries(std::string_view block, Sink&& sink) {
  if (block.size() < 4) return;
  const Byte* begin = bytes_of(block);
  const Byte* block_end = begin + block.size();
  std::uint64_t restarts = load_le32(block_end - 4);
  if (4 + 4 * restarts > block.size()) return;
  const std::size_t limit = block.size() - 4 - static_cast<std::size_t>(4 * restarts);
  std::string key;
  const Byte* p = begin;
  while (static_cast<std::size_t>(p - begin) < limit) {
    std::uint64_t shared = 0, unshared = 0, value_length = 0;
    // The varints may reach into the restart array; the key and value may not.
    if (!read_varint(p, block_end, shared) || !read_varint(p, block_end, unshared) ||
        !read_varint(p, block_end, value_length)) {
      return;
    }
    std::size_t position = static_cast<std::size_t>(p - begin);
    if (shared > key.size() || position > limit || unshared > limit - position ||
        value_length > limit - position - unshared) {
      return;
    }
    key.resize(static_cast<std::size_t>(shared));
    key.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(unshared));
    p += unshared;
    std::string_view value(reinterpret_cast<const char*>(p), static_cast<std::size_t>(value_length));
    p += value_length;
    sink(std::string_view(key), value);
  }
}

// --- Snappy ---------------------------------------------------------------

// Bytes kept writable beyond the output's end, so that short copies can move
// 8 or 16 bytes at once and fix the overrun with later elements.
constexpr std::size_t SNAPPY_SLACK = 64;
// No element makes more than 64 bytes of output from fewer than 2 bytes of
// input, so a larger claimed size can never be reached.
constexpr std::uint64_t SNAPPY_MAX_EXPANSION = 32;
constexpr std::size_t SNAPPY_FIRST_ALLOCATION = 1 << 16;

inline void copy8(char* dst, const char* src) {
  std::uint64_t v;
  std::memcpy(&v, src, 8);
  std::memcpy(dst, &v, 8);
}
inline void copy16(char* dst, const char* src) {
  char v[16];
  std::memcpy(v, src, 16);
  std::memcpy(dst, v, 16);
}

[[noreturn]] void fail(const char* text) { throw ValueError(text); }

}  // namespace

VarintRead read_varint(std::string_view data, std::size_t position) {
  if (position > data.size()) fail("invalid varint");
  const Byte* p = bytes_of(data) + position;
  std::uint64_t value = 0;
  if (!read_varint(p, bytes_of(data) + data.size(), value)) fail("invalid varint");
  return {value, static_cast<std::size_t>(p - bytes_of(data))};
}

BytesRead length_prefixed(std::string_view data, std::size_t position) {
  VarintRead length = read_varint(data, position);
  if (length.value > data.size() - length.position) fail("truncated value");
  std::size_t size = static_cast<std::size_t>(length.value);
  return {data.substr(length.position, size), length.position + size};
}

BlockHandleRead block_handle(std::string_view data, std::size_t position) {
  VarintRead offset = read_varint(data, position);
  VarintRead size = read_varint(data, offset.position);
  return {offset.value, size.value, size.position};
}

void logical_records(std::string_view data, const RecordSink& sink) {
  const Byte* base = bytes_of(data);
  const std::size_t n = data.size();
  std::string joined;
  std::size_t position = 0;
  while (position < n && n - position >= LEVELDB_LOG_HEADER_SIZE) {
    std::size_t left_in_block = LEVELDB_BLOCK_SIZE - position % LEVELDB_BLOCK_SIZE;
    if (left_in_block < LEVELDB_LOG_HEADER_SIZE) {  // block trailer: too short for a header
      position += left_in_block;
      continue;
    }
    std::size_t length = static_cast<std::size_t>(base[position + 4]) |
                         static_cast<std::size_t>(base[position + 5]) << 8;
    Byte type = base[position + 6];
    position += LEVELDB_LOG_HEADER_SIZE;
    if (length == 0 && type == 0) {  // zero padding: the rest of the block is empty
      if (position % LEVELDB_BLOCK_SIZE != 0) {
        position += LEVELDB_BLOCK_SIZE - position % LEVELDB_BLOCK_SIZE;
      }
      continue;
    }
    if (n - position < length) return;  // cut off by the end of the file
    std::string_view fragment = data.substr(position, length);
    position += length;
    switch (type) {
      case 1:
        sink(fragment);
        break;
      case 2:
        joined.assign(fragment);
        break;
      case 3:
        joined.append(fragment);
        break;
      case 4:
        joined.append(fragment);
        sink(std::string_view(joined));
        joined.clear();
        break;
      default:
        break;
    }
  }
}

void write_batch_entries(std::string_view record, const BatchEntrySink& sink) {
  if (record.size() < LEVELDB_BATCH_HEADER_SIZE) return;
  const Byte* p = bytes_of(record);
  const Byte* end = p + record.size();
  std::uint32_t count = load_le32(p + 8);
  p += LEVELDB_BATCH_HEADER_SIZE;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (p == end) return;
    Byte kind = *p++;
    std::string_view key, value;
    if (!read_length_prefixed(p, end, key)) return;
    if (kind == 1 && !read_length_prefixed(p, end, value)) return;
    sink(kind, key, value);
  }
}

std::string_view read_table_block(std::string_view table, std::uint64_t offset, std::uint64_t size,
                                   std::string& storage) {
  const std::uint64_t length = table.size();
  if (offset > length || size > length - offset ||
      length - offset - size < LEVELDB_BLOCK_TRAILER_SIZE) {
    fail("block outside table");
  }
  std::string_view block = table.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
  switch (static_cast<Byte>(table[static_cast<std::size_t>(offset + size)])) {
    case 0:
      return block;
    case 1:
      snappy_raw(block, storage);
      return storage;
    default:
      fail("unknown table compression");
  }
}

void table_block_entries(std::string_view block, const PairSink& sink) {
  block_entries(block, [&](std::string_view key, std::string_view value) { sink(key, value); });
}

void table_entries(std::string_view data, const PairSink& sink) {
  if (data.size() < LEVELDB_FOOTER_SIZE) return;
  if (std::memcmp(data.data() + data.size() - LEVELDB_TABLE_MAGIC.size(), LEVELDB_TABLE_MAGIC.data(),
                  LEVELDB_TABLE_MAGIC.size()) != 0) {
    return;
  }
  std::string_view footer = data.substr(data.size() - LEVELDB_FOOTER_SIZE, 40);
  std::string index_storage;
  std::vector<std::string_view> handles;  // views into the index block
  try {
    BlockHandleRead metaindex = block_handle(footer, 0);
    BlockHandleRead index = block_handle(footer, metaindex.position);
    std::string_view index_block = read_table_block(data, index.offset, index.size, index_storage);
    block_entries(index_block, [&](std::string_view, std::string_view value) { handles.push_back(value); });
  } catch (const ValueError&) {
    return;
  }
  std::string block_storage;
  // Data blocks lie one after another in index order: a handle that points
  // back (the same block again, or into one already read) ends the file, so
  // that each byte is decoded at most once however the index repeats itself.
  std::uint64_t next_offset = 0;
  for (std::string_view handle : handles) {
    std::string_view block;
    try {
      BlockHandleRead h = block_handle(handle, 0);
      if (h.offset < next_offset) return;
      block = read_table_block(data, h.offset, h.size, block_storage);
      next_offset = h.offset + h.size + LEVELDB_BLOCK_TRAILER_SIZE;
    } catch (const ValueError&) {
      return;  // the rest of the file is lost; what was produced stays
    }
    block_entries(block, [&](std::string_view key, std::string_view value) {
      // Data keys are internal keys: the user key, then 8 bytes of sequence and type.
      sink(key.size() >= 8 ? key.substr(0, key.size() - 8) : key, value);
    });
  }
}

std::string snappy_raw(std::string_view data) {
  std::string out;
  snappy_raw(data, out);
  return out;
}

void snappy_raw(std::string_view data, std::string& out) {
  VarintRead preamble = read_varint(data, 0);
  const std::uint64_t expected = preamble.value;
  const Byte* ip = bytes_of(data) + preamble.position;
  const Byte* const ip_end = bytes_of(data) + data.size();

  // A claim the input cannot reach is not allocated up front: the output then
  // grows as it is made (and the size check fails at the end).
  const std::uint64_t reachable = static_cast<std::uint64_t>(ip_end - ip) * SNAPPY_MAX_EXPANSION;
  std::uint64_t capacity =
      expected <= reachable ? expected
                            : std::min<std::uint64_t>(reachable, SNAPPY_FIRST_ALLOCATION);
  out.resize(static_cast<std::size_t>(capacity) + SNAPPY_SLACK);
  char* base = out.data();
  char* op = base;
  char* op_limit = base + capacity;

  // Makes room for `n` more bytes, or fails when they would overshoot the claim.
  auto reserve = [&](std::uint64_t n) {
    std::uint64_t produced = static_cast<std::uint64_t>(op - base);
    if (produced + n > expected) fail("wrong uncompressed size");
    std::uint64_t grown = std::min<std::uint64_t>(expected, std::max(capacity * 2, produced + n));
    out.resize(static_cast<std::size_t>(grown) + SNAPPY_SLACK);
    capacity = grown;
    base = out.data();
    op = base + produced;
    op_limit = base + capacity;
  };

  while (ip < ip_end && static_cast<std::uint64_t>(op - base) < expected) {
    const Byte tag = *ip++;
    std::size_t length;
    std::size_t offset;
    switch (tag & 3) {
      case 0: {
        length = tag >> 2;
        if (length < 60) {
          length += 1;
        } else {
          std::size_t count = length - 59;
          if (static_cast<std::size_t>(ip_end - ip) < count) fail("truncated literal size");
          length = static_cast<std::size_t>(load_le(ip, count)) + 1;
          ip += count;
        }
        if (length > static_cast<std::size_t>(ip_end - ip)) fail("truncated literal");
        if (length > static_cast<std::size_t>(op_limit - op)) reserve(length);
        if (length <= 16 && ip_end - ip >= 16) {
          copy16(op, reinterpret_cast<const char*>(ip));
        } else {
          std::memcpy(op, ip, length);
        }
        op += length;
        ip += length;
        continue;
      }
      case 1:
        if (ip == ip_end) fail("invalid copy offset");
        length = ((tag >> 2) & 7) + 4;
        offset = (static_cast<std::size_t>(tag & 0xE0) << 3) | *ip++;
        break;
      case 2: {
        length = (tag >> 2) + 1;
        // A cut-off offset is formed from the bytes that remain.
        std::size_t count = std::min<std::size_t>(2, static_cast<std::size_t>(ip_end - ip));
        offset = load_le(ip, count);
        ip += count;
        break;
      }
      default: {
        length = (tag >> 2) + 1;
        std::size_t count = std::min<std::size_t>(4, static_cast<std::size_t>(ip_end - ip));
        offset = load_le(ip, count);
        ip += count;
        break;
      }
    }
    if (offset == 0 || offset > static_cast<std::size_t>(op - base)) fail("invalid copy offset");
    if (length > static_cast<std::size_t>(op_limit - op)) reserve(length);
    // Byte-by-byte semantics (an overlapping copy repeats the last `offset`
    // bytes), done in chunks: a chunk only reads bytes that are already final.
    char* src = op - offset;
    char* const end = op + length;
    if (offset >= 16) {
      do {
        copy16(op, src);
        op += 16;
        src += 16;
      } while (op < end);
    } else {
      // Widen the distance between source and target by whole periods until
      // an 8-byte chunk no longer overlaps its own target.
      while (op < end && op - src < 8) {
        copy8(op, src);
        op += op - src;
      }
      while (op < end) {
        copy8(op, src);
        op += 8;
        src += 8;
      }
    }
    op = end;
  }
  if (static_cast<std::uint64_t>(op - base) != expected) fail("wrong uncompressed size");
  out.resize(static_cast<std::size_t>(expected));
}

}  // namespace tabfinch
