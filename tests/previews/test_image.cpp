// Tile pictures: fitting, the mark of a tile that is not chosen, and the
// placeholder. The pictures at the window's preview sizes are also written to
// preview-pictures/ in the working folder for a look by eye.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <fstream>

#include "previews/previews.h"
#include "support/errors.h"
#include "testing/helpers.h"

namespace tabfinch {
namespace {

using test::TempFolder;

struct Size {
  int width, height, line, margin, step;
};
// The window's preview sizes (tile frame minus its border) with their line
// width, margin and stripe step.
const Size PREVIEW_SIZES[] = {{206, 124, 9, 5, 17}, {266, 150, 11, 5, 22}, {336, 180, 13, 6, 28}};

const QRgb RED = qRgb(0xb0, 0x00, 0x20);
const QRgb WHITE = qRgb(0xff, 0xff, 0xff);

fs::path save_png(const QImage& image, const fs::path& file) {
  fs::create_directories(file.parent_path());
  EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG")) << file;
  return file;
}

// A screenshot-like 960 x 600 page without text: header, columns, an image.
QImage fake_page() {
  QImage page(VIEWPORT_WIDTH, VIEWPORT_HEIGHT, QImage::Format_RGB32);
  page.fill(QColor(0xff, 0xff, 0xff));
  QPainter p(&page);
  p.fillRect(0, 0, 960, 64, QColor(0x1a, 0x73, 0xe8));
  p.fillRect(40, 100, 560, 24, QColor(0x20, 0x20, 0x20));
  for (int i = 0; i < 12; ++i)
    p.fillRect(40, 150 + i * 30, 520 - (i % 3) * 60, 10, QColor(0x70, 0x70, 0x70));
  p.fillRect(640, 100, 280, 200, QColor(0xf4, 0xb4, 0x00));
  p.setBrush(QColor(0x34, 0xa8, 0x53));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPoint(780, 200), 70, 70);
  p.fillRect(0, 560, 960, 40, QColor(0xee, 0xee, 0xee));
  p.end();
  return page;
}

bool near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Distance of the pixel centre (x + 0.5, y + 0.5) from the line through a and b.
double distance(double x, double y, QPointF a, QPointF b) {
  const double dx = b.x() - a.x(), dy = b.y() - a.y();
  return std::abs(dy * (x + 0.5 - a.x()) - dx * (y + 0.5 - a.y())) / std::hypot(dx, dy);
}

TEST(DecorateSelection, ChosenPictureIsReturnedAsItIs) {
  QImage image = fake_page();
  QImage same = decorate_selection(image, true);
  EXPECT_EQ(same.cacheKey(), image.cacheKey());
}

TEST(DecorateSelection, GreysBlendsAndCrossesAtEachPreviewSize) {
  for (const Size& size : PREVIEW_SIZES) {
    SCOPED_TRACE(std::to_string(size.width));
    QImage plain(size.width, size.height, QImage::Format_RGB888);  // any RGB layout is accepted
    plain.fill(QColor(100, 150, 200));
    QImage marked = decorate_selection(plain, false);
    ASSERT_EQ(marked.size(), plain.size());
    EXPECT_EQ(plain.pixel(0, 0), qRgb(100, 150, 200));  // the input is left alone
    // grey = 0.299 * 100 + 0.587 * 150 + 0.114 * 200 = 140.75 -> 141;
    // 0.7 * 141 + 0.3 * 216 = 163.5 -> 164.
    const QRgb background = qRgb(164, 164, 164);
    const int w = size.width, h = size.height, m = size.margin;
    const QPointF a1(m, m), b1(w - m - 1, h - m - 1), a2(m, h - m - 1), b2(w - m - 1, m);
    const double half = size.line / 2.0;
    // Position along a segment, measured from its start.
    auto position = [](int x, int y, QPointF a, QPointF b) {
      const double dx = b.x() - a.x(), dy = b.y() - a.y();
      return ((x + 0.5 - a.x()) * dx + (y + 0.5 - a.y()) * dy) / std::hypot(dx, dy);
    };
    const double length = std::hypot(b1.x() - a1.x(), b1.y() - a1.y());
    auto on = [&](double t) { return t > 1.5 && t < length - 1.5; };
    // Clear of a segment's white band: beyond its width or its square-cut ends.
    auto clear = [&](double d, double t) { return d > half + 3 || t < -1.5 || t > length + 1.5; };
    int red = 0, white = 0, covered = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const QRgb pixel = marked.pixel(x, y);
        const double d1 = distance(x, y, a1, b1), d2 = distance(x, y, a2, b2);
        const double t1 = position(x, y, a1, b1), t2 = position(x, y, a2, b2);
        if (on(t2) && d2 < half - 1) {
          ASSERT_TRUE(near(pixel, RED, 0)) << x << "," << y;
          ++red;
        } else if (on(t2) && d2 > half + 0.75 && d2 < half + 1.25) {
          // The second diagonal's white edge lies on top of everything.
          ASSERT_TRUE(near(pixel, WHITE, 8)) << x << "," << y;
          ++white;
          // Where the diagonals cross, this covers the first one's red.
          if (on(t1) && d1 < half - 1) ++covered;
        } else if (clear(d2, t2) && on(t1) && d1 < half - 1) {
          ASSERT_TRUE(near(pixel, RED, 0)) << x << "," << y;
        } else if (clear(d2, t2) && on(t1) && d1 > half + 0.75 && d1 < half + 1.25) {
          ASSERT_TRUE(near(pixel, WHITE, 8)) << x << "," << y;
        } else if (clear(d1, t1) && clear(d2, t2)) {
          ASSERT_TRUE(near(pixel, background, 0)) << x << "," << y;
        }
      }
    }
    EXPECT_GT(red, 0);
    EXPECT_GT(white, 0);
    EXPECT_GT(covered, 0);
  }
}

