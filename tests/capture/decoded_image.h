/*
 * Turns a ScreenshotResult back into RGB pixels that a test can read one at a time. decode undoes
 * the base64, picks the decoder by mime type and fills a DecodedImage with tightly packed rows of
 * three bytes per pixel, the layout that at relies on. Bad base64 or a failed image decode throws
 * std::runtime_error.
 */
#pragma once
// Decodes a screenshot the way a page would (base64, then PNG or JPEG) so
// tests can look at its pixels.

#include <spng.h>
#include <turbojpeg.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/records.h"

namespace merrowin::testing {

inline std::vector<uint8_t> base64_decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Keeps text[i + k] below within the string.
  if (text.size() % 4 != 0) throw std::runtime_error("base64 length is not a multiple of 4");
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        ++pad;
        // Padding still shifts in six zero bits, so the data bits end up in the same place: "Zg=="
        // gives 0x660000, of which only the top byte, 'f', is output.
        v <<= 6;
        continue;
      }
      const int d = value(c);
      // A data character after padding is an error, so "Z=g=" throws.
      if (d < 0 || pad) throw std::runtime_error("bad base64");
      v = v << 6 | uint32_t(d);
    }
    out.push_back(uint8_t(v >> 16));
    if (pad < 2) out.push_back(uint8_t(v >> 8));
    if (pad < 1) out.push_back(uint8_t(v));
  }
  return out;
}

struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;

  std::array<int, 3> at(uint32_t x, uint32_t y) const {
    // The coordinates are not checked against the size. Widening to size_t keeps the product from
    // overflowing 32 bits.
    const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

inline DecodedImage decode(const desktop::ScreenshotResult& shot) {
  const std::vector<uint8_t> bytes = base64_decode(shot.data);
  DecodedImage image;
  if (shot.mime_type == "image/png") {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    spng_get_ihdr(ctx, &ihdr);
    size_t size = 0;
    spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size);
    image.rgb.resize(size);
    const int rc = spng_decode_image(ctx, image.rgb.data(), size, SPNG_FMT_RGB8, 0);
    // Freed before the result is checked, so the throw does not leak the context.
    spng_ctx_free(ctx);
    if (rc) throw std::runtime_error("png decode failed");
    image.width = ihdr.width;
    image.height = ihdr.height;
    return image;
  }
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling, &colourspace);
  image.width = uint32_t(width);
  image.height = uint32_t(height);
  image.rgb.resize(size_t(width) * height * 3);
  // The pitch of 0 after the width asks for rows without padding, matching the buffer size above.
  const int rc = tjDecompress2(handle, bytes.data(), bytes.size(), image.rgb.data(), width, 0, height, TJPF_RGB, 0);
  tjDestroy(handle);
  if (rc) throw std::runtime_error("jpeg decode failed");
  return image;
}

}  // namespace merrowin::testing
