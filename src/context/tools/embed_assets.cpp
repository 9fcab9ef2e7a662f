// Build-time generator of the embedded asset table. Compresses every file of
// the pages' output folder into a raw brotli stream and writes one C++ source
// that defines the functions of embedded_assets.h. Without an output folder it
// embeds the built-in page, so the app still opens a window.
//
//   embed_assets --out FILE --dist DIR --fallback FILE
//                [--script NAME=FILE]... --blob NAME=FILE --rgba NAME=PNG

#include <brotli/encode.h>
#include <sodium.h>
#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kBrotliQuality = 11;
constexpr int kBrotliWindow = 22;
constexpr int kIconSide = 32;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string compress(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(kBrotliQuality, kBrotliWindow, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string csp_hash(const std::string& script) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

std::string decode_rgba(const std::string& png) {
  spng_ctx* ctx = spng_ctx_new(0);
  if (!ctx) throw std::runtime_error("spng_ctx_new failed");
  std::string out;
  spng_ihdr ihdr{};
  size_t size = 0;
  int rc = spng_set_png_buffer(ctx, png.data(), png.size());
  if (!rc) rc = spng_get_ihdr(ctx, &ihdr);
  if (!rc && (ihdr.width != kIconSide || ihdr.height != kIconSide)) rc = -1;
  if (!rc) rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
  if (!rc) {
    out.resize(size);
    rc = spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGBA8, 0);
  }
  spng_ctx_free(ctx);
  if (rc) throw std::runtime_error("the window icon must be a 32x32 PNG");
  return out;
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(16) const uint8_t " << name << "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 32 == 0) out << "\n";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
  }
  if (bytes.empty()) out << "0";
  out << "};\n";
}

std::string cpp_string(const std::string& text) {
  // A raw string literal cannot carry every text; hex escapes can.
  std::string out = "std::string_view(\"";
  for (unsigned char c : text) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
    // Split the literal so a following hex digit never extends the escape.
    out += "\" \"";
  }
  out += "\", " + std::to_string(text.size()) + ")";
  return out;
}

struct Options {
  std::string out, dist, fallback, blob_name, blob, rgba_name, rgba;
  std::vector<std::pair<std::string, std::string>> scripts;
};

std::pair<std::string, std::string> split_pair(const std::string& arg) {
  auto eq = arg.find('=');
  if (eq == std::string::npos) throw std::runtime_error("expected NAME=FILE, got " + arg);
  return {arg.substr(0, eq), arg.substr(eq + 1)};
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--out") o.out = value;
    else if (key == "--dist") o.dist = value;
    else if (key == "--fallback") o.fallback = value;
    else if (key == "--script") o.scripts.push_back(split_pair(value));
    else if (key == "--blob") std::tie(o.blob_name, o.blob) = split_pair(value);
    else if (key == "--rgba") std::tie(o.rgba_name, o.rgba) = split_pair(value);
    else throw std::runtime_error("unknown option " + key);
  }
  if (o.out.empty() || o.fallback.empty()) throw std::runtime_error("--out and --fallback are required");
  return o;
}

std::map<std::string, std::string> collect_pages(const Options& o) {
  std::map<std::string, std::string> files;  // sorted by key, as the lookup needs
  if (!o.dist.empty() && fs::is_regular_file(fs::path(o.dist) / "index.html")) {
    for (const auto& entry : fs::recursive_directory_iterator(o.dist)) {
      if (!entry.is_regular_file()) continue;
      std::string key = "/" + fs::relative(entry.path(), o.dist).generic_string();
      files[key] = read_file(entry.path());
    }
  } else {
    files["/index.html"] = read_file(o.fallback);
  }
  return files;
}

void generate(const Options& o) {
  auto pages = collect_pages(o);
  std::ostringstream out;
  out << "// Generated by embed_assets; do not edit.\n"
         "#include \"context/embedded_assets.h\"\n\n"
         "namespace merrowin::context {\nnamespace {\n\n";
  size_t index = 0;
  for (const auto& [path, bytes] : pages) write_bytes(out, "kFile" + std::to_string(index++), compress(bytes));
  out << "\nconst EmbeddedFile kFiles[] = {\n";
  index = 0;
  for (const auto& [path, bytes] : pages) {
    std::string name = "kFile" + std::to_string(index++);
    out << "  {" << cpp_string(path) << ", {" << name << ", sizeof " << name << "}},\n";
  }
  out << "};\n\nconst InjectedScript kScripts[] = {\n";
  std::vector<std::string> hashes;
  for (const auto& [name, file] : o.scripts) {
    std::string source = read_file(file);
    hashes.push_back(csp_hash(source));
    out << "  {" << cpp_string(name) << ", " << cpp_string(source) << "},\n";
  }
  if (o.scripts.empty()) out << "  {\"\", \"\"},\n";
  out << "};\n\n";
  write_bytes(out, "kEmblem", read_file(o.blob));
  write_bytes(out, "kWindowIcon", decode_rgba(read_file(o.rgba)));
  out << "\n}  // namespace\n\n"
         "EmbeddedAssetSet embedded_asset_set() {\n  return EmbeddedAssetSet{kFiles, {";
  for (const auto& h : hashes) out << "\"" << h << "\", ";
  out << "}, {}};\n}\n\n"
         "std::span<const InjectedScript> injected_scripts() { return {kScripts, "
      << o.scripts.size()
      << "}; }\n"
         "std::span<const uint8_t> tray_emblem_png() { return kEmblem; }\n"
         "std::span<const uint8_t> default_window_icon_rgba() { return kWindowIcon; }\n\n"
         "}  // namespace merrowin::context\n";

  // Only replace the output when it changed, so an unchanged page build recompiles nothing.
  std::string text = out.str();
  if (fs::exists(o.out) && read_file(o.out) == text) return;
  std::ofstream file(o.out, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) throw std::runtime_error("cannot write " + o.out);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
    generate(parse(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
