// The fast PNG path: pixels equal to the general decoder's wherever it takes a
// file, and every file of another form or with any fault left to the general
// decoder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QImage>
#include <QPainter>

#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "previews/previews.h"
#include "previews/png.h"
#include "support/files.h"
#include "testing/helpers.h"

namespace tabfinch {
namespace {

using Bytes = std::string;

// Most significant byte first, the order PNG uses for its integers: 960 is 0x3c0 and goes out as
// 00 00 03 c0.
void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// The length counts the body alone, while the CRC covers the type and the body but not the length.
// A chunk is therefore its body plus 12 bytes, and the empty IEND is exactly 12, which the damage
// cases rely on when they cut or count from the end of a file.
Bytes chunk(const std::string& type, const Bytes& body) {
  Bytes out;
  put_be32(out, static_cast<std::uint32_t>(body.size()));
  Bytes typed = type + body;
  out += typed;
  put_be32(out, static_cast<std::uint32_t>(crc32(
                    0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
  return out;
}

// The body has 13 bytes; the two fixed zeros are the compression and filter methods. With length
// and type in front, the body starts at offset 8 of the returned chunk. No value is checked here,
// so tests can build headers that must be refused.
Bytes ihdr(std::uint32_t width, std::uint32_t height, int depth, int colour, int interlace = 0) {
  Bytes body;
  put_be32(body, width);
  put_be32(body, height);
  body += {static_cast<char>(depth), static_cast<char>(colour), 0, 0, static_cast<char>(interlace)};
  return chunk("IHDR", body);
}

Bytes zlib_compress(const Bytes& raw) {
  // The worst-case size goes in and compress2 overwrites it with the real one, so the resize below
  // is needed to drop the unused tail.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 6),
            Z_OK);
  out.resize(size);
  return out;
}

const Bytes SIGNATURE = "\x89PNG\r\n\x1a\n";

// An 8-bit picture of `channels` bytes per pixel in R, G, B(, A) order.
struct Raw {
  int width, height, channels;
  // Rows follow each other without padding, so row y starts at y * width * channels.
  std::vector<std::uint8_t> pixels;
};

// The generator is taken by reference: successive pictures differ, yet a fixed seed repeats them
// from run to run. About one byte in four gets noise, and sums past 255 wrap.
Raw random_picture(int width, int height, int channels, std::mt19937& rng) {
  Raw raw{width, height, channels, std::vector<std::uint8_t>(std::size_t(width) * height * channels)};
  // Noise over smooth ramps, so every filter meets both small and large deltas.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * channels; ++x)
      raw.pixels[std::size_t(y) * width * channels + x] =
          static_cast<std::uint8_t>((x * 3 + y * 5) + (rng() % 4 == 0 ? rng() : 0));
  }
  return raw;
}

// Works in int because p can lie outside a byte, from -255 to 510. Ties go to a, then b, then c,
// and the decoder must break them alike. With a = 10, b = 20, c = 12, p is 18 and the distances
// are 8, 2 and 6, so b is taken.
int paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The filtered rows of `raw` with the filter type of each row chosen by `filter_of`.
Bytes filter_rows(const Raw& raw, const std::function<int(int)>& filter_of) {
  // The filters look back one whole pixel, so each byte is predicted from the same channel of its
  // left neighbour.
  const int bpp = raw.channels;
  const int length = raw.width * bpp;
  Bytes out;
  for (int y = 0; y < raw.height; ++y) {
    const std::uint8_t* row = &raw.pixels[std::size_t(y) * length];
    // Reads the unfiltered row above, since that is what a decoder has restored by then; above the
    // first row everything counts as 0.
    auto up = [&](int i) { return y == 0 ? 0 : raw.pixels[std::size_t(y - 1) * length + i]; };
    const int filter = filter_of(y);
    out.push_back(static_cast<char>(filter));
    for (int i = 0; i < length; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0, b = up(i), c = i >= bpp ? up(i - bpp) : 0;
      // Types other than 1 to 4 predict 0. Type 5 thus writes plain bytes, and only the type byte
      // in front of the row makes them invalid.
      const int predictor = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2
                            : filter == 4 ? paeth(a, b, c) : 0;
      // The difference wraps modulo 256: 3 with predictor 250 is stored as 9, and 250 + 9 wraps
      // back to 3.
      out.push_back(static_cast<char>(row[i] - predictor));
    }
  }
  return out;
}

// A PNG of `raw` with its compressed data split over `idat_count` chunks.
Bytes encode(const Raw& raw, int idat_count = 1, const std::function<int(int)>& filter_of = {}) {
  // Without a `filter_of` the rows cycle through filters 0 to 4, so five rows are enough to use
  // them all.
  const Bytes data = zlib_compress(filter_rows(raw, filter_of ? filter_of : [](int y) { return y % 5; }));
  Bytes png = SIGNATURE + ihdr(raw.width, raw.height, 8, raw.channels == 3 ? 2 : 6);
  // The + 1 keeps a part from being empty and the number of chunks within `idat_count`: 100 bytes
  // over 3 give 34, 34 and 32. Very short data may fill fewer chunks.
  const std::size_t part = data.size() / idat_count + 1;
  for (std::size_t at = 0; at < data.size(); at += part) png += chunk("IDAT", data.substr(at, part));
  return png + chunk("IEND", "");
}

// The general decoder's pixels, in the fast path's byte order.
std::vector<std::uint8_t> qt_pixels(const Bytes& png, int channels) {
  QImage image;
  EXPECT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(png.data()), int(png.size())));
  image = image.convertToFormat(channels == 3 ? QImage::Format_RGB888 : QImage::Format_RGBA8888);
  std::vector<std::uint8_t> out;
  for (int y = 0; y < image.height(); ++y) {
    // QImage pads scan lines to 4 bytes, so just the pixel bytes are copied: 111 of the 112 for a
    // width of 37 in RGB.
    const uchar* line = image.constScanLine(y);
    out.insert(out.end(), line, line + std::size_t(image.width()) * channels);
  }
  return out;
}

std::vector<std::uint8_t> fast_pixels(const PngPixels& png) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < png.height; ++y)
    out.insert(out.end(), png.row(y), png.row(y) + std::size_t(png.width) * png.channels);
  return out;
}

