#include "previews_resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <stdexcept>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TABFINCH_RESAMPLE_SSE2 1
#endif

namespace tabfinch {

namespace {

double sinc(double x) {
  if (x == 0.0) return 1.0;
  double px = std::numbers::pi * x;
  return std::sin(px) / px;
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

namespace {

// Weights in fixed point: 14 fraction bits, so 255 times the largest weight
// sum (about 1.3 with the negative lobes) stays far inside 32 bits.
constexpr int WEIGHT_BITS = 14;
constexpr std::int32_t WEIGHT_ONE = 1 << WEIGHT_BITS;
constexpr std::int32_t ROUND_HALF = 1 << (WEIGHT_BITS - 1);

struct FixedTaps {
  int first = 0;
  std::vector<std::int16_t> weights;  // an even count: a zero pads an odd one
};

// Rounded weights whose sum is exactly WEIGHT_ONE, so flat areas stay flat.
std::vector<FixedTaps> to_fixed(const std::vector<ResampleTaps>& taps) {
  std::vector<FixedTaps> fixed(taps.size());
  for (std::size_t i = 0; i < taps.size(); ++i) {
    FixedTaps& f = fixed[i];
    f.first = taps[i].first;
    std::int32_t sum = 0;
    std::size_t largest = 0;
    for (std::size_t k = 0; k < taps[i].weights.size(); ++k) {
      auto w = static_cast<std::int16_t>(std::lround(taps[i].weights[k] * WEIGHT_ONE));
      f.weights.push_back(w);
      sum += w;
      if (std::abs(w) > std::abs(f.weights[largest])) largest = k;
    }
    f.weights[largest] = static_cast<std::int16_t>(f.weights[largest] + (WEIGHT_ONE - sum));
    if (f.weights.size() % 2 != 0) f.weights.push_back(0);
  }
  return fixed;
}

std::uint8_t to_byte(std::int32_t acc) {
  acc = (acc + ROUND_HALF) >> WEIGHT_BITS;
  return static_cast<std::uint8_t>(std::clamp(acc, 0, 255));
}

// One output row of the vertical pass over `span` bytes of each source row.
// Padding taps (weight 0) may name the row after the last one; it is never read.
void vertical_row(const PixelView& source, std::ptrdiff_t offset, std::size_t span,
                  const FixedTaps& taps, std::uint8_t* out) {
  const std::size_t pairs = taps.weights.size() / 2;
  auto row = [&](std::size_t k) {
    int y = std::min(taps.first + static_cast<int>(k), source.height - 1);
    return source.data + static_cast<std::ptrdiff_t>(y) * source.stride + offset;
  };
  std::size_t i = 0;
#if defined(TABFINCH_RESAMPLE_SSE2)
  // Sixteen bytes at a time, two taps per multiply-add.
  thread_local std::vector<const std::uint8_t*> rows;
  thread_local std::vector<std::int32_t> pair_weights;
  rows.resize(taps.weights.size());
  pair_weights.resize(pairs);
  for (std::size_t k = 0; k < taps.weights.size(); ++k) rows[k] = row(k);
  for (std::size_t p = 0; p < pairs; ++p) {
    pair_weights[p] = static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(static_cast<std::uint16_t>(taps.weights[2 * p + 1])) << 16) |
        static_cast<std::uint16_t>(taps.weights[2 * p]));
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(ROUND_HALF);
  for (; i + 16 <= span; i += 16) {
    __m128i acc0 = half, acc1 = half, acc2 = half, acc3 = half;
    for (std::size_t p = 0; p < pairs; ++p) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p] + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * p + 1] + i));
      const __m128i w = _mm_set1_epi32(pair_weights[p]);
      const __m128i a_lo = _mm_unpacklo_epi8(a, zero), a_hi = _mm_unpackhi_epi8(a, zero);
      const __m128i b_lo = _mm_unpacklo_epi8(b, zero), b_hi = _mm_unpackhi_epi8(b, zero);
      acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi16(a_lo, b_lo), w));
      acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi16(a_lo, b_lo), w));
      acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi16(a_hi, b_hi), w));
      acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi16(a_hi, b_hi), w));
    }
    acc0 = _mm_srai_epi32(acc0, WEIGHT_BITS);
    acc1 = _mm_srai_epi32(acc1, WEIGHT_BITS);
    acc2 = _mm_srai_epi32(acc2, WEIGHT_BITS);
    acc3 = _mm_srai_epi32(acc3, WEIGHT_BITS);
    const __m128i packed =
        _mm_packus_epi16(_mm_packs_epi32(acc0, acc1), _mm_packs_epi32(acc2, acc3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
  }
#endif
  for (; i < span; ++i) {
    std::int32_t acc = 0;
    for (std::size_t k = 0; k < taps.weights.size(); ++k) acc += taps.weights[k] * row(k)[i];
    out[i] = to_byte(acc);
  }
}

