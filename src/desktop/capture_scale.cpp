#include "desktop/capture_scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Hot loops over whole frames: worth the extra vectorisation of -O3.
#pragma GCC optimize("O3")

namespace merrowin::desktop::screen {
namespace {

// Weights are 8-bit fixed point summing to 256 per output pixel, so a
// weighted sum of bytes fits 16 bits; each pass rounds back to bytes.
constexpr int kWeightOne = 256;
constexpr uint16_t kHalfWeight = kWeightOne / 2;  // rounds a shift by 8

typedef uint8_t U8x4 __attribute__((vector_size(4)));
typedef uint16_t U16x4 __attribute__((vector_size(8)));

struct Taps {
  std::vector<uint32_t> first;   // first source index per output index
  std::vector<uint32_t> offset;  // where its weights start in weights
  std::vector<uint16_t> count;
  std::vector<uint16_t> weights;
};

Taps box_taps(uint32_t source, uint32_t target) {
  Taps taps;
  taps.first.reserve(target);
  taps.offset.reserve(target);
  taps.count.reserve(target);
  const double scale = double(source) / double(target);
  for (uint32_t i = 0; i < target; ++i) {
    const double start = i * scale;
    const double end = std::min((i + 1) * scale, double(source));
    uint32_t j0 = uint32_t(std::floor(start));
    uint32_t j1 = std::min(uint32_t(std::ceil(end)), source);
    if (j1 <= j0) j1 = j0 + 1;
    std::vector<int> w;
    for (uint32_t j = j0; j < j1; ++j) {
      const double cover = std::min(end, double(j + 1)) - std::max(start, double(j));
      w.push_back(int(std::lround(cover / scale * kWeightOne)));
    }
    // Rounding may leave the sum off by a little: the largest weight takes it up.
    int sum = 0;
    for (int v : w) sum += v;
    *std::max_element(w.begin(), w.end()) += kWeightOne - sum;
    while (w.size() > 1 && w.back() == 0) w.pop_back(), --j1;
    while (w.size() > 1 && w.front() == 0) w.erase(w.begin()), ++j0;
    taps.first.push_back(j0);
    taps.offset.push_back(uint32_t(taps.weights.size()));
    taps.count.push_back(uint16_t(w.size()));
    for (int v : w) taps.weights.push_back(uint16_t(v));
  }
  return taps;
}

}  // namespace

// Built twice; machines with AVX2 (most) take the wider build at load time.
__attribute__((target_clones("avx2", "default")))
platform::PixelView scale_pixels(const platform::PixelView& source, uint32_t width, uint32_t height,
                                 std::vector<uint8_t>& out) {
  const Taps rows = box_taps(source.height, height);
  const Taps cols = box_taps(source.width, width);
  const size_t row_values = size_t(source.width) * 4;
  std::vector<uint16_t> row_sum(row_values);
  std::vector<uint8_t> row(row_values);
  out.resize(size_t(width) * height * 4);

  for (uint32_t y = 0; y < height; ++y) {
    // Rows first: whole rows of bytes, which the compiler vectorises.
    const uint16_t* w = &rows.weights[rows.offset[y]];
    const uint8_t* src = source.pixels + size_t(rows.first[y]) * source.stride;
    uint16_t* acc = row_sum.data();
    {
      const uint16_t weight = w[0];
      for (size_t i = 0; i < row_values; ++i) acc[i] = uint16_t(src[i] * weight);
    }
    for (uint16_t k = 1; k < rows.count[y]; ++k) {
      const uint16_t weight = w[k];
      const uint8_t* line = src + k * source.stride;
      for (size_t i = 0; i < row_values; ++i) acc[i] = uint16_t(acc[i] + line[i] * weight);
    }
    // Back to bytes, so the pass across the row fits 16-bit lanes.
    for (size_t i = 0; i < row_values; ++i) row[i] = uint8_t((acc[i] + kHalfWeight) >> 8);
    // Then across the row, one pixel's four channels at a time.
    uint8_t* dst = out.data() + size_t(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      const uint16_t* cw = &cols.weights[cols.offset[x]];
      const uint8_t* px = row.data() + size_t(cols.first[x]) * 4;
      U16x4 sum = {kHalfWeight, kHalfWeight, kHalfWeight, kHalfWeight};
      for (uint16_t k = 0; k < cols.count[x]; ++k) {
        U8x4 pixel;
        std::memcpy(&pixel, px + k * 4, sizeof pixel);
        sum += __builtin_convertvector(pixel, U16x4) * cw[k];
      }
      const U8x4 bytes = __builtin_convertvector(sum >> 8, U8x4);
      std::memcpy(dst + x * 4, &bytes, 4);
    }
  }
  return platform::PixelView{out.data(), width, height, size_t(width) * 4};
}

}  // namespace merrowin::desktop::screen