TEST(FastPng, EveryFilterTypeDecodesToTheOriginalAndToWhatQtReads) {
  std::mt19937 rng(3);
  struct Case {
    int width, height, channels, idat_count;
  };
  // The 1 x 1 picture has no neighbours to predict from; the others mix both channel counts with
  // whole and split data.
  for (Case c : {Case{1, 1, 3, 1}, Case{2, 7, 4, 1}, Case{37, 23, 3, 3}, Case{64, 40, 4, 5},
                 Case{960, 12, 3, 2}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                 std::to_string(c.channels));
    const Raw raw = random_picture(c.width, c.height, c.channels, rng);
    const Bytes png = encode(raw, c.idat_count);
    std::optional<PngPixels> decoded = decode_png_fast(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    EXPECT_EQ(decoded->channels, c.channels);
    EXPECT_EQ(fast_pixels(*decoded), raw.pixels);
    // Checking Qt against the source as well shows that the encoder above writes valid files, not
    // merely ones that share a mistake with the fast decoder.
    EXPECT_EQ(qt_pixels(png, c.channels), raw.pixels);
  }
}

TEST(FastPng, RealScreenshotMatchesQt) {
  const Bytes png = read_file(fs::path(TABFINCH_SOURCE_DIR) / "tests/data/screenshot-960x600.png");
  std::optional<PngPixels> decoded = decode_png_fast(png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 960);
  EXPECT_EQ(decoded->height, 600);
  // There is no source picture here, so Qt is the reference, converted to the channel count the
  // fast path reported.
  EXPECT_EQ(fast_pixels(*decoded), qt_pixels(png, decoded->channels));
}

TEST(FastPng, OtherFormsAndDamageAreLeftToTheGeneralDecoder) {
  std::mt19937 rng(5);
  const Raw raw = random_picture(9, 6, 3, rng);
  const Bytes good = encode(raw);
  // The undamaged file must be accepted first; otherwise the refusals below would prove nothing.
  ASSERT_TRUE(decode_png_fast(good));
  // Six rows of one type byte and 27 pixel bytes, 168 in all before compression.
  const Bytes data = zlib_compress(filter_rows(raw, [](int) { return 4; }));
  const Bytes head = SIGNATURE + ihdr(9, 6, 8, 2);
  const Bytes end = chunk("IEND", "");
  auto with_data = [&](const Bytes& header, const Bytes& compressed) {
    return SIGNATURE + header + chunk("IDAT", compressed) + end;
  };
  Bytes bad_crc = good;
  // IEND takes the last 12 bytes and the CRC the 4 before it, so this hits the fourth byte from
  // the end of the data. The stored CRC is not renewed and no longer matches.
  bad_crc[bad_crc.size() - 20] ^= 1;  // inside the IDAT data
  Bytes bad_adler = data;
  // Changed before chunk() computes the CRC, so the chunk itself is intact and just the checksum
  // closing the zlib stream is wrong.
  bad_adler.back() ^= 1;
  Bytes bad_filter = filter_rows(raw, [](int y) { return y == 3 ? 5 : 0; });
  // Chunks built through chunk() carry a correct CRC, so these cases are not refused merely for a
  // bad checksum. For the long IHDR, substr(8, 13) takes the bare body out of a finished chunk,
  // and chunk() wraps it again with one byte more.
  const struct {
    const char* what;
    Bytes png;
  } cases[] = {
      {"palette", with_data(ihdr(9, 6, 8, 3), data)},
      {"grey", with_data(ihdr(9, 6, 8, 0), data)},
      {"16-bit", with_data(ihdr(9, 6, 16, 2), data)},
      {"interlaced", with_data(ihdr(9, 6, 8, 2, 1), data)},
      {"zero width", with_data(ihdr(0, 6, 8, 2), data)},
      {"beyond the size limit", with_data(ihdr(0x7fffffff, 0x7fffffff, 8, 2), data)},
      {"no signature", good.substr(8)},
      {"a CRC wrong", bad_crc},
      {"adler-32 wrong", head + chunk("IDAT", bad_adler) + end},
      {"data one byte short", with_data(ihdr(9, 7, 8, 2), data)},
      {"data one row too long", with_data(ihdr(9, 5, 8, 2), data)},
      {"compressed data cut", head + chunk("IDAT", data.substr(0, data.size() - 6)) + end},
      {"filter type 5", head + chunk("IDAT", zlib_compress(bad_filter)) + end},
      {"no IDAT", head + end},
      {"IDATs apart", head + chunk("IDAT", "") + chunk("tEXt", "a\0b") + chunk("IDAT", data) + end},
      {"chunk type not letters", head + chunk("t\xadXt", "") + chunk("IDAT", data) + end},
      {"unknown critical chunk", head + chunk("ABCD", "") + chunk("IDAT", data) + end},
      {"IHDR not first", SIGNATURE + chunk("tEXt", "a") + ihdr(9, 6, 8, 2) + chunk("IDAT", data) + end},
      {"IHDR too long", SIGNATURE + chunk("IHDR", ihdr(9, 6, 8, 2).substr(8, 13) + "x") +
                            chunk("IDAT", data) + end},
      {"no IEND", good.substr(0, good.size() - 12)},
      {"bytes after IEND", good + "x"},
      {"chunk longer than the file", good.substr(0, good.size() - 12) + Bytes("\x7f\0\0\0IEND", 8)},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_png_fast(c.png)) << c.what;
  // Ancillary chunks, a suggested palette and an empty IDAT among the others
  // change nothing.
  Bytes busy = head + chunk("tEXt", "Title\0x") + chunk("PLTE", "abc") +
               chunk("IDAT", data.substr(0, 7)) + chunk("IDAT", "") + chunk("IDAT", data.substr(7)) +
               chunk("tIME", "1234567") + end;
  // The decoder has to join the three IDAT bodies into one stream, which is split after its
  // seventh byte with an empty chunk between.
  std::optional<PngPixels> decoded = decode_png_fast(busy);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(fast_pixels(*decoded), raw.pixels);
}

TEST(FastPng, TilesEqualThoseOfTheGeneralDecoder) {
  // The same page as a PNG (fast path) and as a BMP (Qt's decoder).
  test::TempFolder folder;
  QImage page(VIEWPORT_WIDTH, VIEWPORT_HEIGHT, QImage::Format_RGB32);
  std::mt19937 rng(9);
  // Red changes across, green downwards and blue is noise, so swapped channels or shifted rows
  // would show in the tiles.
  for (int y = 0; y < page.height(); ++y) {
    for (int x = 0; x < page.width(); ++x)
      page.setPixel(x, y, qRgb(x % 256, (y * 3) % 256, static_cast<int>(rng() % 256)));
  }
  const fs::path png = folder / "page.png", bmp = folder / "page.bmp";
  ASSERT_TRUE(page.save(QString::fromStdString(png.string()), "PNG"));
  ASSERT_TRUE(page.save(QString::fromStdString(bmp.string()), "BMP"));
  // Without this check a refused PNG would go to Qt as well, and the comparison below would pass
  // without testing the fast path.
  ASSERT_TRUE(decode_png_fast(read_file(png)));
  for (bool selected : {true, false}) {
    EXPECT_EQ(tile_image(png, 266, 150, selected), tile_image(bmp, 266, 150, selected));
  }
}

}  // namespace
}  // namespace tabfinch
