#pragma once
// Separable Lanczos resampling (a = 3) of 8-bit interleaved pictures, from a
// source region whose edges may fall between pixels. Qt-free.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tabfinch {

inline constexpr int LANCZOS_A = 3;

// Lanczos kernel sinc(x) * sinc(x / a) for |x| < a, else 0.
double lanczos_kernel(double x);

// Weights of one output pixel: source indexes first .. first + weights.size() - 1.
struct ResampleTaps {
  int first = 0;
  std::vector<float> weights;  // sum to 1
};

// Taps of each of `out_size` output pixels that cover [start, start + length)
// of a source axis of `in_size` pixels. When shrinking, the kernel is widened
// by the scale so every source pixel counts; taps outside the source are
// dropped and the rest renormalised.
std::vector<ResampleTaps> lanczos_taps(int in_size, double start, double length, int out_size);

struct PixelView {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;  // bytes per row
};

struct MutablePixelView {
  std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;
};

// Resamples the region (x, y, w, h) of `source` into all of `target`. Both have
// `channels` interleaved 8-bit channels (1 to 4), each filtered alike.
void lanczos_resample(const PixelView& source, int channels, double x, double y, double w, double h,
                      const MutablePixelView& target);

}  // namespace tabfinch
