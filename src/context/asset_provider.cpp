/*
 * Finds embedded pages by path and decompresses them on each request, keeping no decoded copy.
 * resolve tries up to three candidate paths through get, which looks up the table with find and
 * unpacks the stream with brotli_decode. An absent path and a damaged stream stay distinct all the
 * way: the first lets resolve try the next candidate, the second ends the search with an error.
 */
#include "context/asset_provider.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace merrowin::context {
namespace {

constexpr std::string_view kEntryPage = "/index.html";
// A damaged stream can claim any length; no page file comes near this.
constexpr size_t kMaxDecodedBytes = 256u << 20;

// The array size has to equal the number of entries: a spare slot would hold an empty extension,
// which ends every path, and give an empty type. The leading dot keeps ".js" from claiming
// "a.mjs".
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kMimeTypes = {{
    {".html", "text/html"},          {".js", "text/javascript"},
    {".mjs", "text/javascript"},     {".css", "text/css"},
    {".json", "application/json"},   {".png", "image/png"},
    {".jpg", "image/jpeg"},          {".jpeg", "image/jpeg"},
    {".svg", "image/svg+xml"},       {".ico", "image/x-icon"},
    {".webp", "image/webp"},         {".gif", "image/gif"},
    {".wasm", "application/wasm"},   {".woff2", "font/woff2"},
    {".woff", "font/woff"},          {".ttf", "font/ttf"},
    {".mp3", "audio/mpeg"},          {".wav", "audio/wav"},
    {".txt", "text/plain"},          {".riv", "application/octet-stream"},
}};

}  // namespace

// The comparison is case-sensitive, so "/LOGO.PNG" gets the fallback type.
std::string_view mime_type_for(std::string_view path) {
  for (const auto& [ext, type] : kMimeTypes)
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  return "application/octet-stream";
}

Result<std::string> brotli_decode(std::span<const uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return fail("brotli decoder unavailable");
  std::string out;
  size_t available_in = stream.size();
  const uint8_t* next_in = stream.data();
  std::array<uint8_t, 64 * 1024> chunk;
  // Each round yields up to 64 KiB; when the decoder merely needs more output room, none of the
  // checks below returns and the loop continues.
  for (;;) {
    size_t available_out = chunk.size();
    uint8_t* next_out = chunk.data();
    auto rc = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
                                            nullptr);
    // Appended before rc is examined, because the last bytes arrive together with the success
    // code.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    if (out.size() > kMaxDecodedBytes) return fail("decoded asset too large");
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return fail("trailing bytes after the compressed stream");
      return out;
    }
    // The whole stream was handed over at the start, so a request for more input means it is cut
    // short; an empty stream ends here too.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("truncated compressed stream");
    if (rc == BROTLI_DECODER_RESULT_ERROR)
      return fail("corrupt compressed stream: {}",
                  BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

const EmbeddedFile* AssetProvider::find(std::string_view path) const {
  auto it = std::lower_bound(set_.files.begin(), set_.files.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  // lower_bound gives the first path not less than the one sought, which may be a neighbour, hence
  // the equality test.
  if (it == set_.files.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<Result<std::string>> AssetProvider::get(std::string_view path) const {
  const EmbeddedFile* file = find(path);
  if (!file) return std::nullopt;
  auto bytes = brotli_decode(file->brotli);
  if (!bytes) return Result<std::string>(fail("asset {}: {}", path, bytes.error()));
  return bytes;
}

Result<Asset> AssetProvider::resolve(std::string_view path) const {
  std::string html_twin = std::string(path) + ".html";
  // "/settings" is tried as "/settings", "/settings.html" and "/index.html". Any unknown path
  // therefore ends at the entry page, and "not found" is reached only when that page is absent as
  // well. The type follows the candidate served, not the path requested.
  for (std::string_view candidate : {path, std::string_view(html_twin), kEntryPage}) {
    auto found = get(candidate);
    if (!found) continue;
    if (!found->ok()) return std::move(*found).take_error();
    return Asset{std::string(candidate), std::move(found->value()), std::string(mime_type_for(candidate))};
  }
  return fail("asset {} not found", path);
}

// The views point into the embedded table and follow its sorted order.
std::vector<std::string_view> AssetProvider::paths() const {
  std::vector<std::string_view> out;
  for (const auto& f : set_.files) out.push_back(f.path);
  return out;
}

}  // namespace merrowin::context
