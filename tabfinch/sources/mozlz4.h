#pragma once
// The browser's compressed JSON files (".jsonlz4", ".baklz4"): the magic
// "mozLz40\0", the decompressed size as an unsigned 32-bit little-endian
// number, then one raw LZ4 block (not the LZ4 frame format). Compression
// only; nothing in them is encrypted.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tabfinch {

inline constexpr std::string_view MOZLZ4_MAGIC{"mozLz40\0", 8};
inline constexpr std::size_t MOZLZ4_HEADER_SIZE = 12;
// The most that one file may decompress to. The heaviest sessions hold tens
// of megabytes; the size field comes from the file, so a larger one is
// refused before anything is allocated.
inline constexpr std::size_t MOZLZ4_MAX_DECODED_BYTES = std::size_t{128} << 20;
// The largest file that can hold that much: LZ4 grows data it cannot
// compress by at most 1/255 and 16 bytes.
inline constexpr std::size_t MOZLZ4_MAX_FILE_BYTES =
    MOZLZ4_HEADER_SIZE + MOZLZ4_MAX_DECODED_BYTES + MOZLZ4_MAX_DECODED_BYTES / 255 + 16;

// The decompressed bytes of a whole file, or absent: no magic, a size above
// `max_decoded`, or a block that does not decode to exactly the stated size
// (cut short, damaged, or one that would write past it).
[[nodiscard]] std::optional<std::string> decode_mozlz4(
    std::string_view file_bytes, std::size_t max_decoded = MOZLZ4_MAX_DECODED_BYTES);

// A file of that format holding `data`, as the browser writes it (for tests
// and fuzz seeds).
std::string encode_mozlz4(std::string_view data);

}  // namespace tabfinch
