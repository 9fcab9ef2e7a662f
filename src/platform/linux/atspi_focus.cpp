// The element that holds the keyboard focus in an application, asked for in
// one request through the collection interface rather than by walking a tree.

#include <atspi/atspi-constants.h>

#include "platform/linux/atspi_desktop.h"

namespace merrowin::platform::linux_impl {
namespace {

// Collection match types and sort orders, as the protocol numbers them.
constexpr int32_t kMatchAll = 1;
constexpr uint32_t kSortCanonical = 1;

// The rule "every element with the focused state": states as a 64-bit set in
// two 32-bit halves, no attributes, roles or interfaces asked for.
GVariant* focused_rule() {
  GVariantBuilder states;
  g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
  const uint64_t focused = uint64_t{1} << ATSPI_STATE_FOCUSED;
  g_variant_builder_add(&states, "i", static_cast<int32_t>(focused & 0xffffffffu));
  g_variant_builder_add(&states, "i", static_cast<int32_t>(focused >> 32));
  GVariantBuilder roles;
  g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
  for (int i = 0; i < 4; ++i) g_variant_builder_add(&roles, "i", 0);
  return g_variant_new("(aiia{ss}iaiiasib)", &states, kMatchAll, nullptr, kMatchAll, &roles,
                       kMatchAll, nullptr, kMatchAll, FALSE);
}

}  // namespace

bool AtspiDesktop::focus_is_terminal(const RunningApplication& app) {
  GVariant* parameters =
      g_variant_new("(@(aiia{ss}iaiiasib)uib)", focused_rule(), kSortCanonical, 1, TRUE);
  Variant reply =
      bus_.call({app.root, "org.a11y.atspi.Collection", "GetMatches", parameters, "(a(so))"});
  if (!reply) return false;
  GVariantIter* matches = nullptr;
  g_variant_get(reply.get(), "(a(so))", &matches);
  const char* bus_name = nullptr;
  const char* path = nullptr;
  std::optional<ElementRef> focused;
  if (g_variant_iter_next(matches, "(&s&o)", &bus_name, &path))
    focused = ElementRef{bus_name, path};
  g_variant_iter_free(matches);
  if (!focused) return false;
  auto raw = read_raw({*focused});
  return !raw.empty() && raw.front().role == ATSPI_ROLE_TERMINAL;
}

}  // namespace merrowin::platform::linux_impl
