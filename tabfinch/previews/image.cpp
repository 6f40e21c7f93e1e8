// Tile pictures: fitting a screenshot to a tile, the mark of a tile that is not
// chosen, the striped placeholder, and the integrity check of a capture.
#include <QImageReader>
#include <QPainter>
#include <QPen>
#include <QString>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "previews/previews_internal.h"
#include "previews/png.h"
#include "previews/resample.h"
#include "support/errors.h"
#include "support/files.h"

namespace tabfinch {

namespace {

QString qt_path(const fs::path& path) { return QString::fromStdString(path_to_utf8(path)); }

bool has_png_signature(const std::string& bytes) {
  return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0x89 &&
         bytes.compare(1, 3, "PNG") == 0;
}

// Any picture as opaque 0xffRRGGBB pixels.
QImage as_rgb32(const QImage& image) {
  if (image.format() == QImage::Format_RGB32) return image;
  return image.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

bool verify_image_file(const fs::path& file) {
  std::string bytes;
  try {
    bytes = read_file(file);
  } catch (const Error&) {
    return false;
  }
  if (has_png_signature(bytes) &&
      !walk_png_chunks(bytes, [](std::string_view, std::string_view) { return true; })) {
    return false;
  }
  QImage decoded;
  if (!decoded.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                            static_cast<int>(std::min<std::size_t>(bytes.size(), INT32_MAX)))) {
    return false;
  }
  return !decoded.isNull();
}

namespace {

struct Region {
  double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
};

// The largest centred region of the target's aspect ratio; its edges may fall
// between pixels.
Region centred_region(int source_width, int source_height, int width, int height) {
  const double sw = source_width;
  const double sh = source_height;
  const double target_ratio = static_cast<double>(width) / height;
  Region region{0.0, 0.0, sw, sh};
  if (sw / sh > target_ratio) {
    region.width = sh * target_ratio;
    region.x = (sw - region.width) / 2.0;
  } else {
    region.height = sw / target_ratio;
    region.y = (sh - region.height) / 2.0;
  }
  return region;
}

// Larger files are left to the general decoder rather than read whole.
constexpr std::uintmax_t FAST_PATH_MAX_FILE_BYTES = 64u << 20;

// The fitted picture from a PNG of the form browsers write, or a null picture
// when the file is of another form (or cannot be read here: the general path
// then reports why).
QImage fit_png_fast(const fs::path& path, int width, int height) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > FAST_PATH_MAX_FILE_BYTES) return {};
  std::string bytes;
  try {
    bytes = read_file(path);
  } catch (const Error&) {
    return {};
  }
  const std::optional<PngPixels> png = decode_png_fast(bytes);
  if (!png) return {};
  const Region r = centred_region(png->width, png->height, width, height);
  const int channels = png->channels;
  std::vector<std::uint8_t> fitted(static_cast<std::size_t>(width) * height * channels);
  lanczos_resample({png->row(0), png->width, png->height, png->stride()}, channels, r.x, r.y,
                   r.width, r.height, {fitted.data(), width, height, std::ptrdiff_t{width} * channels});
  QImage picture(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = fitted.data() + static_cast<std::size_t>(y) * width * channels;
    auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < width; ++x, in += channels) out[x] = qRgb(in[0], in[1], in[2]);
  }
  return picture;
}

}  // namespace

QImage tile_image(const fs::path& path, int width, int height, bool selected) {
  if (width <= 0 || height <= 0) throw ValueError("tile size must be positive");
  QImage fast = fit_png_fast(path, width, height);
  if (!fast.isNull()) return decorate_selection(fast, selected);

  QImageReader reader(qt_path(path));
  QImage source = reader.read();
  if (source.isNull()) {
    std::error_code ec;
    bool readable = fs::is_regular_file(path, ec);
    std::string message =
        "cannot read image " + path_to_utf8(path) + ": " + reader.errorString().toStdString();
    if (!readable || reader.error() == QImageReader::FileNotFoundError ||
        reader.error() == QImageReader::DeviceError) {
      throw OsError(message);
    }
    throw ValueError(message);
  }
  // Converting to RGB drops any alpha channel; 32-bit pixels are resampled as
  // they are (the fourth byte is ignored), everything else goes through RGB32.
  if (source.format() != QImage::Format_RGB32 && source.format() != QImage::Format_ARGB32) {
    source = source.convertToFormat(QImage::Format_RGB32);
  }
  const Region r = centred_region(source.width(), source.height(), width, height);
  QImage fitted(width, height, QImage::Format_RGB32);
  lanczos_resample({source.constBits(), source.width(), source.height(), source.bytesPerLine()}, 4,
                   r.x, r.y, r.width, r.height, {fitted.bits(), width, height, fitted.bytesPerLine()});
  // The fourth byte of every pixel must be opaque for Format_RGB32.
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(fitted.scanLine(y));
    for (int x = 0; x < width; ++x) row[x] |= 0xff000000u;
  }
  return decorate_selection(fitted, selected);
}

QImage decorate_selection(const QImage& image, bool selected) {
  if (selected) return image;
  QImage marked = as_rgb32(image).copy();
  const int w = marked.width();
  const int h = marked.height();
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(marked.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const int r = qRed(row[x]), g = qGreen(row[x]), b = qBlue(row[x]);
      // BT.601 luma in 16-bit fixed point (0.299, 0.587, 0.114), rounded.
      const int grey = (r * 19595 + g * 38470 + b * 7471 + 0x8000) >> 16;
      // 0.7 x grey + 0.3 x 216, rounded.
      const int value = (grey * 7 + 216 * 3 + 5) / 10;
      row[x] = qRgb(value, value, value);
    }
  }
  const int line = std::max(8, std::min(w, h) / 13);
  const int margin = std::max(5, line / 2);
  const QPointF ends[2][2] = {
      {QPointF(margin, margin), QPointF(w - margin - 1, h - margin - 1)},
      {QPointF(margin, h - margin - 1), QPointF(w - margin - 1, margin)},
  };
  QPainter painter(&marked);
  painter.setRenderHint(QPainter::Antialiasing, true);
  for (const auto& segment : ends) {
    painter.setPen(QPen(QColor(0xff, 0xff, 0xff), line + 4, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(segment[0], segment[1]);
    painter.setPen(QPen(QColor(0xb0, 0x00, 0x20), line, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(segment[0], segment[1]);
  }
  painter.end();
  return marked;
}

QImage placeholder_image(int width, int height, bool selected) {
  QImage picture(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
  picture.fill(QColor(0xd9, 0xe3, 0xea));
  const int step = std::max(12, width / 12);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(QColor(0xc4, 0xd1, 0xda), 3, Qt::SolidLine, Qt::FlatCap));
  for (int offset = -height; offset < width; offset += step) {
    painter.drawLine(QPointF(offset, height), QPointF(offset + height, 0));
  }
  painter.end();
  return decorate_selection(picture, selected);
}

QImage make_preview(std::string_view url, int width, int height, bool selected,
                     const std::optional<fs::path>& cache_root) {
  if (!url.empty()) {
    if (std::optional<fs::path> cached = cached_preview(url, cache_root)) {
      try {
        return tile_image(*cached, width, height, selected);
      } catch (const Error&) {
        // A cache file spoilt after its capture shows the placeholder instead
        // of failing the whole page.
      }
    }
  }
  return placeholder_image(width, height, selected);
}

}  // namespace tabfinch
