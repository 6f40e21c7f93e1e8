#include "sources/mozlz4.h"

#include <lz4.h>

#include <cstdint>
#include <limits>

namespace tabfinch {

std::optional<std::string> decode_mozlz4(std::string_view file_bytes, std::size_t max_decoded) {
  if (file_bytes.size() < MOZLZ4_HEADER_SIZE || file_bytes.substr(0, 8) != MOZLZ4_MAGIC) {
    return std::nullopt;
  }
  const auto* size_bytes = reinterpret_cast<const unsigned char*>(file_bytes.data() + 8);
  std::uint32_t size = static_cast<std::uint32_t>(size_bytes[0]) |
                       static_cast<std::uint32_t>(size_bytes[1]) << 8 |
                       static_cast<std::uint32_t>(size_bytes[2]) << 16 |
                       static_cast<std::uint32_t>(size_bytes[3]) << 24;
  std::string_view block = file_bytes.substr(MOZLZ4_HEADER_SIZE);
  if (size > max_decoded || size > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
      block.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  if (size == 0) return std::string();
  std::string out(size, '\0');
  // The safe decoder never reads past the block nor writes past `size`; a
  // negative result is a damaged or short block.
  int written = LZ4_decompress_safe(block.data(), out.data(), static_cast<int>(block.size()),
                                    static_cast<int>(size));
  if (written < 0 || static_cast<std::uint32_t>(written) != size) return std::nullopt;
  return out;
}

std::string encode_mozlz4(std::string_view data) {
  std::string out(MOZLZ4_MAGIC);
  auto size = static_cast<std::uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  int bound = LZ4_compressBound(static_cast<int>(data.size()));
  std::string block(static_cast<std::size_t>(bound), '\0');
  int written = LZ4_compress_default(data.data(), block.data(), static_cast<int>(data.size()), bound);
  block.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out + block;
}

}  // namespace tabfinch
