// Reading a whole native tree (the fields of every `UIElement`) from a
// fixture of more than a thousand elements and from gtk3-widget-factory, side
// by side with a Python walk over libatspi of the same fields and limits, in
// one run. Python's figure excludes its interpreter start-up.

#include <algorithm>
#include <string_view>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "desktop/accessibility.h"
#include "fixtures/input_fixture_client.h"

namespace {

using namespace merrowin;
using merrowin::testing::ChildProcess;
using Clock = std::chrono::steady_clock;

// --quick: one run each, only to show that every part still works.
int runs = 5;
constexpr uint32_t kDepth = 20;
constexpr size_t kNodeBudget = 4000;
// Debian's interpreter, which has the GObject bindings of libatspi.
constexpr char kPython[] = "/usr/bin/python3";

size_t count_nodes(const std::vector<desktop::UIElement>& nodes) {
  size_t total = 0;
  for (const auto& node : nodes) total += 1 + count_nodes(node.children);
  return total;
}

struct Figures {
  size_t nodes = 0;
  double median_ms = 0;
};

std::optional<Figures> ours(int32_t pid) {
  std::vector<double> times;
  Figures figures;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    auto tree = desktop::accessibility::native_tree(pid, kDepth);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!tree) return std::nullopt;
    figures.nodes = count_nodes(tree.value());
  }
  std::sort(times.begin(), times.end());
  figures.median_ms = times[times.size() / 2];
  return figures;
}

std::optional<Figures> python(int32_t pid) {
  ChildProcess walk({kPython, PYTHON_WALK_PATH, std::to_string(pid), std::to_string(kDepth), std::to_string(runs)});
  auto line = walk.next_line(std::chrono::seconds(120));
  if (!line) return std::nullopt;
  Figures figures;
  if (std::sscanf(line->c_str(), "%zu %lf", &figures.nodes, &figures.median_ms) != 2) return std::nullopt;
  return figures;
}

// Waits until the application's tree is readable and stops growing.
bool settle(int32_t pid) {
  size_t last = 0;
  for (int i = 0; i < 100; ++i) {
    auto tree = desktop::accessibility::native_tree(pid, kDepth);
    size_t nodes = tree ? count_nodes(tree.value()) : 0;
    if (nodes > 10 && nodes == last) return true;
    last = nodes;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

bool compare(const std::string& label, int32_t pid) {
  if (!settle(pid)) {
    fmt::print("{:<28} tree not readable\n", label);
    return false;
  }
  auto native = ours(pid);
  auto walk = python(pid);
  if (!native || !walk) {
    fmt::print("{:<28} failed ({})\n", label, native ? "python walk" : "native tree");
    return false;
  }
  std::string cut = native->nodes >= kNodeBudget ? " (cut at the node budget)" : "";
  fmt::print("{:<28} {:>6} nodes{}  ours {:>8.1f} ms ({:.3f} ms/node)  python {:>8.1f} ms ({} nodes, {:.3f} ms/node)  "
             "ratio {:.3f}\n",
             label, native->nodes, cut, native->median_ms, native->median_ms / native->nodes, walk->median_ms,
             walk->nodes, walk->median_ms / std::max<size_t>(walk->nodes, 1), native->median_ms / walk->median_ms);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--quick") runs = 1;
  fmt::print("native tree, depth {}, median of {} runs\n", kDepth, runs);
  bool ok = true;
  {
    ChildProcess fixture({A11Y_FIXTURE_PATH, "--title", "bench fixture", "--name", "bench-fixture", "--grid", "1000"});
    bool ready = fixture.wait_for("ready", std::chrono::seconds(10)).has_value();
    if (!ready) fmt::print("{:<28} did not start\n", "fixture (1000 buttons)");
    ok = ready && compare("fixture (1000 buttons)", fixture.pid()) && ok;
  }
  {
    ChildProcess factory({"/usr/bin/gtk3-widget-factory"});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ok = compare("gtk3-widget-factory", factory.pid()) && ok;
  }
  return ok ? 0 : 1;
}
