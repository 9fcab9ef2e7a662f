#pragma once
// The AT-SPI implementation of `AccessibilityTree`. Lives on the
// accessibility thread and is only ever touched there.

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/accessibility_tree.h"
#include "platform/linux/atspi_bus.h"
#include "platform/linux/atspi_roles.h"

namespace merrowin::platform::linux_impl {

enum InterfaceBits : uint32_t {
  kComponent = 1u << 0,
  kAction = 1u << 1,
  kText = 1u << 2,
  kValue = 1u << 3,
};

// What one request round tells about an element before its details are read.
struct RawNode {
  ElementRef ref;
  uint32_t role = 0;
  StateBits states = 0;
  uint32_t interfaces = 0;
  int32_t child_count = 0;
  std::string name;
  std::string description;
  std::vector<ElementRef> children;
  bool children_known = false;
};

// The top-level X window under a point and the process that owns it.
struct TopLevelAtPoint {
  unsigned long window = 0;
  std::optional<int32_t> pid;
  std::string title;
};

// Nothing when the display lets us automate: it exists and has XTest, and the
// session is not Wayland.
std::optional<SessionFailure> display_problem(Display* display);

class AtspiDesktop final : public AccessibilityTree {
 public:
  AtspiDesktop();
  ~AtspiDesktop() override;

  void prepare();  // before each job: reconnect when the bus went away

  std::optional<SessionFailure> session_problem() override;
  std::optional<std::vector<RunningApplication>> applications() override;
  std::optional<RunningApplication> application(int32_t pid) override;
  TreeSnapshot read_tree(const RunningApplication& app, const TreeLimits& limits) override;
  std::optional<PointProbe> element_at_point(std::optional<int32_t> pid, double x, double y) override;
  ElementFacts describe(const ElementRef& element) override;
  std::optional<ElementRef> parent(const ElementRef& element) override;
  int32_t press(const ElementRef& element) override;
  bool enable_full_tree(const RunningApplication& app) override;
  FrontmostProbe frontmost() override;
  bool focus_is_terminal(const RunningApplication& app) override;

  // Element facts in one batch: role, states, interfaces, names and counts.
  std::vector<RawNode> read_raw(const std::vector<ElementRef>& elements);
  // Details of many elements at once (frames, actions, values, role descriptions).
  std::vector<ElementFacts> read_details(const std::vector<const RawNode*>& nodes,
                                         const std::vector<uint32_t>& parent_roles, bool with_role_description,
                                         const std::function<bool(const std::string&)>& actions_wanted = {});
  std::vector<ElementRef> children_of(const ElementRef& element);
  // States of many elements at once; zero for an element that did not answer.
  std::vector<StateBits> states_of(const std::vector<ElementRef>& elements);

  // What the toolkit of the application on that bus connection gets wrong.
  const ToolkitQuirks& quirks_of(const std::string& bus_name);
  // What to add to a window's frames to make them screen frames: nothing for
  // toolkits that answer screen coordinates, else the window's origin on the
  // X screen (found by process and title, else by size).
  ElementFrame window_offset(int32_t pid, const std::string& title, const ElementFrame& reported);
  // Screen size, for telling which frames can be seen at all.
  std::optional<ElementFrame> screen_frame();

  AtspiBus& bus() { return bus_; }

 private:
  std::optional<TopLevelAtPoint> top_level_at(double x, double y);
  struct WindowAt {
    ElementRef window;
    ElementFrame offset;  // added to the window's reported frames
  };
  std::optional<WindowAt> window_at(const RunningApplication& app, double x, double y,
                                    const std::string& title);
  // The child of an element under a point, found by the children's frames.
  std::optional<ElementRef> child_at(const ElementRef& element, int32_t x, int32_t y);

  AtspiBus bus_;
  std::string connect_error_;
  Display* display_ = nullptr;
  bool display_tried_ = false;
  // Localised role descriptions, per application and role.
  std::unordered_map<std::string, std::string> role_descriptions_;
  std::unordered_map<std::string, ToolkitQuirks> quirks_;  // per bus name, which is never reused
  std::vector<std::string> quirks_unread_;  // bus names whose toolkit did not answer in this job
  // Offsets of the window the last hit test went into, per bus name: the
  // elements described after it lie in that window. Kept for one job.
  std::unordered_map<std::string, ElementFrame> hit_offsets_;
};

}  // namespace merrowin::platform::linux_impl
