/*
 * Turns captured pixels, four bytes each in blue, green, red, unused order, into JPEG or PNG
 * bytes, and any bytes into base64 text. The two encoders return library failures as error Results
 * and copy the finished image into a vector, so no library buffer reaches the caller.
 */
#include "desktop/capture_encode.h"

#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace merrowin::desktop::screen {

Result<std::vector<uint8_t>> encode_jpeg(const platform::PixelView& pixels, double quality) {
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  if (!handle) return fail("{}", tjGetErrorStr2(nullptr));
  // Starting from null with size 0 lets TurboJPEG allocate the output itself, which is why tjFree
  // must release it on both paths.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // Quality is a fraction: 0.8 becomes 80, while 0 is raised to 1, the lowest value the library
  // takes.
  const int q = std::clamp(int(std::lround(quality * 100)), 1, 100);
  if (tjCompress2(handle.get(), pixels.pixels, int(pixels.width), int(pixels.stride), int(pixels.height), TJPF_BGRX,
                  &jpeg, &size, TJSAMP_420, q, 0) != 0) {
    // The message is copied into a string before anything else is done with the library.
    std::string error = tjGetErrorStr2(handle.get());
    tjFree(jpeg);
    return fail("{}", error);
  }
  std::vector<uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  return bytes;
}

Result<std::vector<uint8_t>> encode_png(const platform::PixelView& pixels) {
  std::vector<uint8_t> rgb(size_t(pixels.width) * pixels.height * 3);
  for (uint32_t y = 0; y < pixels.height; ++y) {
    // Source rows are stride bytes apart and may carry padding; the rows of rgb are packed.
    const uint8_t* src = pixels.pixels + y * pixels.stride;
    uint8_t* dst = &rgb[size_t(y) * pixels.width * 3];
    for (uint32_t x = 0; x < pixels.width; ++x) {
      // Red and blue swap places and the fourth byte is dropped, giving the RGB order PNG stores.
      dst[x * 3] = src[x * 4 + 2];
      dst[x * 3 + 1] = src[x * 4 + 1];
      dst[x * 3 + 2] = src[x * 4];
    }
  }
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  if (!ctx) return fail("out of memory");
  // Has to be set before encoding, or there is no internal buffer for spng_get_png_buffer to hand
  // over.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = pixels.width;
  ihdr.height = pixels.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  if (int rc = spng_set_ihdr(ctx.get(), &ihdr)) return fail("{}", spng_strerror(rc));
  if (int rc = spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) {
    return fail("{}", spng_strerror(rc));
  }
  size_t size = 0;
  int rc = 0;
  // Ownership of the buffer passes to the caller here, and it came from malloc, hence free as the
  // deleter.
  std::unique_ptr<uint8_t, void (*)(void*)> png(static_cast<uint8_t*>(spng_get_png_buffer(ctx.get(), &size, &rc)),
                                                free);
  if (!png) return fail("{}", spng_strerror(rc));
  return std::vector<uint8_t>(png.get(), png.get() + size);
}

std::string base64_encode(const uint8_t* data, size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Every started group of three bytes takes four characters, so 4 bytes give 8. Filling with '='
  // up front means the tail code below writes no padding.
  std::string out((size + 2) / 3 * 4, '=');
  char* o = out.data();
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // One leftover byte fills two characters and leaves "==", two fill three and leave "=".
  if (size - i == 1) {
    const uint32_t v = uint32_t(data[i]) << 16;
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

}  // namespace merrowin::desktop::screen
