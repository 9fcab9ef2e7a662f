// The signature check against Debian's `minisign -V`: signatures made by
// minisign, then mutated in every part of the file and the data; both
// verifiers must agree on every case.

#include <fcntl.h>
#include <fmt/ranges.h>
#include <glib.h>

#include <atomic>
#include <random>
#include <thread>

#include "framework/plugins/updater/minisign_verify.h"
#include "minisign_tools.h"
#include "plugin_harness.h"

namespace merrowin::framework::plugins {
namespace {

using testing::run_quietly;
using testing::slurp;
using testing::spit;
using updater::parse_public_key;
using updater::verify_signature;

// Lowering either constant until the product falls below 10,000 fails the size check at the end of
// the test.
constexpr int kCasesPerSignature = 420;
constexpr int kSignatures = 24;  // 24 x 420 = 10,080 cases

struct Case {
  std::string data, signature, key_line, kind;
};

// GLib hands back a newly allocated, padded string, so it is copied and then freed. The 74-byte
// blob becomes 100 characters ending in one "=", the 64-byte global signature 88 characters ending
// in two.
std::string encode(const std::string& bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = text;
  g_free(text);
  return out;
}

// A final newline yields no extra empty line, so text that ends in a newline comes back unchanged
// from join_lines. A carriage return stays part of its line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Cases come from one seeded generator, and each draw moves it on. Adding, removing or reordering
// a draw therefore changes all the cases after it.
class Mutator {
 public:
  explicit Mutator(unsigned seed) : random_(seed) {}

  // Gives 0 to below - 1, so `below` must be at least 1.
  int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }
  // The mask is 1 to 255 and never 0, so the result always differs from the input: 0x41 with mask
  // 1 gives 0x40.
  char flip(char c) { return static_cast<char>(c ^ (1 + pick(255))); }

  Case mutate(const std::string& data, const std::string& signature, const std::string& key_line,
              const std::string& other_key_line) {
    auto lines = lines_of(signature);
    Case c{data, signature, key_line, ""};
    // The blob holds 2 algorithm bytes, 8 key id bytes and 64 signature bytes. The offsets in the
    // cases below follow from this layout.
    auto blob = *updater::decode_minisign_base64(lines[1], 74);
    auto global = *updater::decode_minisign_base64(lines[3], 64);
    switch (pick(14)) {
      case 0:
        c.kind = "unchanged";
        break;
      case 1:
        c.kind = "data byte";
        // Data of length 0 does occur, and pick(0) would have no valid range, so an empty input
        // gains a byte instead.
        if (c.data.empty())
          c.data = "x";
        else
          c.data[pick(int(c.data.size()))] = flip(c.data[pick(int(c.data.size()))]);
        break;
      case 2:
        c.kind = "data appended";
        c.data += static_cast<char>(pick(256));
        break;
      case 3: {
        c.kind = "signature byte";
        // Reaches offsets 10 to 73, the signature proper, and leaves the algorithm and key id
        // alone.
        int at = 10 + pick(64);
        blob[at] = flip(blob[at]);
        lines[1] = encode(blob);
        c.signature = join_lines(lines);
        break;
      }
      case 4: {
        c.kind = "key id byte";
        int at = 2 + pick(8);
        blob[at] = flip(blob[at]);
        lines[1] = encode(blob);
        c.signature = join_lines(lines);
        break;
      }
      case 5: {
        c.kind = "algorithm";
        const char* algorithms[] = {"Ed", "ED", "EX", "ed", "eD", "\0\0"};
        // The explicit length of 2 keeps the two NUL bytes, which a plain C string would drop.
        // "Ed" and "ED" are the real legacy and prehashed marks, so a draw may keep the mark or
        // switch the mode.
        blob.replace(0, 2, std::string(algorithms[pick(6)], 2));
        lines[1] = encode(blob);
        c.signature = join_lines(lines);
        break;
      }
      case 6: {
        c.kind = "trusted comment byte";
        // "trusted comment: " is 17 characters long, so the prefix survives and only the signed
        // text after it changes. The new byte may be a newline, which splits the line.
        int at = 17 + pick(int(lines[2].size()) - 17);
        lines[2][at] = flip(lines[2][at]);
        c.signature = join_lines(lines);
        break;
      }
      case 7: {
        c.kind = "global signature byte";
        int at = pick(64);
        global[at] = flip(global[at]);
        lines[3] = encode(global);
        c.signature = join_lines(lines);
        break;
      }
      case 8: {
        c.kind = "truncated base64";
        int line = pick(2) == 0 ? 1 : 3;
        // Removes 1 to 6 characters, so the padding goes first and then real digits.
        lines[line].resize(lines[line].size() - 1 - pick(6));
        c.signature = join_lines(lines);
        break;
      }
      case 9: {
        c.kind = "raw byte of the signature file";
        int at = pick(int(c.signature.size()));
        c.signature[at] = flip(c.signature[at]);
        break;
      }
      case 10: {
        c.kind = "untrusted comment byte";
        int at = pick(int(lines[0].size()));
        lines[0][at] = flip(lines[0][at]);
        c.signature = join_lines(lines);
        break;
      }
      case 11:
        c.kind = "signature file cut short";
        // The new length is at most one less than the old and may be 0, an empty signature file.
        c.signature.resize(pick(int(c.signature.size())));
        break;
      case 12:
        c.kind = "other key";
        c.key_line = other_key_line;
        break;
      case 13: {
        // Trailing bits of the last base64 digit before the padding, and line endings.
        c.kind = "base64 and line-ending variants";
        int line = pick(2) == 0 ? 1 : 3;
        auto& text = lines[line];
        auto last = text.find('=');
        // XOR with 1 to 3 touches only the two lowest bits of the last digit, which carry no data
        // before padding: "A" may become "B", "C" or "D" while the decoded bytes stay equal. This
        // shows whether both decoders treat such bits alike.
        if (last != std::string::npos && last > 0 && pick(2) == 0) {
          static const std::string alphabet =
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
          text[last - 1] = alphabet[(alphabet.find(text[last - 1]) ^ (1 + pick(3))) & 63];
        } else {
          text += pick(2) == 0 ? "\r" : "=";
        }
        c.signature = join_lines(lines);
        break;
      }
    }
    return c;
  }

