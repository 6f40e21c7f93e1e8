// Tile pictures: a 960 x 600 screenshot PNG fitted to a 266 x 150 tile.
// Decoding and resampling are measured apart and together (tile_image).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <filesystem>
#include <random>

#include "previews.h"
#include "previews_resample.h"

namespace {

namespace fs = std::filesystem;

// A page-like screenshot: flat areas, text-like bars and a photo-like block
// with noise, so the PNG compresses about as a real one does.
const fs::path& screenshot_file() {
  static const fs::path file = [] {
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
  }();
  return file;
}

void BM_DecodePng(benchmark::State& state) {
  const QString name = QString::fromStdString(screenshot_file().string());
  for (auto _ : state) {
    QImageReader reader(name);
    QImage image = reader.read();
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(screenshot_file()));
}
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond);

void BM_ResampleToTile(benchmark::State& state) {
  QImage source(QString::fromStdString(screenshot_file().string()));
  QImage tile(266, 150, QImage::Format_RGB32);
  const double region_height = 960.0 * 150 / 266;
  for (auto _ : state) {
    tabfinch::lanczos_resample({source.constBits(), 960, 600, source.bytesPerLine()}, 4, 0.0,
                               (600 - region_height) / 2, 960.0, region_height,
                               {tile.bits(), 266, 150, tile.bytesPerLine()});
    benchmark::DoNotOptimize(tile.constBits());
  }
}
BENCHMARK(BM_ResampleToTile)->Unit(benchmark::kMillisecond);

void BM_TileImage(benchmark::State& state) {
  const bool selected = state.range(0) != 0;
  for (auto _ : state) {
    QImage tile = tabfinch::tile_image(screenshot_file(), 266, 150, selected);
    benchmark::DoNotOptimize(tile.constBits());
  }
}
BENCHMARK(BM_TileImage)->Arg(1)->Arg(0)->ArgName("selected")->Unit(benchmark::kMillisecond);

}  // namespace
