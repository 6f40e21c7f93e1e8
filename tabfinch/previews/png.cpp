#include "previews/png.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tabfinch {

namespace {

constexpr unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t MAX_DIMENSION = 0x7fffffff;  // the format's own limit

std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

bool is_type(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

bool valid_type(const std::uint8_t* type) {
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t letter = type[i] | 0x20;
    if (letter < 'a' || letter > 'z') return false;
  }
  return true;
}

int paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The filters that read the pixel to the left (1 Sub, 3 Average, 4 Paeth).
// The left and upper-left pixels stay in registers: reading back the byte just
// stored would chain every pixel to a store-to-load round trip.
template <int FILTER, std::size_t BPP>
void unfilter_from_left(std::uint8_t* row, const std::uint8_t* prior, std::size_t length) {
  int a[BPP] = {};
  int c[BPP] = {};
  for (std::size_t i = 0; i < length; i += BPP) {
    for (std::size_t k = 0; k < BPP; ++k) {
      const int b = prior[i + k];
      int predictor;
      if constexpr (FILTER == 1) {
        predictor = a[k];
      } else if constexpr (FILTER == 3) {
        predictor = (a[k] + b) >> 1;
      } else {
        predictor = paeth(a[k], b, c[k]);
      }
      a[k] = (row[i + k] + predictor) & 0xff;
      row[i + k] = static_cast<std::uint8_t>(a[k]);
      c[k] = b;
    }
  }
}

template <std::size_t BPP>
bool unfilter_row_bpp(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior,
                      std::size_t length) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      unfilter_from_left<1, BPP>(row, prior, length);
      return true;
    case 2:
      for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
      return true;
    case 3:
      unfilter_from_left<3, BPP>(row, prior, length);
      return true;
    case 4:
      unfilter_from_left<4, BPP>(row, prior, length);
      return true;
    default:
      return false;
  }
}

// Undoes one row's filter in place; `prior` is the row above, already undone
// (all zero for the first row).
bool unfilter_row(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior,
                  std::size_t length, std::size_t bpp) {
  return bpp == 3 ? unfilter_row_bpp<3>(filter, row, prior, length)
                  : unfilter_row_bpp<4>(filter, row, prior, length);
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

bool walk_png_chunks(std::string_view bytes,
                      const std::function<bool(std::string_view, std::string_view)>& visit) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (bytes.size() < 8 || std::memcmp(data, SIGNATURE, 8) != 0) return false;
  std::size_t pos = 8;
  while (bytes.size() - pos >= 12) {
    const std::uint32_t length = read_be32(data + pos);
    if (length > bytes.size() - pos - 12) return false;
    const std::uint8_t* type = data + pos + 4;
    const std::uint8_t* body = type + 4;
    if (!valid_type(type) || libdeflate_crc32(0, type, length + 4) != read_be32(body + length))
      return false;
    if ((pos == 8) != is_type(type, "IHDR")) return false;
    if (!visit(bytes.substr(pos + 4, 4), bytes.substr(pos + 8, length))) return false;
    pos += 12 + std::size_t{length};
    if (is_type(type, "IEND")) return pos == bytes.size();
  }
  return false;
}

// zlib inflates a screenshot's long single-colour runs a byte at a time and
// took two thirds of a tile's time; libdeflate does the same data in a tenth.
std::optional<PngPixels> decode_png_fast(std::string_view bytes) {
  PngPixels pixels;
  // Views into `bytes` of the IDAT chunks, joined only when there are several.
  std::string joined;
  const std::uint8_t* idat = nullptr;
  std::size_t idat_size = 0;
  int idat_state = 0;  // 0 none yet, 1 in the run, 2 run ended
  const bool intact = walk_png_chunks(bytes, [&](std::string_view type_text, std::string_view chunk) {
    const auto* type = reinterpret_cast<const std::uint8_t*>(type_text.data());
    const auto* body = reinterpret_cast<const std::uint8_t*>(chunk.data());
    if (is_type(type, "IHDR")) {
      if (chunk.size() != 13) return false;
      const std::uint32_t width = read_be32(body), height = read_be32(body + 4);
      const std::uint8_t depth = body[8], colour = body[9];
      if (width == 0 || height == 0 || width > MAX_DIMENSION || height > MAX_DIMENSION) return false;
      // Compression and filter method 0, no interlacing.
      if (depth != 8 || (colour != 2 && colour != 6) || body[10] != 0 || body[11] != 0 || body[12] != 0)
        return false;
      pixels.channels = colour == 2 ? 3 : 4;
      const std::uint64_t row_bytes = 1 + std::uint64_t{width} * pixels.channels;
      if (row_bytes * height > PNG_FAST_MAX_BYTES) return false;
      pixels.width = static_cast<int>(width);
      pixels.height = static_cast<int>(height);
    } else if (is_type(type, "IDAT")) {
      if (idat_state == 2) return false;
      if (idat_state == 1) {
        if (joined.empty()) joined.assign(reinterpret_cast<const char*>(idat), idat_size);
        joined.append(chunk);
      } else {
        idat = body;
        idat_size = chunk.size();
      }
      idat_state = 1;
    } else if (!is_type(type, "IEND")) {
      if (idat_state == 1) idat_state = 2;
      // An unknown critical chunk (upper-case first letter) other than a
      // suggested palette changes how the data reads: not for this path.
      if ((type[0] & 0x20) == 0 && !is_type(type, "PLTE")) return false;
    }
    return true;
  });
  if (!intact || idat_state == 0) return std::nullopt;
  if (!joined.empty()) {
    idat = reinterpret_cast<const std::uint8_t*>(joined.data());
    idat_size = joined.size();
  }

  const std::size_t stride = static_cast<std::size_t>(pixels.stride());
  // Left uninitialised: the inflater must write every byte.
  const std::size_t total = stride * static_cast<std::size_t>(pixels.height);
  pixels.data = std::make_unique_for_overwrite<std::uint8_t[]>(total);
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(
      libdeflate_alloc_decompressor());
  if (!inflater) return std::nullopt;
  // Without a size out-parameter the stream must fill the buffer exactly.
  if (libdeflate_zlib_decompress(inflater.get(), idat, idat_size, pixels.data.get(), total,
                                 nullptr) != LIBDEFLATE_SUCCESS) {
    return std::nullopt;
  }

  const std::size_t length = stride - 1;
  const std::size_t bpp = static_cast<std::size_t>(pixels.channels);
  const std::vector<std::uint8_t> zeros(length, 0);
  const std::uint8_t* prior = zeros.data();
  for (int y = 0; y < pixels.height; ++y) {
    std::uint8_t* line = pixels.data.get() + static_cast<std::size_t>(y) * stride;
    if (!unfilter_row(line[0], line + 1, prior, length, bpp)) return std::nullopt;
    prior = line + 1;
  }
  return pixels;
}

}  // namespace tabfinch
