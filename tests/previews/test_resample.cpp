// Lanczos resampling against analytic cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "previews/resample.h"

namespace tabfinch {
namespace {

struct Picture {
  int width, height, channels;
  std::vector<std::uint8_t> pixels;
  Picture(int w, int h, int c) : width(w), height(h), channels(c), pixels(std::size_t(w) * h * c) {}
  std::uint8_t& at(int x, int y, int c) {
    return pixels[(std::size_t(y) * width + x) * channels + c];
  }
  PixelView view() const {
    return {pixels.data(), width, height, std::ptrdiff_t(width) * channels};
  }
  MutablePixelView mutable_view() {
    return {pixels.data(), width, height, std::ptrdiff_t(width) * channels};
  }
};

Picture resample(const Picture& in, double x, double y, double w, double h, int out_w, int out_h) {
  Picture out(out_w, out_h, in.channels);
  lanczos_resample(in.view(), in.channels, x, y, w, h, out.mutable_view());
  return out;
}

TEST(LanczosKernel, MatchesTheFormula) {
  EXPECT_DOUBLE_EQ(lanczos_kernel(0.0), 1.0);
  for (double x : {1.0, 2.0, -1.0, -2.0}) EXPECT_NEAR(lanczos_kernel(x), 0.0, 1e-15) << x;
  for (double x : {3.0, -3.0, 3.5, 100.0}) EXPECT_EQ(lanczos_kernel(x), 0.0) << x;
  const double pi = std::numbers::pi;
  // sinc(0.5) * sinc(1/6) = (2 / pi) * (sin(pi / 6) / (pi / 6)) = 6 / pi^2.
  EXPECT_NEAR(lanczos_kernel(0.5), 6.0 / (pi * pi), 1e-12);
  EXPECT_NEAR(lanczos_kernel(-1.5), lanczos_kernel(1.5), 1e-15);
  EXPECT_LT(lanczos_kernel(1.5), 0.0);  // the first negative lobe
}

TEST(LanczosTaps, KnownWeightsWhenEnlargingTwice) {
  // Output pixel 0 of 10 -> 20 is centred at source 0.25: the window is cut at
  // the left edge, pixels 0..2 (centres 0.5, 1.5, 2.5) remain, renormalised;
  // pixel 3 sits exactly at the kernel's end.
  std::vector<ResampleTaps> taps = lanczos_taps(10, 0.0, 10.0, 20);
  ASSERT_EQ(taps.size(), 20u);
  const std::vector<double> raw = {lanczos_kernel(0.25), lanczos_kernel(1.25),
                                   lanczos_kernel(2.25)};
  double total = 0;
  for (double w : raw) total += w;
  EXPECT_EQ(taps[0].first, 0);
  ASSERT_EQ(taps[0].weights.size(), raw.size());
  for (std::size_t k = 0; k < raw.size(); ++k)
    EXPECT_NEAR(taps[0].weights[k], raw[k] / total, 1e-6);
  // Inside the picture every window has six taps summing to 1.
  const ResampleTaps& mid = taps[10];  // centre 5.25
  EXPECT_EQ(mid.first, 2);
  EXPECT_EQ(mid.weights.size(), 6u);
  double sum = 0;
  for (float w : mid.weights) sum += w;
  EXPECT_NEAR(sum, 1.0, 1e-6);
  double mid_total = 0;
  for (int j = 2; j < 8; ++j) mid_total += lanczos_kernel(j + 0.5 - 5.25);
  for (int j = 2; j < 8; ++j) {
    EXPECT_NEAR(mid.weights[j - 2], lanczos_kernel(j + 0.5 - 5.25) / mid_total, 1e-6) << j;
  }
}

TEST(LanczosTaps, ShrinkingWidensTheKernel) {
  // Scale 4: the window spans 3 * 4 source pixels on each side.
  std::vector<ResampleTaps> taps = lanczos_taps(400, 0.0, 400.0, 100);
  const ResampleTaps& mid = taps[50];  // centre 202
  EXPECT_EQ(mid.first, 202 - 12);
  EXPECT_EQ(mid.weights.size(), 24u);
  // Samples a quarter apart sum to about 4, so each weight is about L(d / 4) / 4.
  EXPECT_NEAR(mid.weights[11], lanczos_kernel(0.125) / 4, 0.005);
  EXPECT_NEAR(mid.weights[12], mid.weights[11], 1e-6);
  EXPECT_NEAR(mid.weights[0], lanczos_kernel(2.875) / 4, 0.005);
}

TEST(LanczosResample, OneToOneIsTheIdentity) {
  std::mt19937 rng(7);
  for (int channels : {1, 3, 4}) {
    Picture in(37, 23, channels);
    for (auto& p : in.pixels) p = static_cast<std::uint8_t>(rng());
    Picture out = resample(in, 0, 0, 37, 23, 37, 23);
    EXPECT_EQ(out.pixels, in.pixels) << channels;
    // An integer-aligned crop at scale 1 is the crop itself.
    Picture crop = resample(in, 5, 3, 20, 10, 20, 10);
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 20; ++x) {
        for (int c = 0; c < channels; ++c) ASSERT_EQ(crop.at(x, y, c), in.at(x + 5, y + 3, c));
      }
    }
  }
}

