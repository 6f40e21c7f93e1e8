// Tile pictures: a 960 x 600 screenshot PNG fitted to a 266 x 150 tile.
// Decoding and resampling are measured apart and together (tile_image), on two
// pictures: a real screenshot taken by Chromium of tests/data/screenshot-page.html
// (Arg 0), and a drawn page with a block of noise, which compresses worse (Arg 1).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <filesystem>
#include <random>

#include "previews/previews.h"
#include "previews/png.h"
#include "previews/resample.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

fs::path drawn_page() {
  QImage page(960, 600, QImage::Format_RGB32);
  page.fill(Qt::white);
  QPainter p(&page);
  p.fillRect(0, 0, 960, 64, QColor(0x1a, 0x73, 0xe8));
  for (int i = 0; i < 40; ++i)
    p.fillRect(40, 90 + i * 12, 300 + (i * 37) % 240, 6, QColor(60, 60, 60));
  p.end();
  std::mt19937 rng(1);
  for (int y = 100; y < 400; ++y) {
    for (int x = 640; x < 920; ++x) {
      int v = static_cast<int>(rng() % 64);
      page.setPixel(x, y, qRgb(120 + v, 80 + v / 2, 40 + v));
    }
  }
  fs::path path = fs::temp_directory_path() / "tabfinch-bench-screenshot.png";
  page.save(QString::fromStdString(path.string()), "PNG");
  return path;
}

const fs::path& screenshot(const benchmark::State& state) {
  static const fs::path real = fs::path(TABFINCH_SOURCE_DIR) / "tests/data/screenshot-960x600.png";
  static const fs::path drawn = drawn_page();
  return state.range(0) == 0 ? real : drawn;
}

constexpr double REGION_HEIGHT = 960.0 * 150 / 266;

// Qt's decoder (libpng and zlib): what files of other forms go through.
void BM_DecodeQt(benchmark::State& state) {
  const QString name = QString::fromStdString(screenshot(state).string());
  for (auto _ : state) {
    QImageReader reader(name);
    QImage image = reader.read();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_DecodeQt)->Arg(0)->Arg(1)->ArgName("noise")->Unit(benchmark::kMillisecond);

// The path tile_image takes for browser screenshots: reading the file and
// decoding it with libdeflate.
void BM_DecodeFast(benchmark::State& state) {
  const fs::path& file = screenshot(state);
  for (auto _ : state) {
    auto png = tabfinch::decode_png_fast(tabfinch::read_file(file));
    if (!png) {
      state.SkipWithError("not decoded by the fast path");
      break;
    }
    benchmark::DoNotOptimize(png->data.get());
  }
}
BENCHMARK(BM_DecodeFast)->Arg(0)->Arg(1)->ArgName("noise")->Unit(benchmark::kMillisecond);

// Three-channel rows as the fast decoder leaves them.
void BM_ResampleRgb(benchmark::State& state) {
  auto png = tabfinch::decode_png_fast(tabfinch::read_file(screenshot(state)));
  std::vector<std::uint8_t> tile(266 * 150 * 3);
  for (auto _ : state) {
    tabfinch::lanczos_resample({png->row(0), 960, 600, png->stride()}, 3, 0.0,
                               (600 - REGION_HEIGHT) / 2, 960.0, REGION_HEIGHT,
                               {tile.data(), 266, 150, 266 * 3});
    benchmark::DoNotOptimize(tile.data());
  }
}
BENCHMARK(BM_ResampleRgb)->Arg(0)->ArgName("noise")->Unit(benchmark::kMillisecond);

// Four-channel pixels as Qt's decoder gives them.
void BM_ResampleRgb32(benchmark::State& state) {
  QImage source(QString::fromStdString(screenshot(state).string()));
  source = source.convertToFormat(QImage::Format_RGB32);
  QImage tile(266, 150, QImage::Format_RGB32);
  for (auto _ : state) {
    tabfinch::lanczos_resample({source.constBits(), 960, 600, source.bytesPerLine()}, 4, 0.0,
                               (600 - REGION_HEIGHT) / 2, 960.0, REGION_HEIGHT,
                               {tile.bits(), 266, 150, tile.bytesPerLine()});
    benchmark::DoNotOptimize(tile.constBits());
  }
}
BENCHMARK(BM_ResampleRgb32)->Arg(0)->ArgName("noise")->Unit(benchmark::kMillisecond);

void BM_TileImage(benchmark::State& state) {
  const bool selected = state.range(1) != 0;
  const fs::path& file = screenshot(state);
  for (auto _ : state) {
    QImage tile = tabfinch::tile_image(file, 266, 150, selected);
    benchmark::DoNotOptimize(tile.constBits());
  }
}
BENCHMARK(BM_TileImage)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"noise", "selected"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
