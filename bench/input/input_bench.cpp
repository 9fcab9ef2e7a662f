// Typing speed and click latency into the fixture window, side by side with
// xdotool in the same run, and the cursor stream's interval and CPU cost.
// Each figure is the time from the start of the call (or of the xdotool
// process) until the fixture has reported everything it should receive.

#include <sys/resource.h>

#include <algorithm>
#include <string_view>
#include <atomic>
#include <mutex>
#include <numeric>
#include <thread>

#include <fmt/format.h>

#include "desktop/cursor.h"
#include "desktop/keyboard.h"
#include "desktop/mouse.h"
#include "desktop/windows.h"
#include "fixtures/input_fixture_client.h"

namespace {

using namespace merrowin;
using merrowin::testing::ChildProcess;
using merrowin::testing::encode_utf8;
using merrowin::testing::fields;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Serves both as the filter that finds the fixture's window and as the target application for
// typing.
constexpr char kFixtureApp[] = "merrowin-input-fixture";
// --quick: a few of each, only to show that every part still works.
int runs = 5;
// Twenty clicks fill a grid of five columns and four rows, see click_rows.
int clicks = 20;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so the caller's order survives the sort. With an even count it picks the upper of
// the two middle values: 1, 2, 3, 4 gives 3. An empty list gives -1.
double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  // Picks a measured value by rank, rounded down, without interpolating: of 200 values, p = 0.99
  // gives 0.99 * 199 = 197.01, so index 197.
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// Reads key reports until `count` characters came or nothing more arrives.
std::string receive_text(ChildProcess& fixture, size_t count) {
  std::string text;
  size_t received = 0;
  while (received < count) {
    auto line = fixture.next_line(2s);
    // Two seconds of silence end the reading, so lost characters lead to a short text and an
    // inexact result instead of a hang.
    if (!line) break;
    auto f = fields(*line);
    if (f["event"] != "key") continue;
    // The fixture reports the code point in hexadecimal: "e9" becomes U+00E9 and is appended as
    // two bytes of UTF-8.
    auto ch = static_cast<char32_t>(std::stoul(f["char"], nullptr, 16));
    // A key report with character 0 adds no text, so it must not count towards `count` either.
    if (ch == 0) continue;
    text += encode_utf8(ch);
    ++received;
  }
  return text;
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx). "é" is C3 A9: C3 counts,
// while A9 & 0xC0 is 0x80 and doesn't. The text must be valid UTF-8.
size_t characters(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// One timed attempt: the milliseconds until the last character was read, and whether the text
// received equals the text sent.
struct Typed {
  double ms;
  bool exact;
};

Typed type_with_merrowin(ChildProcess& fixture, const std::string& text) {
  auto start = Clock::now();
  auto typed = desktop::keyboard::type_text_blocking(text, std::string(kFixtureApp));
  // A failure doesn't end the run. It is printed, and the comparison of the texts below still
  // decides whether the attempt was exact.
  if (!typed.ok()) fmt::print(stderr, "type failed: {}\n", typed.error());
  auto got = receive_text(fixture, characters(text));
  return {ms_since(start), got == text};
}

Typed type_with_xdotool(ChildProcess& fixture, const std::string& text, const char* delay) {
  auto start = Clock::now();
  // The "--" ends the options, so a text that starts with a dash would still be typed.
  ChildProcess tool({"/usr/bin/xdotool", "type", "--delay", delay, "--", text});
  auto got = receive_text(fixture, characters(text));
  // Read before wait_exit, so the time xdotool takes to finish after the last character isn't
  // counted.
  double ms = ms_since(start);
  tool.wait_exit(10s);
  return {ms, got == text};
}

// The three ways of typing take turns within each round, so a change in the machine's load during
// the run touches them all alike.
void typing_row(ChildProcess& fixture, const char* name, const std::string& text) {
  std::vector<double> ours, tool0, tool12;
  int ours_exact = 0, tool0_exact = 0, tool12_exact = 0;
  for (int i = 0; i < runs; ++i) {
    auto a = type_with_merrowin(fixture, text);
    ours.push_back(a.ms);
    ours_exact += a.exact;
    auto b = type_with_xdotool(fixture, text, "0");
    tool0.push_back(b.ms);
    tool0_exact += b.exact;
    auto c = type_with_xdotool(fixture, text, "12");
    tool12.push_back(c.ms);
    tool12_exact += c.exact;
    // Throws away reports that come late, which would otherwise be read as the start of the next
    // round's text.
    fixture.drain(100ms);
  }
  size_t n = characters(text);
  // Characters per second: 1000 characters in 250 ms give 4000.
  auto rate = [&](double ms) { return static_cast<double>(n) / ms * 1000.0; };
  fmt::print("{:<28} {:>5} chars | merrowin {:8.1f} ms {:8.0f} ch/s exact {}/{} | xdotool --delay 0 {:8.1f} ms "
             "{:8.0f} ch/s exact {}/{} | xdotool (12 ms) {:8.1f} ms exact {}/{}\n",
             name, n, median(ours), rate(median(ours)), ours_exact, runs, median(tool0), rate(median(tool0)),
             tool0_exact, runs, median(tool12), tool12_exact, runs);
}

// Skips other events and returns -1 once two seconds pass without a line. Each line that arrives
// starts a new wait of two seconds.
double wait_press(ChildProcess& fixture, Clock::time_point start) {
  while (auto line = fixture.next_line(2s)) {
    if (fields(*line)["event"] == "press") return ms_since(start);
  }
  return -1;
}

void click_rows(ChildProcess& fixture, double x, double y) {
  std::vector<double> ours, tool;
  for (int i = 0; i < clicks; ++i) {
    // Five columns, 30 pixels apart both ways: click 7 lands at x + 60, y + 30. A new spot each
    // time means the pointer has to move for each click.
    double px = x + (i % 5) * 30, py = y + (i / 5) * 30;
    // Empties the queue first, so that a press left over from the previous click can't be taken
    // for this one.
    fixture.drain(150ms);
    auto start = Clock::now();
    // The click runs on a thread of its own so that the press is read as soon as it is reported,
    // not only once the blocking call has returned. The join below also keeps px and py alive for
    // the lambda.
    std::thread click([&] { (void)desktop::mouse::mouse_click_blocking(px, py, std::nullopt, 1u, std::nullopt); });
    ours.push_back(wait_press(fixture, start));
    click.join();
    fixture.drain(150ms);
    start = Clock::now();
    ChildProcess xdotool({"/usr/bin/xdotool", "mousemove", fmt::format("{}", px + 10), fmt::format("{}", py + 10),
                          "click", "1"});
    tool.push_back(wait_press(fixture, start));
    xdotool.wait_exit(5s);
  }
  fmt::print("click latency (call to press)   merrowin p50 {:6.1f} ms (80 ms of it are the two deliberate "
             "40 ms settles) | xdotool mousemove+click p50 {:6.1f} ms\n",
             median(ours), median(tool));
}

// Stands in for the application and notes when each cursor event arrives. Only emit_latest does
// anything; `mutex` guards both `recording` and `times`, which stream_row touches from the main
// thread.
class TimingAppHandle final : public AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  void emit_latest(std::string_view, std::string) override {
    std::lock_guard lock(mutex);
    if (recording) times.push_back(Clock::now());
  }
  void post_to_ui(std::function<void()>) override {}
  std::optional<NativeWindow> find_window(std::string_view) override { return std::nullopt; }
  std::mutex mutex;
  bool recording = false;
  std::vector<Clock::time_point> times;
};

// User and system time of the whole process, all threads included, so the difference of two
// readings covers whatever else runs here in between.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void stream_row() {
  auto app = std::make_shared<TimingAppHandle>();
  (void)desktop::cursor::desk_start_cursor_stream(app);
  // The stream runs for 200 ms before recording starts, which keeps its start-up out of the
  // intervals and the CPU figure.
  std::this_thread::sleep_for(200ms);
  double cpu_start = cpu_seconds();
  auto wall_start = Clock::now();
  {
    std::lock_guard lock(app->mutex);
    app->recording = true;
  }
  std::this_thread::sleep_for(5s);
  // Held until the function returns, so no event can be appended while `times` is being read.
  // Clearing `recording` keeps later events out as well.
  std::lock_guard lock(app->mutex);
  app->recording = false;
  double cpu = cpu_seconds() - cpu_start;
  double wall = ms_since(wall_start) / 1000.0;
  std::vector<double> intervals;
  // Differences between neighbours, so n events give n - 1 intervals.
  for (size_t i = 1; i < app->times.size(); ++i) {
    intervals.push_back(std::chrono::duration<double, std::milli>(app->times[i] - app->times[i - 1]).count());
  }
  // The CPU share is CPU time over wall time: 0.05 s in 5 s is 1 % of one core.
  fmt::print("cursor stream                   {} events in {:.1f} s | interval p50 {:.2f} ms p99 {:.2f} ms max {:.2f} "
             "ms | CPU {:.2f} % of one core\n",
             app->times.size(), wall, percentile(intervals, 0.5), percentile(intervals, 0.99),
             *std::max_element(intervals.begin(), intervals.end()), cpu / wall * 100.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--quick") {
    runs = 1;
    clicks = 2;
  }
  ChildProcess fixture({INPUT_FIXTURE_PATH, "--title", "Bench-Input", "--x", "100", "--y", "100"});
  auto ready = fixture.wait_for("ready");
  if (!ready) {
    fmt::print(stderr, "the fixture did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(300ms);
  auto windows = desktop::windows::list_windows_blocking(std::string(kFixtureApp));
  if (!windows.ok() || windows.value().empty()) {
    fmt::print(stderr, "the fixture window is not listed\n");
    return 1;
  }
  // A reference into `windows`, which therefore has to stay alive as long as `w` is used.
  const auto& w = windows.value().front();

  std::string ascii;
  const std::string sample = "The quick brown fox jumps over the lazy dog; 0123456789 (ABC) {x} [y] <z> ~!@#$%^&*_+ ";
  while (ascii.size() < 1000) ascii += sample;
  // The loop overshoots, and this cuts the text to exactly 1000. The sample is plain ASCII, so the
  // cut can't split a character.
  ascii.resize(1000);
  std::string foreign;
  // Nine characters ten times over, 90 in all. The byte length is larger, which is why the rate is
  // worked out from characters().
  for (int i = 0; i < 10; ++i) foreign += "ł€😀ü ñ漢字 ";

  // Clicks first: after xdotool has typed characters outside the layout with
  // no delay, the fixture stops seeing button events for the rest of the run.
  click_rows(fixture, w.x + 60, w.y + 60);
  stream_row();
  typing_row(fixture, "ASCII text", ascii);
  typing_row(fixture, "outside the layout (ł€😀ü…)", foreign);
  return 0;
}