TEST(LanczosResample, ConstantPicturesStayConstant) {
  Picture in(960, 600, 4);
  for (std::size_t i = 0; i < in.pixels.size(); ++i)
    in.pixels[i] = std::uint8_t(i % 4 == 3 ? 255 : 40 + 60 * (i % 4));
  struct Case {
    double x, y, w, h;
    int out_w, out_h;
  };
  for (Case c : {Case{0, 29.3233, 960, 541.3534, 266, 150}, Case{0, 0, 960, 600, 100, 1000},
                 Case{100.25, 7.75, 3.5, 2.5, 50, 40}, Case{0, 0, 960, 600, 1, 1}}) {
    Picture out = resample(in, c.x, c.y, c.w, c.h, c.out_w, c.out_h);
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
      ASSERT_EQ(out.pixels[i], in.pixels[i % 4]) << c.out_w << "x" << c.out_h << " at " << i;
    }
  }
}

TEST(LanczosResample, FractionalRegionEdgesAreHonoured) {
  // A ramp of slope 4 along x: symmetric weights reproduce it exactly, so a
  // half-pixel shift of the region moves every value by 2.
  Picture in(64, 4, 1);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 64; ++x) in.at(x, y, 0) = std::uint8_t(4 * x);
  }
  for (double shift : {0.0, 0.5, 0.25}) {
    Picture out = resample(in, 20 + shift, 0, 20, 4, 20, 4);
    for (int x = 0; x < 20; ++x) {
      EXPECT_NEAR(out.at(x, 1, 0), 4 * (20 + shift + x), 0.5 + 1e-9) << shift << " " << x;
    }
  }
  // Shrinking twice: output pixel i covers source 2i .. 2i + 2, centre 2i + 1.
  Picture half = resample(in, 16, 0, 32, 4, 16, 4);
  for (int x = 0; x < 16; ++x)
    EXPECT_NEAR(half.at(x, 2, 0), 4 * (16 + 2 * x + 0.5), 0.5 + 1e-9) << x;
}

// The same two passes (vertical, then horizontal, each rounded to bytes) in
// doubles from the float taps.
Picture reference(const Picture& in, double x, double y, double w, double h, int out_w, int out_h) {
  const std::vector<ResampleTaps> rows = lanczos_taps(in.height, y, h, out_h);
  const std::vector<ResampleTaps> cols = lanczos_taps(in.width, x, w, out_w);
  auto to_byte = [](double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
  Picture& source = const_cast<Picture&>(in);
  Picture between(in.width, out_h, in.channels);
  for (int oy = 0; oy < out_h; ++oy) {
    for (int sx = 0; sx < in.width; ++sx) {
      for (int c = 0; c < in.channels; ++c) {
        double sum = 0;
        for (std::size_t j = 0; j < rows[oy].weights.size(); ++j)
          sum += rows[oy].weights[j] * source.at(sx, rows[oy].first + int(j), c);
        between.at(sx, oy, c) = to_byte(sum);
      }
    }
  }
  Picture out(out_w, out_h, in.channels);
  for (int oy = 0; oy < out_h; ++oy) {
    for (int ox = 0; ox < out_w; ++ox) {
      for (int c = 0; c < in.channels; ++c) {
        double sum = 0;
        for (std::size_t i = 0; i < cols[ox].weights.size(); ++i)
          sum += cols[ox].weights[i] * between.at(cols[ox].first + int(i), oy, c);
        out.at(ox, oy, c) = to_byte(sum);
      }
    }
  }
  return out;
}

TEST(LanczosResample, MatchesAFloatingPointReference) {
  // Random pixels make any mixing of channels, pixels or rows in the vector
  // paths show at once; odd widths put taps at the very end of a line.
  std::mt19937 rng(11);
  struct Case {
    int in_w, in_h;
    double x, y, w, h;
    int out_w, out_h;
  };
  for (int channels : {1, 3, 4}) {
    for (Case c : {Case{960, 600, 0, 29.3233, 960, 541.3534, 266, 150},
                   Case{101, 37, 0.5, 1.25, 99.75, 35, 33, 12}, Case{45, 31, 0, 0, 45, 31, 91, 7},
                   Case{17, 9, 3.3, 0, 10.1, 9, 5, 20}}) {
      SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(c.in_w) + " -> " +
                   std::to_string(c.out_w));
      Picture in(c.in_w, c.in_h, channels);
      for (auto& p : in.pixels) p = static_cast<std::uint8_t>(rng());
      Picture out = resample(in, c.x, c.y, c.w, c.h, c.out_w, c.out_h);
      Picture expected = reference(in, c.x, c.y, c.w, c.h, c.out_w, c.out_h);
      for (std::size_t i = 0; i < out.pixels.size(); ++i) {
        ASSERT_NEAR(out.pixels[i], expected.pixels[i], 2) << "byte " << i;
      }
    }
  }
}

TEST(LanczosResample, ResultsAreClampedToBytes) {
  // A hard edge rings; the overshoot must clamp, not wrap.
  Picture in(20, 1, 1);
  for (int x = 10; x < 20; ++x) in.at(x, 0, 0) = 255;
  Picture out = resample(in, 0, 0, 20, 1, 60, 1);
  for (int x = 0; x < 28; ++x) EXPECT_LE(out.at(x, 0, 0), 20) << x;
  for (int x = 32; x < 60; ++x) EXPECT_GE(out.at(x, 0, 0), 235) << x;
}

}  // namespace
}  // namespace tabfinch