 private:
  std::mt19937 random_;
};

TEST(MinisignDifferential, AgreesWithMinisignOnEveryCase) {
  testing::TempFolder tmp;
  auto key = testing::make_key_pair(tmp.path(), "release");
  auto other = testing::make_key_pair(tmp.path(), "other");
  ASSERT_FALSE(key.key_line.empty());

  // Signatures made by minisign: prehashed and legacy, with assorted data and comments.
  std::vector<std::pair<std::string, std::string>> signed_files;  // data, .minisig text
  // The fixed seed repeats the data, but the key pairs are new on each run, so the signatures
  // differ between runs.
  std::mt19937 random(2024);
  for (int i = 0; i < kSignatures; ++i) {
    std::string data(std::uniform_int_distribution<int>(0, 3000)(random), '\0');
    for (auto& byte : data) byte = static_cast<char>(random());
    std::string data_path = tmp.path() + "/data-" + std::to_string(i);
    spit(data_path, data);
    std::string comment =
        fmt::format("timestamp:{}\tfile:pkg-{}.tar.gz\tversion:1.{}.0", 1700000000 + i, i, i);
    std::vector<std::string> args = {"minisign", "-S",      "-s", key.secret_file,
                                     "-m",       data_path, "-t", comment};
    // Holds for i = 2, 5 and so on up to 23, giving 8 legacy signatures and 16 prehashed ones.
    if (i % 3 == 2) args.push_back("-l");  // legacy, unhashed
    ASSERT_EQ(run_quietly(args), 0);
    signed_files.emplace_back(data, slurp(data_path + ".minisig"));
  }

  // Built in full on one thread, so the order of draws does not depend on the worker count and the
  // workers only read the list.
  std::vector<Case> cases;
  Mutator mutator(99);
  for (const auto& [data, signature] : signed_files) {
    for (int i = 0; i < kCasesPerSignature; ++i) {
      cases.push_back(mutator.mutate(data, signature, key.key_line, other.key_line));
    }
  }

  std::atomic<size_t> next{0};
  std::atomic<int> agreed{0}, accepted{0};
  std::mutex report_mutex;
  std::vector<std::string> disagreements;
  // hardware_concurrency may answer 0 when the count is unknown.
  unsigned workers = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    // The worker number is copied because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before those variables go away.
    threads.emplace_back([&, w] {
      std::string data_path = tmp.path() + "/case-data-" + std::to_string(w);
      std::string signature_path = tmp.path() + "/case-sig-" + std::to_string(w);
      // The atomic increment hands each index to one worker. Every worker stops at its first index
      // past the end.
      for (size_t i; (i = next++) < cases.size();) {
        const Case& c = cases[i];
        spit(data_path, c.data);
        spit(signature_path, c.signature);
        bool tool = run_quietly({"minisign", "-V", "-q", "-P", c.key_line, "-m", data_path, "-x",
                                 signature_path}) == 0;
        auto public_key = parse_public_key(c.key_line);
        // A key that does not parse counts as a refusal, and value() is reached only after ok().
        bool ours =
            public_key.ok() && verify_signature(c.data, c.signature, public_key.value()).ok();
        if (tool == ours) {
          agreed++;
          if (ours) accepted++;
        } else {
          std::lock_guard lock(report_mutex);
          gchar* shown = g_strescape(c.signature.c_str(), nullptr);
          disagreements.push_back(
              fmt::format("case {} ({}): minisign {}, ours {}; signature \"{}\"", i, c.kind, tool,
                          ours, shown));
          g_free(shown);
        }
      }
    });
  }
  // After the joins, the counters and the list can be read without the lock.
  for (auto& t : threads) t.join();

  std::printf("minisign differential: %zu cases, %d agreed, %d accepted by both\n", cases.size(),
              agreed.load(), accepted.load());
  EXPECT_GE(cases.size(), 10000u);
  // Two verifiers that refused everything would also agree, so at least one acceptance is
  // required.
  EXPECT_GT(accepted.load(), 0);
  EXPECT_TRUE(disagreements.empty())
      << disagreements.size()
      << " disagreements, first: " << fmt::format("{}", fmt::join(disagreements, "\n"));
}

}  // namespace
}  // namespace merrowin::framework::plugins