TEST(Placeholder, StripesAtTheirStepOnTheBackground) {
  const QRgb background = qRgb(0xd9, 0xe3, 0xea), stripe = qRgb(0xc4, 0xd1, 0xda);
  for (const Size& size : PREVIEW_SIZES) {
    SCOPED_TRACE(std::to_string(size.width));
    QImage picture = placeholder_image(size.width, size.height, true);
    ASSERT_EQ(picture.size(), QSize(size.width, size.height));
    // Stripe k runs through the pixel centres with x + y + 1 = k * step.
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const int phase = (x + y + 1) % size.step;
        if (phase == 0) {
          ASSERT_EQ(picture.pixel(x, y), stripe) << x << "," << y;
        }
        if (phase >= 3 && phase <= size.step - 3) {
          ASSERT_EQ(picture.pixel(x, y), background) << x << "," << y;
        }
      }
    }
    QImage excluded = placeholder_image(size.width, size.height, false);
    EXPECT_EQ(excluded, decorate_selection(picture, false));
  }
}

TEST(TileImage, FitsTheCentredRegionOfTheTargetsShape) {
  TempFolder folder;
  struct Case {
    int src_w, src_h, out_w, out_h;
    bool cut_left_right;
  };
  for (Case c : {Case{960, 600, 266, 150, false}, Case{960, 600, 336, 180, false},
                 Case{100, 400, 200, 100, false}, Case{400, 100, 100, 100, true}}) {
    SCOPED_TRACE(std::to_string(c.src_w) + "x" + std::to_string(c.src_h));
    // Green where the region lies; red strips (18 px or more) beyond it, far
    // enough that even the widened kernel does not reach them.
    QImage source(c.src_w, c.src_h, QImage::Format_RGB32);
    source.fill(QColor(0, 200, 0));
    QPainter p(&source);
    const double ratio = double(c.out_w) / c.out_h;
    if (c.cut_left_right) {
      const int strip = static_cast<int>((c.src_w - c.src_h * ratio) / 2) - 20;
      p.fillRect(0, 0, strip, c.src_h, Qt::red);
      p.fillRect(c.src_w - strip, 0, strip, c.src_h, Qt::red);
    } else {
      const int strip = static_cast<int>((c.src_h - c.src_w / ratio) / 2) - 12;
      ASSERT_GT(strip, 0);
      p.fillRect(0, 0, c.src_w, strip, Qt::red);
      p.fillRect(0, c.src_h - strip, c.src_w, strip, Qt::red);
    }
    p.end();
    fs::path file = save_png(source, folder / "source.png");
    QImage tile = tile_image(file, c.out_w, c.out_h);
    ASSERT_EQ(tile.size(), QSize(c.out_w, c.out_h));
    ASSERT_EQ(tile.format(), QImage::Format_RGB32);
    for (int y = 0; y < c.out_h; ++y) {
      for (int x = 0; x < c.out_w; ++x)
        ASSERT_TRUE(near(tile.pixel(x, y), qRgb(0, 200, 0), 1)) << x << "," << y;
    }
  }
}

TEST(TileImage, AlphaIsDroppedAndTheChoiceDecorates) {
  TempFolder folder;
  QImage translucent(960, 600, QImage::Format_ARGB32);
  translucent.fill(QColor(10, 120, 230, 40));
  fs::path file = save_png(translucent, folder / "alpha.png");
  QImage tile = tile_image(file, 266, 150);
  EXPECT_TRUE(near(tile.pixel(133, 75), qRgb(10, 120, 230), 1));
  EXPECT_EQ(tile_image(file, 266, 150, false), decorate_selection(tile, false));
}

