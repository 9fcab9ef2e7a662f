#pragma once
// What the desktop needs of the platform's accessibility service: the element
// trees of other applications, the element under a screen point, and the
// element's press action. Roles and action names arrive already translated to
// the "AX…" words the pages match on.
//
// The service keeps one connection with its own state, so every call runs on
// one dedicated thread: reach an `AccessibilityTree` only inside
// `run_accessibility_job`.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace merrowin::platform {

// One element of another application, as plain data: valid across calls
// while the application keeps the element alive.
struct ElementRef {
  std::string bus_name;
  std::string path;
  bool operator==(const ElementRef&) const = default;
};

struct ElementFrame {
  double x = 0;  // screen coordinates, top-left corner
  double y = 0;
  double width = 0;
  double height = 0;
};

struct ElementFacts {
  std::string role;  // "AX…" word; empty when the role could not be read
  std::optional<std::string> role_description;
  std::optional<std::string> name;  // exactly as the application reports it
  std::optional<std::string> description;
  std::optional<std::string> text;  // contents of editable text
  std::optional<double> number;     // numeric value; checked state as 1 or 0
  std::optional<ElementFrame> frame;
  std::optional<std::vector<std::string>> actions;  // absent when unreadable
};

struct AccessibleNode {
  ElementRef ref;
  ElementFacts facts;
  std::vector<AccessibleNode> children;
};

struct TreeLimits {
  uint32_t max_depth = 0;  // level of the deepest node read; windows are level 0
  size_t max_windows = 0;
  size_t max_children = 0;            // first children read per element
  size_t max_nodes = SIZE_MAX;        // shared by all windows, spent in pre-order
  bool with_role_description = true;  // one extra request per distinct role
  // When given and true for a node, the node is left out without reading it further.
  std::function<bool(const std::string& role, uint32_t level)> drop_node;
  // When given, actions are read only for roles it accepts; the others have none.
  std::function<bool(const std::string& role)> read_actions;
};

struct TreeSnapshot {
  std::vector<AccessibleNode> windows;
  size_t nodes = 0;
  bool truncated = false;  // the node budget ran out before the walk ended
};

struct RunningApplication {
  ElementRef root;
  std::string name;
  int32_t pid = 0;
  bool has_windows = false;
};

// The element under a point and the process that owns the top-level window there.
struct PointProbe {
  std::optional<ElementRef> element;
  std::optional<int32_t> owner_pid;
};

// Why the desktop refuses automation, or why a request failed.
struct SessionFailure {
  bool denied = false;  // the desktop refuses: no display, Wayland, the bus refusing
  std::string detail;
};

// The process of the active window, or why it could not be asked.
struct FrontmostProbe {
  std::optional<int32_t> pid;
  std::optional<std::string> error;
};

// A press the application did not perform, as a negative code.
enum PressError : int32_t {
  kPressRefused = -1,       // the application answered that the action failed
  kPressNoAction = -2,      // the element offers nothing to press
  kPressUnreachable = -3,   // the request did not reach the element
};

class AccessibilityTree {
 public:
  virtual ~AccessibilityTree() = default;

  // Nothing when the accessibility bus is connected and the desktop is one we
  // can automate (an X display with XTest, not a Wayland session).
  virtual std::optional<SessionFailure> session_problem() = 0;

  virtual std::optional<std::vector<RunningApplication>> applications() = 0;
  virtual std::optional<RunningApplication> application(int32_t pid) = 0;

  virtual TreeSnapshot read_tree(const RunningApplication& app, const TreeLimits& limits) = 0;

  // The deepest element at the point. With a process id, inside that
  // application; without, in whatever top-level window lies under the point.
  // Nothing when there is no root to ask: no such application on the bus, or
  // no display to find the window under the point.
  virtual std::optional<PointProbe> element_at_point(std::optional<int32_t> pid, double x, double y) = 0;

  // Role, names, value, frame and actions of one element.
  virtual ElementFacts describe(const ElementRef& element) = 0;
  virtual std::optional<ElementRef> parent(const ElementRef& element) = 0;

  // Zero when pressed, otherwise a `PressError`.
  virtual int32_t press(const ElementRef& element) = 0;

  // Switches on the fuller tree some toolkits only build for assistive
  // technology; false when neither step took.
  virtual bool enable_full_tree(const RunningApplication& app) = 0;

  virtual FrontmostProbe frontmost() = 0;

  // Whether the element that holds the keyboard focus in the application is
  // a terminal (which pastes with Ctrl+Shift+V rather than Ctrl+V).
  virtual bool focus_is_terminal(const RunningApplication& app) = 0;
};

// Runs the job on the accessibility thread and waits for it to end.
void run_accessibility_job(const std::function<void(AccessibilityTree&)>& job);

template <typename F>
auto with_accessibility(F&& body) -> decltype(body(std::declval<AccessibilityTree&>())) {
  using Value = decltype(body(std::declval<AccessibilityTree&>()));
  std::optional<Value> result;
  run_accessibility_job([&](AccessibilityTree& tree) { result.emplace(body(tree)); });
  return std::move(*result);
}

}  // namespace merrowin::platform
