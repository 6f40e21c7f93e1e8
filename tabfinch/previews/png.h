#pragma once
// A fast decoder for the one PNG form browsers write screenshots in: 8-bit
// RGB or RGBA without interlacing. Inflating with libdeflate is several times
// faster than zlib on page screenshots, whose long runs of one colour zlib
// copies a byte at a time; that is most of a tile's cost. Everything else, and
// every file that is not exactly right, is left to the general decoder. Qt-free.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tabfinch {

// Decoded rows as they lie in the inflated data: each row starts with its
// (spent) filter byte, then width x channels bytes in R, G, B(, A) order.
struct PngPixels {
  int width = 0;
  int height = 0;
  int channels = 0;  // 3 or 4
  std::unique_ptr<std::uint8_t[]> data;

  std::ptrdiff_t stride() const { return 1 + static_cast<std::ptrdiff_t>(width) * channels; }
  const std::uint8_t* row(int y) const { return data.get() + y * stride() + 1; }
};

// Inflated size above which the fast path steps aside; the general decoder
// then applies its own allocation limit, which is 128 MiB by default too.
inline constexpr std::size_t PNG_FAST_MAX_BYTES = std::size_t{128} << 20;

// Calls `visit(type, body)` for each chunk in turn (IHDR and IEND included)
// while it returns true. True when the structure is intact: signature, chunk
// types of letters, every CRC right, IHDR first, IEND last with nothing after
// it, and every chunk accepted.
[[nodiscard]] bool walk_png_chunks(std::string_view bytes,
                      const std::function<bool(std::string_view, std::string_view)>& visit);

// The pixels of a PNG of that form with intact chunks (signature, every CRC,
// IHDR first, consecutive IDATs, IEND last with nothing after it) and exactly
// the data its header promises; absent for anything else.
[[nodiscard]] std::optional<PngPixels> decode_png_fast(std::string_view bytes);

}  // namespace tabfinch
