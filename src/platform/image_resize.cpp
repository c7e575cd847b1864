// Lanczos resampling of RGBA images, done on premultiplied colour so that transparent pixels do
// not bleed their colour into the edges.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "platform/tray.h"

namespace platform {

namespace {

constexpr double kLobes = 3.0;

// The kernel sinc(x) * sinc(x / 3) written as one fraction. Zero is answered first because the
// fraction would be 0 / 0 there.
double lanczos(double x) {
  if (x == 0.0) return 1.0;
  if (x <= -kLobes || x >= kLobes) return 0.0;
  const double px = std::numbers::pi * x;
  return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// One pass along one axis: `count` lines of `in_size` samples (4 channels) to `out_size`.
std::vector<double> resample_axis(const std::vector<double>& in, int in_size, int out_size,
                                  int count, bool along_rows) {
  std::vector<double> out(static_cast<std::size_t>(out_size) * count * 4, 0.0);
  const double scale = static_cast<double>(in_size) / out_size;
  // Shrinking widens the kernel so that each source sample still counts; enlarging keeps it at its
  // own width. From 64 to 16 samples the scale is 4 and the support 12, so output 0 has its centre
  // at 2 and reads inputs 0 to 14.
  const double filter_scale = std::max(scale, 1.0);
  const double support = kLobes * filter_scale;
  for (int o = 0; o < out_size; ++o) {
    const double center = (o + 0.5) * scale;
    const int first = std::max(0, static_cast<int>(std::floor(center - support)));
    const int last = std::min(in_size - 1, static_cast<int>(std::ceil(center + support)));
    std::vector<double> weights;
    double total = 0.0;
    for (int i = first; i <= last; ++i) {
      const double w = lanczos((i + 0.5 - center) / filter_scale);
      weights.push_back(w);
      total += w;
    }
    // Dividing by the sum of the weights keeps the brightness even at the borders, where part of
    // the kernel is cut off.
    if (total == 0.0) total = 1.0;
    for (int line = 0; line < count; ++line) {
      double sums[4] = {0, 0, 0, 0};
      for (int i = first; i <= last; ++i) {
        // Along rows the samples of a line are neighbours; along columns they lie `count` pixels
        // apart, `count` being the row width then.
        const std::size_t at = along_rows ? (static_cast<std::size_t>(line) * in_size + i) * 4
                                          : (static_cast<std::size_t>(i) * count + line) * 4;
        const double w = weights[static_cast<std::size_t>(i - first)];
        for (int c = 0; c < 4; ++c) sums[c] += in[at + c] * w;
      }
      const std::size_t to = along_rows ? (static_cast<std::size_t>(line) * out_size + o) * 4
                                        : (static_cast<std::size_t>(o) * count + line) * 4;
      for (int c = 0; c < 4; ++c) out[to + c] = sums[c] / total;
    }
  }
  return out;
}

}  // namespace

// Rows are resampled first, so the second pass works on lines of the new width. Values stay
// doubles between the passes and are rounded just once, at the end.
RgbaImage resize_lanczos(const RgbaImage& image, int width, int height) {
  if (image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    throw std::runtime_error("resize: not a valid image");
  }
  std::vector<double> premultiplied(image.pixels.size());
  for (std::size_t p = 0; p < image.pixels.size(); p += 4) {
    const double alpha = image.pixels[p + 3] / 255.0;
    for (int c = 0; c < 3; ++c) premultiplied[p + c] = image.pixels[p + c] * alpha;
    premultiplied[p + 3] = image.pixels[p + 3];
  }
  const auto wide = resample_axis(premultiplied, image.width, width, image.height, true);
  const auto done = resample_axis(wide, image.height, height, width, false);
  RgbaImage out{width, height, std::vector<std::uint8_t>(done.size())};
  // The kernel has negative parts, so sums can fall below 0 or rise above 255.
  const auto clamp = [](double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
  };
  for (std::size_t p = 0; p < done.size(); p += 4) {
    const double alpha = std::clamp(done[p + 3], 0.0, 255.0);
    for (int c = 0; c < 3; ++c) {
      // Undoes the premultiplying: red 200 at alpha 128 was stored as about 100.4, and 100.4 * 255
      // / 128 gives 200 again. Zero alpha has no colour to recover and would divide by zero.
      out.pixels[p + c] = alpha > 0.0 ? clamp(done[p + c] * 255.0 / alpha) : 0;
    }
    out.pixels[p + 3] = clamp(alpha);
  }
  return out;
}

}  // namespace platform
