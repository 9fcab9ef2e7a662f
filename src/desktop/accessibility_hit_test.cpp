// The element under a screen point, and pressing it after an optional check
// that it is the element the caller means.

#include <unistd.h>

#include "desktop/accessibility.h"
#include "desktop/accessibility_text.h"
#include "platform/accessibility_tree.h"

namespace merrowin::desktop::accessibility {
namespace {

// Counts parents only: the element at the point is tested first, then up to four above it, so a
// button five levels up is not found.
constexpr int kMaxAncestors = 4;
constexpr const char* kNoRoot = "failed to create AX root element";

struct Found {
  platform::ElementRef element;
  platform::ElementFacts facts;
  // False means no interactive element was within reach, and the other two fields then describe
  // the element first hit.
  bool interactive = false;
};

// The element at the point, or its nearest interactive ancestor within reach.
Found interactive_at(platform::AccessibilityTree& tree, const platform::ElementRef& first) {
  Found found{first, tree.describe(first), false};
  if (is_native_interactive(found.facts.role, found.facts.actions)) {
    found.interactive = true;
    return found;
  }
  platform::ElementRef current = first;
  for (int step = 0; step < kMaxAncestors; ++step) {
    auto up = tree.parent(current);
    if (!up) break;
    current = *up;
    auto facts = tree.describe(current);
    if (is_native_interactive(facts.role, facts.actions)) return Found{current, std::move(facts), true};
  }
  // The first element is returned rather than the last ancestor visited, so the caller still
  // learns what lies under the point.
  return found;
}

// Gives nothing for an element without a frame, since a hit has to carry a position and size.
std::optional<HitElement> describe(const Found& found) {
  const auto& facts = found.facts;
  if (!facts.frame) return std::nullopt;
  HitElement hit;
  hit.role = facts.role.empty() ? "unknown" : facts.role;
  // Each source counts only if something is left after trimming: a name of two spaces with the
  // description "Save" gives the title "Save".
  hit.title = trimmed(facts.name);
  if (!hit.title) hit.title = trimmed(facts.description);
  if (!hit.title) hit.title = trimmed(facts.text);
  hit.interactive = found.interactive;
  hit.x = facts.frame->x;
  hit.y = facts.frame->y;
  hit.width = facts.frame->width;
  hit.height = facts.frame->height;
  return hit;
}

// Applies only when the caller names no process; with an explicit pid the owner is not compared.
bool own_window(const platform::PointProbe& probe, std::optional<int32_t> pid) {
  return !pid && probe.owner_pid && *probe.owner_pid == static_cast<int32_t>(getpid());
}

// Either title may contain the other once normalised: "Save As..." becomes "saveas", which
// contains "save".
bool title_matches(const HitElement& hit, const std::string& expected) {
  if (!hit.title) return false;
  std::string title = fuzzy_match::norm(*hit.title);
  std::string wanted = fuzzy_match::norm(expected);
  // An empty string is found in every string, so a title made only of punctuation or non-ASCII
  // letters has to be refused here.
  if (title.empty() || wanted.empty()) return false;
  return title.find(wanted) != std::string::npos || wanted.find(title) != std::string::npos;
}

bool frame_contains(const HitElement& hit, double x, double y) {
  return x >= hit.x && x <= hit.x + hit.width && y >= hit.y && y <= hit.y + hit.height;
}

}  // namespace

Result<std::optional<HitElement>> element_at(double x, double y, std::optional<int32_t> pid) {
  return platform::with_accessibility([&](platform::AccessibilityTree& tree) -> Result<std::optional<HitElement>> {
    auto probe = tree.element_at_point(pid, x, y);
    if (!probe) return fail(kNoRoot);
    // An empty optional is a successful answer meaning nothing to report; only a missing probe is
    // an error.
    if (own_window(*probe, pid) || !probe->element) return std::optional<HitElement>();
    return describe(interactive_at(tree, *probe->element));
  });
}

Result<PressOutcome> press_at(double x, double y, std::optional<int32_t> pid,
                              const std::optional<std::string>& expected_title) {
  return platform::with_accessibility([&](platform::AccessibilityTree& tree) -> Result<PressOutcome> {
    auto probe = tree.element_at_point(pid, x, y);
    if (!probe) return fail(kNoRoot);
    // Our own windows are never looked into (see `element_at_point`), so the
    // owner decides before an element is searched for.
    if (own_window(*probe, pid)) return PressOutcome{false, "self_overlay", std::nullopt};
    if (!probe->element) return PressOutcome{false, "no_element", std::nullopt};
    Found found = interactive_at(tree, *probe->element);
    auto hit = describe(found);
    if (!found.interactive) return PressOutcome{false, "not_interactive", hit};
    if (expected_title) {
      // Without a frame there is no hit to compare, so an expected title rules the press out; with
      // no expected title the press still goes ahead.
      if (!hit) return PressOutcome{false, "mismatch", std::nullopt};
      if (!title_matches(*hit, *expected_title) && !frame_contains(*hit, x, y))
        return PressOutcome{false, "mismatch", hit};
    }
    // This may be an ancestor of the element under the point. A non-zero code is reported in the
    // outcome, not as a failed Result.
    int32_t code = tree.press(found.element);
    if (code != 0) return PressOutcome{false, fmt::format("ax_error_{}", code), hit};
    return PressOutcome{true, std::nullopt, hit};
  });
}

}  // namespace merrowin::desktop::accessibility