// One output row of the horizontal pass.
void horizontal_row(const std::uint8_t* line, int col_lo, int channels,
                    const std::vector<FixedTaps>& cols, std::uint8_t* out) {
  for (std::size_t ox = 0; ox < cols.size(); ++ox) {
    const FixedTaps& ct = cols[ox];
    const std::uint8_t* in = line + static_cast<std::size_t>(ct.first - col_lo) * channels;
    std::uint8_t* dst = out + ox * channels;
#if defined(TABFINCH_RESAMPLE_SSE2)
    if (channels == 4) {
      // Two neighbouring pixels per multiply-add: [c0 c0' c1 c1' c2 c2' c3 c3'].
      const __m128i zero = _mm_setzero_si128();
      __m128i acc = _mm_set1_epi32(ROUND_HALF);
      for (std::size_t k = 0; k < ct.weights.size(); k += 2) {
        std::int64_t pair_bytes = 0;
        // The padding tap may lie past the line's end: read only what exists.
        std::memcpy(&pair_bytes, in + k * 4,
                    ct.weights[k + 1] != 0 || k + 2 < ct.weights.size() ? 8 : 4);
        const __m128i px = _mm_unpacklo_epi8(_mm_cvtsi64_si128(pair_bytes), zero);
        const __m128i mixed = _mm_unpacklo_epi16(px, _mm_srli_si128(px, 8));
        const __m128i w = _mm_set1_epi32(static_cast<std::int32_t>(
            (static_cast<std::uint32_t>(static_cast<std::uint16_t>(ct.weights[k + 1])) << 16) |
            static_cast<std::uint16_t>(ct.weights[k])));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(mixed, w));
      }
      acc = _mm_srai_epi32(acc, WEIGHT_BITS);
      const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(acc, acc), acc);
      const std::int32_t bytes = _mm_cvtsi128_si32(packed);
      std::memcpy(dst, &bytes, 4);
      continue;
    }
#endif
    const std::size_t count = ct.weights.size() - (ct.weights.back() == 0 ? 1 : 0);
    for (int c = 0; c < channels; ++c) {
      std::int32_t acc = 0;
      for (std::size_t k = 0; k < count; ++k) acc += ct.weights[k] * in[k * channels + c];
      dst[c] = to_byte(acc);
    }
  }
}

}  // namespace

void lanczos_resample(const PixelView& source, int channels, double x, double y, double w, double h,
                      const MutablePixelView& target) {
  if (channels < 1 || channels > 4) throw std::invalid_argument("lanczos_resample: channels");
  if (target.width <= 0 || target.height <= 0) return;
  const std::vector<FixedTaps> rows = to_fixed(lanczos_taps(source.height, y, h, target.height));
  const std::vector<FixedTaps> cols = to_fixed(lanczos_taps(source.width, x, w, target.width));

  // Only the source columns that some output column reads take part.
  int col_lo = source.width;
  int col_hi = 0;
  for (const FixedTaps& t : cols) {
    std::size_t used = t.weights.size() - (t.weights.back() == 0 ? 1 : 0);
    col_lo = std::min(col_lo, t.first);
    col_hi = std::max(col_hi, t.first + static_cast<int>(used));
  }
  const std::size_t span = static_cast<std::size_t>(col_hi - col_lo) * channels;

  // Vertical pass first, on whole rows, then the horizontal pass on its
  // result; each rounds to bytes.
  std::vector<std::uint8_t> line(span);
  for (int oy = 0; oy < target.height; ++oy) {
    vertical_row(source, static_cast<std::ptrdiff_t>(col_lo) * channels, span,
                 rows[static_cast<std::size_t>(oy)], line.data());
    horizontal_row(line.data(), col_lo, channels, cols,
                   target.data + static_cast<std::ptrdiff_t>(oy) * target.stride);
  }
}

}  // namespace tabfinch
