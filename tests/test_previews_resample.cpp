// Lanczos resampling against analytic cases.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "previews_resample.h"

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
