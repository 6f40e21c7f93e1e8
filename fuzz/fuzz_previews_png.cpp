// The fast PNG path against Qt's decoder: whatever the fast path decodes, Qt
// must decode to the same pixels. Chunk CRCs are set right first, so that
// mutations reach the header and the compressed data.
#include <zlib.h>

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "previews/png.h"

namespace {

std::uint32_t read_be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

void fix_crcs(std::string& png) {
  auto* data = reinterpret_cast<unsigned char*>(png.data());
  std::size_t pos = 8;
  while (png.size() >= 12 && pos <= png.size() - 12) {
    const std::uint32_t length = read_be32(data + pos);
    if (length > png.size() - pos - 12) return;
    const uLong crc = crc32(0L, data + pos + 4, static_cast<uInt>(length + 4));
    for (int i = 0; i < 4; ++i) data[pos + 8 + length + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    pos += 12 + std::size_t{length};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string png(reinterpret_cast<const char*>(data), size);
  fix_crcs(png);
  std::optional<tabfinch::PngPixels> fast = tabfinch::decode_png_fast(png);
  if (!fast) return 0;
  // Pictures too large to be worth a second decode here still had to get
  // through the fast path safely.
  if (static_cast<std::size_t>(fast->width) * fast->height > (std::size_t{1} << 22)) return 0;
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size())))
    std::abort();
  image = image.convertToFormat(fast->channels == 3 ? QImage::Format_RGB888 : QImage::Format_RGBA8888);
  if (image.width() != fast->width || image.height() != fast->height) std::abort();
  const std::size_t row_bytes = static_cast<std::size_t>(fast->width) * fast->channels;
  for (int y = 0; y < fast->height; ++y) {
    if (std::memcmp(image.constScanLine(y), fast->row(y), row_bytes) != 0) std::abort();
  }
  return 0;
}
