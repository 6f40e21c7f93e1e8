#include "previews/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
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
  // Neighbouring weights two by two, packed for 16-bit multiply-adds.
  std::vector<std::int32_t> pairs;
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
    for (std::size_t k = 0; k < f.weights.size(); k += 2) {
      f.pairs.push_back(static_cast<std::int32_t>(
          (static_cast<std::uint32_t>(static_cast<std::uint16_t>(f.weights[k + 1])) << 16) |
          static_cast<std::uint16_t>(f.weights[k])));
    }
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
  rows.resize(taps.weights.size());
  for (std::size_t k = 0; k < taps.weights.size(); ++k) rows[k] = row(k);
  const std::int32_t* pair_weights = taps.pairs.data();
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

// One output row of the horizontal pass over a line of `line_channels`-byte
// pixels, writing `out_channels`-byte pixels (at most line_channels).
void horizontal_row(const std::uint8_t* line, int col_lo, int line_channels, int out_channels,
                    const std::vector<FixedTaps>& cols, std::uint8_t* out) {
  for (std::size_t ox = 0; ox < cols.size(); ++ox) {
    const FixedTaps& ct = cols[ox];
    const std::uint8_t* in = line + static_cast<std::size_t>(ct.first - col_lo) * line_channels;
    std::uint8_t* dst = out + ox * out_channels;
#if defined(TABFINCH_RESAMPLE_SSE2)
    if (line_channels == 4) {
      // Per multiply-add two neighbouring pixels, interleaved as
      // [c0 c0' c1 c1' c2 c2' c3 c3'], against their two weights. Four pixels
      // are loaded at once; the line's padding covers a read past its end.
      const __m128i zero = _mm_setzero_si128();
      __m128i acc = _mm_set1_epi32(ROUND_HALF);
      const std::size_t pairs = ct.pairs.size();
      std::size_t p = 0;
      for (; p + 2 <= pairs; p += 2) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p * 8));
        const __m128i lo = _mm_unpacklo_epi8(four, zero);
        const __m128i hi = _mm_unpackhi_epi8(four, zero);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(lo, _mm_srli_si128(lo, 8)),
                                                _mm_set1_epi32(ct.pairs[p])));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(hi, _mm_srli_si128(hi, 8)),
                                                _mm_set1_epi32(ct.pairs[p + 1])));
      }
      if (p < pairs) {
        const __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + p * 8));
        const __m128i px = _mm_unpacklo_epi8(two, zero);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(px, _mm_srli_si128(px, 8)),
                                                _mm_set1_epi32(ct.pairs[p])));
      }
      acc = _mm_srai_epi32(acc, WEIGHT_BITS);
      const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(acc, acc), acc);
      const std::int32_t bytes = _mm_cvtsi128_si32(packed);
      if (out_channels == 4) {
        std::memcpy(dst, &bytes, 4);
      } else {
        std::memcpy(dst, &bytes, 3);
      }
      continue;
    }
#endif
    const std::size_t count = ct.weights.size() - (ct.weights.back() == 0 ? 1 : 0);
    for (int c = 0; c < out_channels; ++c) {
      std::int32_t acc = 0;
      for (std::size_t k = 0; k < count; ++k) acc += ct.weights[k] * in[k * line_channels + c];
      dst[c] = to_byte(acc);
    }
  }
}

// Taps depend only on the geometry, which is the same for every tile of a
// size: the last few sets are kept per thread.
// Shared so that a set stays alive for its caller when a later lookup pushes it
// out of the cache.
using SharedTaps = std::shared_ptr<const std::vector<FixedTaps>>;

SharedTaps cached_taps(int in_size, double start, double length, int out_size) {
  struct Entry {
    int in_size;
    double start, length;
    int out_size;
    SharedTaps taps;
  };
  constexpr std::size_t KEPT = 8;
  thread_local std::vector<Entry> cache;
  for (const Entry& e : cache) {
    if (e.in_size == in_size && e.start == start && e.length == length && e.out_size == out_size)
      return e.taps;
  }
  if (cache.size() == KEPT) cache.erase(cache.begin());
  cache.push_back({in_size, start, length, out_size,
                   std::make_shared<const std::vector<FixedTaps>>(
                       to_fixed(lanczos_taps(in_size, start, length, out_size)))});
  return cache.back().taps;
}

}  // namespace

void lanczos_resample(const PixelView& source, int channels, double x, double y, double w, double h,
                      const MutablePixelView& target) {
  if (channels < 1 || channels > 4) throw std::invalid_argument("lanczos_resample: channels");
  if (target.width <= 0 || target.height <= 0) return;
  const SharedTaps row_taps = cached_taps(source.height, y, h, target.height);
  const SharedTaps col_taps = cached_taps(source.width, x, w, target.width);
  const std::vector<FixedTaps>& rows = *row_taps;
  const std::vector<FixedTaps>& cols = *col_taps;

  // Only the source columns that some output column reads take part.
  int col_lo = source.width;
  int col_hi = 0;
  for (const FixedTaps& t : cols) {
    std::size_t used = t.weights.size() - (t.weights.back() == 0 ? 1 : 0);
    col_lo = std::min(col_lo, t.first);
    col_hi = std::max(col_hi, t.first + static_cast<int>(used));
  }
  const std::size_t columns = static_cast<std::size_t>(col_hi - col_lo);
  const std::size_t span = columns * channels;

  // Three-channel lines are widened to four for the vector horizontal pass.
#if defined(TABFINCH_RESAMPLE_SSE2)
  const int line_channels = channels == 3 ? 4 : channels;
#else
  const int line_channels = channels;
#endif
  // Zero padding after each line: the horizontal pass reads whole vectors.
  constexpr std::size_t LINE_PADDING = 16;
  std::vector<std::uint8_t> line(span + LINE_PADDING);
  std::vector<std::uint8_t> wide(line_channels != channels ? columns * line_channels + LINE_PADDING
                                                           : 0);

  // Vertical pass first, on whole rows, then the horizontal pass on its
  // result; each rounds to bytes.
  for (int oy = 0; oy < target.height; ++oy) {
    vertical_row(source, static_cast<std::ptrdiff_t>(col_lo) * channels, span,
                 rows[static_cast<std::size_t>(oy)], line.data());
    const std::uint8_t* filtered = line.data();
    if (!wide.empty()) {
      for (std::size_t i = 0; i < columns; ++i) std::memcpy(&wide[i * 4], &line[i * 3], 3);
      filtered = wide.data();
    }
    horizontal_row(filtered, col_lo, line_channels, channels, cols,
                   target.data + static_cast<std::ptrdiff_t>(oy) * target.stride);
  }
}

}  // namespace tabfinch
