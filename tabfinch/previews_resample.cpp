#include "previews_resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace tabfinch {

namespace {

double sinc(double x) {
  if (x == 0.0) return 1.0;
  double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

std::uint8_t clamp_byte(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  return static_cast<std::uint8_t>(value + 0.5f);
}

}  // namespace

double lanczos_kernel(double x) {
  if (x <= -LANCZOS_A || x >= LANCZOS_A) return 0.0;
  return sinc(x) * sinc(x / LANCZOS_A);
}

std::vector<ResampleTaps> lanczos_taps(int in_size, double start, double length, int out_size) {
  if (in_size <= 0 || out_size <= 0 || !(length > 0.0)) {
    throw std::invalid_argument("lanczos_taps: empty axis");
  }
  double scale = length / out_size;
  double filter_scale = std::max(scale, 1.0);
  double support = LANCZOS_A * filter_scale;
  std::vector<ResampleTaps> taps(static_cast<std::size_t>(out_size));
  for (int i = 0; i < out_size; ++i) {
    // Pixel centres sit at index + 0.5 on both axes.
    double center = start + (i + 0.5) * scale;
    int lo = std::max(0, static_cast<int>(std::floor(center - support)));
    int hi = std::min(in_size, static_cast<int>(std::ceil(center + support)));
    std::vector<double> raw;
    double total = 0.0;
    for (int j = lo; j < hi; ++j) {
      double w = lanczos_kernel((j + 0.5 - center) / filter_scale);
      raw.push_back(w);
      total += w;
    }
    ResampleTaps& tap = taps[static_cast<std::size_t>(i)];
    if (raw.empty() || total == 0.0) {
      // The region lies outside the source: take the nearest pixel.
      tap.first = std::clamp(static_cast<int>(std::floor(center)), 0, in_size - 1);
      tap.weights = {1.0f};
      continue;
    }
    // Trim zero weights at both ends so the inner loops stay short.
    std::size_t a = 0, b = raw.size();
    while (a + 1 < b && raw[a] == 0.0) ++a;
    while (b > a + 1 && raw[b - 1] == 0.0) --b;
    tap.first = lo + static_cast<int>(a);
    tap.weights.reserve(b - a);
    for (std::size_t k = a; k < b; ++k) tap.weights.push_back(static_cast<float>(raw[k] / total));
  }
  return taps;
}

void lanczos_resample(const PixelView& source, int channels, double x, double y, double w,
                      double h, const MutablePixelView& target) {
  if (channels < 1 || channels > 4) throw std::invalid_argument("lanczos_resample: channels");
  if (target.width <= 0 || target.height <= 0) return;
  const std::vector<ResampleTaps> rows = lanczos_taps(source.height, y, h, target.height);
  const std::vector<ResampleTaps> cols = lanczos_taps(source.width, x, w, target.width);

  // Only the source columns that some output column reads take part.
  int col_lo = cols.front().first;
  int col_hi = 0;
  for (const ResampleTaps& t : cols) {
    col_lo = std::min(col_lo, t.first);
    col_hi = std::max(col_hi, t.first + static_cast<int>(t.weights.size()));
  }
  const std::size_t span = static_cast<std::size_t>(col_hi - col_lo) * channels;

  // Vertical pass first: contiguous rows, so the inner loop vectorises.
  std::vector<float> line(span);
  for (int oy = 0; oy < target.height; ++oy) {
    const ResampleTaps& rt = rows[static_cast<std::size_t>(oy)];
    std::fill(line.begin(), line.end(), 0.0f);
    for (std::size_t k = 0; k < rt.weights.size(); ++k) {
      const float weight = rt.weights[k];
      const std::uint8_t* src =
          source.data + (rt.first + static_cast<std::ptrdiff_t>(k)) * source.stride +
          static_cast<std::ptrdiff_t>(col_lo) * channels;
      float* out = line.data();
      for (std::size_t i = 0; i < span; ++i) out[i] += weight * static_cast<float>(src[i]);
    }
    std::uint8_t* dst = target.data + static_cast<std::ptrdiff_t>(oy) * target.stride;
    for (int ox = 0; ox < target.width; ++ox) {
      const ResampleTaps& ct = cols[static_cast<std::size_t>(ox)];
      const float* in = line.data() + static_cast<std::size_t>(ct.first - col_lo) * channels;
      float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (std::size_t k = 0; k < ct.weights.size(); ++k) {
        const float weight = ct.weights[k];
        for (int c = 0; c < channels; ++c) acc[c] += weight * in[k * channels + c];
      }
      for (int c = 0; c < channels; ++c) dst[ox * channels + c] = clamp_byte(acc[c]);
    }
  }
}

}  // namespace tabfinch