TEST(TileImage, ReadAndDecodeFailuresAreErrors) {
  TempFolder folder;
  EXPECT_THROW(tile_image(folder / "missing.png", 266, 150), OsError);
  std::ofstream(folder / "bad.png", std::ios::binary) << "not a picture";
  EXPECT_THROW(tile_image(folder / "bad.png", 266, 150), ValueError);
}

TEST(MakePreview, CachedCaptureOrPlaceholder) {
  TempFolder cache;
  const std::string url = "https://example.com/";
  EXPECT_EQ(make_preview(url, 266, 150, true, cache.path()), placeholder_image(266, 150, true));
  EXPECT_EQ(make_preview("", 266, 150, false, cache.path()), placeholder_image(266, 150, false));
  fs::path file = save_png(fake_page(), preview_cache_path(url, cache.path()));
  EXPECT_EQ(make_preview(url, 266, 150, false, cache.path()), tile_image(file, 266, 150, false));
  // A cache file spoilt after its capture falls back to the placeholder.
  std::ofstream(file, std::ios::binary) << "spoilt";
  EXPECT_EQ(make_preview(url, 266, 150, true, cache.path()), placeholder_image(266, 150, true));
}

// Writes the pictures at the window's sizes for a look by eye, and checks
// them at spots whose colour is known: the page's yellow box and white
// background in the chosen tile, the same greyed and the cross's red centre
// in the one that is not chosen.
TEST(PreviewPictures, WrittenForALookByEye) {
  const fs::path out = fs::current_path() / "preview-pictures";
  TempFolder folder;
  fs::path page = save_png(fake_page(), folder / "page.png");
  save_png(fake_page(), out / "page-960x600.png");
  // A real browser screenshot, fitted as a chosen and a not chosen tile.
  const fs::path screenshot = fs::path(TABFINCH_SOURCE_DIR) / "tests/data/screenshot-960x600.png";
  save_png(tile_image(screenshot, 336, 180, true), out / "screenshot-336x180-chosen.png");
  save_png(tile_image(screenshot, 336, 180, false), out / "screenshot-336x180-excluded.png");
  // A page point as it lands in a tile: the full width scaled, equal strips
  // cut from top and bottom.
  auto in_tile = [](const Size& size, int x, int y) {
    const double scale = static_cast<double>(size.width) / VIEWPORT_WIDTH;
    const double top = (VIEWPORT_HEIGHT - size.height / scale) / 2;
    return QPoint(static_cast<int>(x * scale), static_cast<int>((y - top) * scale));
  };
  const QRgb YELLOW = qRgb(0xf4, 0xb4, 0x00);
  // 0.7 x grey + 0.3 x 216, grey by the BT.601 weights.
  auto greyed = [](QRgb colour) {
    const double grey = 0.299 * qRed(colour) + 0.587 * qGreen(colour) + 0.114 * qBlue(colour);
    const int value = static_cast<int>(std::lround(0.7 * grey + 0.3 * 216));
    return qRgb(value, value, value);
  };
  for (const Size& size : PREVIEW_SIZES) {
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    SCOPED_TRACE(name);
    QImage chosen = tile_image(page, size.width, size.height, true);
    QImage excluded = tile_image(page, size.width, size.height, false);
    QImage placeholder_chosen = placeholder_image(size.width, size.height, true);
    QImage placeholder_excluded = placeholder_image(size.width, size.height, false);
    save_png(chosen, out / ("tile-" + name + "-chosen.png"));
    save_png(excluded, out / ("tile-" + name + "-excluded.png"));
    save_png(placeholder_chosen, out / ("placeholder-" + name + "-chosen.png"));
    save_png(placeholder_excluded, out / ("placeholder-" + name + "-excluded.png"));

    // The yellow box's lower right part and the white right of the text
    // columns lie away from both diagonals.
    const QPoint yellow = in_tile(size, 900, 280);
    const QPoint white = in_tile(size, 600, 450);
    const QPoint centre(size.width / 2, size.height / 2);
    EXPECT_TRUE(near(chosen.pixel(yellow), YELLOW, 8)) << std::hex << chosen.pixel(yellow);
    EXPECT_TRUE(near(chosen.pixel(white), WHITE, 8)) << std::hex << chosen.pixel(white);
    EXPECT_FALSE(near(chosen.pixel(centre), RED, 40));
    EXPECT_TRUE(near(excluded.pixel(yellow), greyed(YELLOW), 8)) << std::hex << excluded.pixel(yellow);
    EXPECT_TRUE(near(excluded.pixel(white), greyed(WHITE), 8)) << std::hex << excluded.pixel(white);
    EXPECT_TRUE(near(excluded.pixel(centre), RED, 8)) << std::hex << excluded.pixel(centre);
    EXPECT_FALSE(near(placeholder_chosen.pixel(centre), RED, 40));
    EXPECT_TRUE(near(placeholder_excluded.pixel(centre), RED, 8));
  }
}

}  // namespace
}  // namespace tabfinch
