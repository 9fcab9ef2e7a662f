// Reading an application's tree: the element cache of its toolkit bridge in
// one request where the bridge offers it, single requests batched per sibling
// group where it does not (and below elements that manage their descendants,
// which the cache leaves out), then the details of the chosen elements in one
// pipelined batch.

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_map>

#include "platform/linux/atspi_desktop.h"

namespace merrowin::platform::linux_impl {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kRegistryBus = "org.a11y.atspi.Registry";
// On the registry's bus name this object's children are the applications; on an application's own
// bus name it is that application's root.
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kCachePath = "/org/a11y/atspi/cache";

// Neither a bus name nor an object path can contain a newline, so two different references never
// share a key.
std::string key_of(const ElementRef& ref) { return ref.bus_name + '\n' + ref.path; }

// Interfaces not named here are ignored. An element left with no bits gets no frame, action, text
// or value request in read_details.
uint32_t interface_bits(GVariant* strings) {
  uint32_t bits = 0;
  GVariantIter iter;
  const char* name = nullptr;
  g_variant_iter_init(&iter, strings);
  while (g_variant_iter_next(&iter, "&s", &name)) {
    if (std::strcmp(name, "org.a11y.atspi.Component") == 0) bits |= kComponent;
    else if (std::strcmp(name, "org.a11y.atspi.Action") == 0) bits |= kAction;
    else if (std::strcmp(name, "org.a11y.atspi.Text") == 0) bits |= kText;
    else if (std::strcmp(name, "org.a11y.atspi.Value") == 0) bits |= kValue;
  }
  return bits;
}

// The first word is the low half: the words 2 and 1 set bits 1 and 32. The index test stops a
// third word from being shifted by 64, which would be undefined; a missing word leaves its half
// zero.
StateBits state_bits(GVariant* words) {
  StateBits bits = 0;
  GVariantIter iter;
  guint32 word = 0;
  unsigned index = 0;
  g_variant_iter_init(&iter, words);
  while (g_variant_iter_next(&iter, "u", &word) && index < 2) bits |= static_cast<StateBits>(word) << (32 * index++);
  return bits;
}

// Keeps the order of the reply but skips null references, so the result can be shorter than the
// element's reported child count.
std::vector<ElementRef> read_ref_array(GVariant* refs) {
  std::vector<ElementRef> out;
  GVariantIter iter;
  const char* bus = nullptr;
  const char* path = nullptr;
  g_variant_iter_init(&iter, refs);
  while (g_variant_iter_next(&iter, "(&s&o)", &bus, &path)) {
    ElementRef ref{bus, path};
    if (!is_null_ref(ref)) out.push_back(std::move(ref));
  }
  return out;
}

// A zero width or height is still a frame here; assemble decides whether such an element can be
// seen.
std::optional<ElementFrame> read_extents(GVariant* reply) {
  if (!reply) return std::nullopt;
  gint32 x = 0, y = 0, w = 0, h = 0;
  g_variant_get(reply, "((iiii))", &x, &y, &w, &h);
  // Unmapped widgets report the smallest integer as their origin.
  if (x == INT_MIN || y == INT_MIN || w < 0 || h < 0) return std::nullopt;
  return ElementFrame{double(x), double(y), double(w), double(h)};
}

bool any_garbled(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& name) { return is_garbled_action_name(name); });
}

std::vector<std::string> to_action_words(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) out.push_back(ax_action(name));
  return out;
}

// Properties one by one: some bridges (Qt 5) crash on a request for all of
// an interface's properties at once.
BusCall property(const ElementRef& ref, const char* interface, const char* name) {
  // The value arrives wrapped in a variant, which is why the two readers below unbox it and check
  // its type before use.
  return {ref, kProperties, "Get", g_variant_new("(ss)", interface, name), "(v)"};
}

// A failed request and a value of another type both read as an empty string. Callers that must
// tell a failure from an empty value test the reply itself, as quirks_of and applications do.
std::string string_property(const Variant& reply) {
  if (!reply) return {};
  GVariant* boxed = nullptr;
  // Unpacking "v" yields a new reference, released below once the string has been copied out of
  // it.
  g_variant_get(reply.get(), "(v)", &boxed);
  std::string out;
  if (boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING))
    out = g_variant_get_string(boxed, nullptr);
  if (boxed) g_variant_unref(boxed);
  return out;
}

// Failure reads as 0, which for a child count means "no children": read_raw then treats the
// element as a leaf, and applications reports no windows.
int32_t int_property(const Variant& reply) {
  if (!reply) return 0;
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  int32_t out = 0;
  if (boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE_INT32)) out = g_variant_get_int32(boxed);
  if (boxed) g_variant_unref(boxed);
  return out;
}

// The edges count as inside, so a point exactly on the border is contained.
bool frame_contains(const ElementFrame& clip, double x, double y) {
  return x >= clip.x && x <= clip.x + clip.width && y >= clip.y && y <= clip.y + clip.height;
}

// For {0,0,100,100} and {80,50,40,20} the right edge is min(100,120) = 100 and the bottom
// min(100,70) = 70, giving {80,50,20,20}. Frames that do not overlap give a zero width or height
// rather than a negative one, so callers test the size.
ElementFrame intersect(const ElementFrame& a, const ElementFrame& b) {
  double x = std::max(a.x, b.x), y = std::max(a.y, b.y);
  double right = std::min(a.x + a.width, b.x + b.width),
         bottom = std::min(a.y + a.height, b.y + b.height);
  return {x, y, std::max(0.0, right - x), std::max(0.0, bottom - y)};
}

// Elements that show only part of their content: what lies outside them is
// scrolled away.
bool clips_content(uint32_t role) {
  return role == ATSPI_ROLE_DOCUMENT_WEB || role == ATSPI_ROLE_DOCUMENT_FRAME ||
         role == ATSPI_ROLE_SCROLL_PANE || role == ATSPI_ROLE_VIEWPORT;
}

// Bridges list the value interface on more elements than implement it;
// asking those only earns a warning in the application's log.
bool holds_number(uint32_t role) {
  switch (role) {
    case ATSPI_ROLE_SLIDER:
    case ATSPI_ROLE_SPIN_BUTTON:
    case ATSPI_ROLE_SCROLL_BAR:
    case ATSPI_ROLE_PROGRESS_BAR:
    case ATSPI_ROLE_LEVEL_BAR:
    case ATSPI_ROLE_DIAL:
      return true;
    default:
      return false;
  }
}

// The cache: every element the bridge has, keyed by reference, with children
// in order wherever the cache lists all of an element's children.
using NodeMap = std::unordered_map<std::string, RawNode>;

// Works in two passes, since an item may come before its parent: the first stores the nodes and
// groups child references by parent, the second hands each parent its sorted children. When the
// request fails it returns false and leaves nodes untouched.
bool load_cache(AtspiBus& bus, const std::string& app_bus, const ToolkitQuirks& quirks,
                NodeMap& nodes) {
  Variant reply = bus.call({{app_bus, kCachePath}, "org.a11y.atspi.Cache", "GetItems", nullptr,
                            "(a((so)(so)(so)iiassusau))"});
  if (!reply) return false;
  GVariant* items = g_variant_get_child_value(reply.get(), 0);
  struct Placed {
    int32_t index;
    ElementRef child;
  };
  std::unordered_map<std::string, std::vector<Placed>> by_parent;
  GVariantIter iter;
  g_variant_iter_init(&iter, items);
  GVariant* item = nullptr;
  while ((item = g_variant_iter_next_value(&iter))) {
    GVariant* object = g_variant_get_child_value(item, 0);
    GVariant* parent = g_variant_get_child_value(item, 2);
    GVariant* interfaces = g_variant_get_child_value(item, 5);
    GVariant* states = g_variant_get_child_value(item, 9);
    RawNode node;
    // An item without a readable reference keeps an empty path, and the tests below then leave it
    // out of both maps.
    if (auto ref = read_object_ref(object)) node.ref = *ref;
    gint32 index = 0, count = 0;
    // The "&s" strings borrow memory from the item, so they have to be copied into the node before
    // the item is released at the end of the round.
    const char* name = nullptr;
    const char* description = nullptr;
    guint32 role = 0;
    g_variant_get_child(item, 3, "i", &index);
    g_variant_get_child(item, 4, "i", &count);
    g_variant_get_child(item, 6, "&s", &name);
    g_variant_get_child(item, 7, "u", &role);
    g_variant_get_child(item, 8, "&s", &description);
    node.role = role;
    node.child_count = count;
    // read_raw cleans names the same way, so a node's name does not depend on which of the two
    // ways it was read.
    node.name = spoken_name(name ? name : "", quirks);
    node.description = description ? description : "";
    node.interfaces = interface_bits(interfaces);
    node.states = state_bits(states);
    // Elements the bridge once made but that are no longer in their
    // parent's children carry index -1; they are not part of the tree.
    if (auto parent_ref = read_object_ref(parent); parent_ref && !node.ref.path.empty() && index >= 0)
      by_parent[key_of(*parent_ref)].push_back({index, node.ref});
    // Stored last, because the move empties the reference that the grouping step above still
    // needs. If a reference occurs twice, the later item replaces the earlier one.
    if (!node.ref.path.empty()) nodes[key_of(node.ref)] = std::move(node);
    g_variant_unref(object);
    g_variant_unref(parent);
    g_variant_unref(interfaces);
    g_variant_unref(states);
    g_variant_unref(item);
  }
  g_variant_unref(items);
  for (auto& [parent_key, placed] : by_parent) {
    auto found = nodes.find(parent_key);
    // A parent the cache does not hold has no node to receive its children.
    if (found == nodes.end()) continue;
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.index < b.index; });
    RawNode& parent = found->second;
    // With a child count of 3, indices 0, 1, 2 are complete. Indices 0, 2 fail on the number of
    // entries, and 0, 1, 1 fail at the third position.
    bool complete = static_cast<int32_t>(placed.size()) == parent.child_count;
    for (size_t i = 0; i < placed.size(); ++i) {
      complete = complete && placed[i].index == static_cast<int32_t>(i);
      parent.children.push_back(placed[i].child);
    }
    // Anything short of indices 0..count-1 is read from the element itself.
    parent.children_known = complete;
    if (!complete) parent.children.clear();
  }
  // An element without children never shows up as a parent above, so its zero count is what
  // settles it and saves a request. A negative count stays unknown, and such an element is asked
  // for its children directly.
  for (auto& [key, node] : nodes)
    if (node.child_count == 0) node.children_known = true;
  return true;
}

// Chooses top-down which nodes are reported, reading only what the cache lacks. One walk serves
// all windows of an application, so they draw on the same budget of nodes.
struct Walk {
  AtspiDesktop& desktop;
  const TreeLimits& limits;
  NodeMap& nodes;
  size_t budget;
  // Set only when the node budget runs out with elements still to visit. Cuts made by the depth,
  // child or window limits do not set it.
  bool truncated = false;

  // The pointers lead into the node map. An unordered_map keeps its elements in place when it
  // grows, so nodes read later in the walk do not disturb them; erasing a node while a chosen tree
  // is in use would.
  struct Chosen {
    const RawNode* node;
    uint32_t parent_role;
    std::vector<Chosen> children;
  };

  // When false, children() leaves long lists in their own order, since the showing state says
  // nothing about what is on screen.
  bool showing_known = true;

  // The children of a node, reading them when the cache did not have them.
  std::vector<const RawNode*> children(RawNode& node) {
    // The list is stored in the node and marked as known even if the request failed and came back
    // empty, so it is asked for once per walk.
    if (!node.children_known) {
      node.children = desktop.children_of(node.ref);
      node.children_known = true;
    }
    // Past the bound, a long list's rows on screen come first, so that a
    // list scrolled down is read where the user sees it.
    if (node.children.size() > limits.max_children && showing_known) showing_first(node.children);
    // What is missing is gathered first and read in one batch. Only the children within the limit
    // are looked up, so a long list does not cost a read for every row.
    std::vector<ElementRef> missing;
    size_t wanted = std::min(node.children.size(), limits.max_children);
    for (size_t i = 0; i < wanted; ++i)
      if (!nodes.count(key_of(node.children[i]))) missing.push_back(node.children[i]);
    if (!missing.empty())
      for (auto& raw : desktop.read_raw(missing)) {
        std::string key = key_of(raw.ref);
        nodes.emplace(std::move(key), std::move(raw));
      }
    std::vector<const RawNode*> out;
    // A second pass over the list puts cached and freshly read nodes back into the order of the
    // list.
    for (size_t i = 0; i < wanted; ++i)
      if (auto found = nodes.find(key_of(node.children[i])); found != nodes.end()) out.push_back(&found->second);
    return out;
  }

  // States are read for this many children at most, bounding the cost of
  // a list of many thousand rows.
  static constexpr size_t kMaxStatesRead = 4000;

  // Moves showing elements to the front and keeps the order within both groups. With 1000 rows,
  // rows 500-519 showing and a limit of 100, the walk gets rows 500-519 and then 0-79. References
  // past kMaxStatesRead stay where they are, showing or not.
  void showing_first(std::vector<ElementRef>& refs) {
    const auto end =
        refs.begin() + static_cast<std::ptrdiff_t>(std::min(refs.size(), kMaxStatesRead));
    // Nodes already in the map carry their states, so only the others are asked.
    std::vector<ElementRef> unknown;
    for (auto it = refs.begin(); it != end; ++it)
      if (!nodes.count(key_of(*it))) unknown.push_back(*it);
    auto states = desktop.states_of(unknown);
    std::unordered_map<std::string, StateBits> read;
    // Pairing by position relies on states_of returning one entry per element, in order, even for
    // failed requests.
    for (size_t i = 0; i < unknown.size(); ++i) read[key_of(unknown[i])] = states[i];
    auto showing = [&](const ElementRef& ref) {
      auto key = key_of(ref);
      auto found = nodes.find(key);
      return has_state(found != nodes.end() ? found->second.states : read[key],
                       ATSPI_STATE_SHOWING);
    };
    std::stable_partition(refs.begin(), end, showing);
  }

  // Returns nothing when the budget is spent or the caller's filter drops the node. With a budget
  // of 3, a window with five childless children yields the window and two of them, and the third
  // sets truncated.
  std::optional<Chosen> visit(const RawNode& node, uint32_t parent_role, uint32_t level) {
    if (budget == 0) {
      truncated = true;
      return std::nullopt;
    }
    // This comes before the budget is charged: a dropped node costs nothing, and its whole subtree
    // goes with it, unread.
    if (limits.drop_node && limits.drop_node(ax_role(node.role, node.states, parent_role), level)) return std::nullopt;
    budget--;
    Chosen chosen{&node, parent_role, {}};
    // A node at the last level is kept without its children. Windows are level 0, so a max_depth
    // of 2 gives up to three levels.
    if (level >= limits.max_depth) return chosen;
    // The cast is sound because the node is an entry of the non-const map; children() needs to
    // write the list it reads into it.
    for (const RawNode* child : children(const_cast<RawNode&>(node))) {
      if (budget == 0) {
        truncated = true;
        break;
      }
      if (auto kept = visit(*child, node.role, level + 1)) chosen.children.push_back(std::move(*kept));
    }
    return chosen;
  }
};

// Lists each parent before its children and keeps the two vectors parallel. assemble takes the
// facts in this same order, so the two traversals have to change together.
void flatten(const Walk::Chosen& chosen, std::vector<const RawNode*>& nodes, std::vector<uint32_t>& parent_roles) {
  nodes.push_back(chosen.node);
  parent_roles.push_back(chosen.parent_role);
  for (const auto& child : chosen.children) flatten(child, nodes, parent_roles);
}

// Frames made screen frames, and taken from elements the user cannot see:
// those not showing and those wholly outside what their window (and the
// scrolled areas around them) shows; a control partly in view keeps the
// part in view. Elements without a frame are never pointed at from the tree.
struct Placement {
  // Only x and y are used, added to each frame of the window.
  ElementFrame offset;
  // When false, a missing showing state is not taken to mean that an element is hidden.
  bool showing_known = true;
};

// Rebuilds the chosen tree with its facts. The shared counter next takes one entry per node in the
// order flatten wrote them, and each entry is moved out once. The clip is passed by value, so
// narrowing it affects an element's descendants but not its siblings.
AccessibleNode assemble(const Walk::Chosen& chosen, std::vector<ElementFacts>& facts, size_t& next,
                        const Placement& placement, ElementFrame clip, bool window = false) {
  AccessibleNode node{chosen.node->ref, std::move(facts[next++]), {}};
  auto& frame = node.facts.frame;
  if (frame) {
    // The shift has to come before any clipping, because the clip is in screen coordinates.
    frame->x += placement.offset.x;
    frame->y += placement.offset.y;
  }
  const bool hidden =
      placement.showing_known && !has_state(chosen.node->states, ATSPI_STATE_SHOWING);
  // A frame without area must not clip: intersecting with it would take the frames of everything
  // below.
  const bool clips = frame && (window || clips_content(chosen.node->role)) && frame->width > 0 &&
                     frame->height > 0;
  // Narrowed before the element's own frame may be dropped, so a hidden container still bounds its
  // content.
  if (clips) clip = intersect(clip, *frame);
  if (frame && hidden) {
    frame.reset();
  } else if (frame && frame->width > 0 && frame->height > 0) {
    // A control partly scrolled away is pointed at where it can be seen.
    ElementFrame seen = intersect(clip, *frame);
    // With a clip of {0,0,800,600}, a button at {780,100,60,30} keeps {780,100,20,30}. One that
    // starts at x = 800 has no width left and loses its frame.
    if (seen.width > 0 && seen.height > 0)
      *frame = seen;
    else
      frame.reset();
  } else if (frame && !frame_contains(clip, frame->x, frame->y)) {
    // A frame without area overlaps nothing, so its origin decides: it stays when that point lies
    // within the clip or on its edge.
    frame.reset();
  }
  // Children follow their parent here as they do in flatten, which keeps the counter in step.
  for (const auto& child : chosen.children)
    node.children.push_back(assemble(child, facts, next, placement, clip));
  return node;
}

}  // namespace

// An empty result can mean no children or a failed request; applications looks at the connection
// to tell the two apart.
std::vector<ElementRef> AtspiDesktop::children_of(const ElementRef& element) {
  Variant reply = bus_.call({element, kAccessible, "GetChildren", nullptr, "(a(so))"});
  if (!reply) return {};
  GVariant* refs = g_variant_get_child_value(reply.get(), 0);
  auto out = read_ref_array(refs);
  g_variant_unref(refs);
  return out;
}

// Returns exactly one entry per element, in order. A failed request gives 0, which reads as no
// state set.
std::vector<StateBits> AtspiDesktop::states_of(const std::vector<ElementRef>& elements) {
  std::vector<BusCall> calls;
  for (const auto& ref : elements) calls.push_back({ref, kAccessible, "GetState", nullptr, "(au)"});
  auto replies = bus_.call_all(std::move(calls));
  std::vector<StateBits> out;
  for (const auto& reply : replies) {
    StateBits bits = 0;
    if (reply) {
      GVariant* words = g_variant_get_child_value(reply.get(), 0);
      bits = state_bits(words);
      g_variant_unref(words);
    }
    out.push_back(bits);
  }
  return out;
}

const ToolkitQuirks& AtspiDesktop::quirks_of(const std::string& bus_name) {
  if (auto found = quirks_.find(bus_name); found != quirks_.end()) return found->second;
  ElementRef root{bus_name, kRootPath};
  auto replies = bus_.call_all({property(root, "org.a11y.atspi.Application", "ToolkitName"),
                                property(root, "org.a11y.atspi.Application", "Version")});
  // An application busy starting may not answer yet: ask again in the next job.
  if (!replies[0] || !replies[1]) quirks_unread_.push_back(bus_name);
  // Stored even after a failed read. Either string being empty leaves the flags at their defaults,
  // so until it is asked again the application counts as having no quirks.
  return quirks_[bus_name] =
             toolkit_quirks(string_property(replies[0]), string_property(replies[1]));
}

// Sends one batch for all elements and returns one node for each, in the same order. A reply that
// failed leaves its field at the default instead of dropping the element.
std::vector<RawNode> AtspiDesktop::read_raw(const std::vector<ElementRef>& elements) {
  // Has to equal the number of calls queued per element below, since it locates the replies: those
  // of element 2 start at 12, and its name is reply 15.
  constexpr size_t kCalls = 6;
  std::vector<BusCall> calls;
  for (const auto& ref : elements) {
    calls.push_back({ref, kAccessible, "GetRole", nullptr, "(u)"});
    calls.push_back({ref, kAccessible, "GetState", nullptr, "(au)"});
    calls.push_back({ref, kAccessible, "GetInterfaces", nullptr, "(as)"});
    calls.push_back(property(ref, kAccessible, "Name"));
    calls.push_back(property(ref, kAccessible, "Description"));
    calls.push_back(property(ref, kAccessible, "ChildCount"));
  }
  auto replies = bus_.call_all(std::move(calls));
  std::vector<RawNode> out;
  for (size_t i = 0; i < elements.size(); ++i) {
    RawNode node;
    node.ref = elements[i];
    Variant* r = &replies[i * kCalls];
    if (r[0]) g_variant_get(r[0].get(), "(u)", &node.role);
    if (r[1]) {
      GVariant* words = g_variant_get_child_value(r[1].get(), 0);
      node.states = state_bits(words);
      g_variant_unref(words);
    }
    if (r[2]) {
      GVariant* names = g_variant_get_child_value(r[2].get(), 0);
      node.interfaces = interface_bits(names);
      g_variant_unref(names);
    }
    // The first use for an application sends requests of its own, outside the batch above.
    node.name = spoken_name(string_property(r[3]), quirks_of(node.ref.bus_name));
    node.description = string_property(r[4]);
    node.child_count = int_property(r[5]);
    // A count that could not be read arrives here as 0, so the walk does not ask for children
    // below such an element.
    node.children_known = node.child_count <= 0;
    out.push_back(std::move(node));
  }
  return out;
}

// Queues the requests each node calls for, sends them together, repairs garbled action names in a
// second batch, and then sorts the replies into the facts. The result has one entry per node, in
// the order of nodes.
std::vector<ElementFacts> AtspiDesktop::read_details(const std::vector<const RawNode*>& nodes,
                                                     const std::vector<uint32_t>& parent_roles,
                                                     bool with_role_description,
                                                     const std::function<bool(const std::string&)>& actions_wanted) {
  enum Kind { kExtents, kActions, kText, kValue, kRoleName };
  // Entry c says which node and which fact reply c belongs to, so each call queued must be paired
  // with one entry here.
  struct Pending {
    size_t node;
    Kind kind;
  };
  std::vector<BusCall> calls;
  std::vector<Pending> pending;
  std::unordered_map<std::string, size_t> role_request;  // role key -> call index
  std::vector<std::string> role_keys(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const RawNode& node = *nodes[i];
    if (node.interfaces & kComponent) {
      // Type 0 asks for screen coordinates. Toolkits with window_relative_extents answer with
      // window ones all the same, and read_tree works out the shift.
      calls.push_back({node.ref, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 0u), "((iiii))"});
      pending.push_back({i, kExtents});
    }
    // The filter sees the translated role word, not the AT-SPI role; without a filter, actions are
    // read for every element that has them.
    bool wants_actions =
        !actions_wanted || actions_wanted(ax_role(node.role, node.states, parent_roles[i]));
    if ((node.interfaces & kAction) && wants_actions) {
      calls.push_back({node.ref, "org.a11y.atspi.Action", "GetActions", nullptr, "(a(sss))"});
      pending.push_back({i, kActions});
    }
    // Only editable elements are asked, from offset 0 to -1, the end of the text.
    if ((node.interfaces & kText) && has_state(node.states, ATSPI_STATE_EDITABLE)) {
      calls.push_back({node.ref, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), "(s)"});
      pending.push_back({i, kText});
    }
    if ((node.interfaces & kValue) && holds_number(node.role)) {
      calls.push_back({node.ref, kProperties, "Get", g_variant_new("(ss)", "org.a11y.atspi.Value", "CurrentValue"),
                       "(v)"});
      pending.push_back({i, kValue});
    }
    if (with_role_description) {
      role_keys[i] = node.ref.bus_name + '\n' + std::to_string(node.role);
      // One request serves all elements with the same application and role: ten buttons of one
      // application cost one call, and none once role_descriptions_ holds the answer.
      if (!role_descriptions_.count(role_keys[i]) && !role_request.count(role_keys[i])) {
        role_request[role_keys[i]] = calls.size();
        calls.push_back({node.ref, kAccessible, "GetLocalizedRoleName", nullptr, "(s)"});
        pending.push_back({i, kRoleName});
      }
    }
  }
  auto replies = bus_.call_all(std::move(calls));

  // Action lists a bridge garbled are read again name by name, in one more batch.
  std::unordered_map<size_t, std::vector<std::string>> action_lists;
  std::vector<BusCall> name_calls;
  std::vector<std::pair<size_t, size_t>> name_slots;  // node, action index
  for (size_t c = 0; c < pending.size(); ++c) {
    if (pending[c].kind != kActions || !replies[c]) continue;
    auto names = read_action_names(replies[c].get());
    // One garbled name is enough to have the whole list asked for again, by index.
    if (any_garbled(names))
      for (size_t a = 0; a < names.size(); ++a) {
        name_calls.push_back({nodes[pending[c].node]->ref, "org.a11y.atspi.Action", "GetName",
                              g_variant_new("(i)", static_cast<gint32>(a)), "(s)"});
        name_slots.push_back({pending[c].node, a});
      }
    action_lists[pending[c].node] = std::move(names);
  }
  if (!name_calls.empty()) {
    auto names = bus_.call_all(std::move(name_calls));
    for (size_t k = 0; k < names.size(); ++k) {
      // A name that still cannot be read keeps what the first reading gave.
      if (!names[k]) continue;
      const char* text = nullptr;
      g_variant_get(names[k].get(), "(&s)", &text);
      action_lists[name_slots[k].first][name_slots[k].second] = text ? text : "";
    }
  }

  std::vector<ElementFacts> facts(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const RawNode& node = *nodes[i];
    ElementFacts& f = facts[i];
    f.role = ax_role(node.role, node.states, parent_roles[i]);
    f.name = node.name;
    f.description = node.description;
    if (is_checkable_role(node.role)) f.number = has_state(node.states, ATSPI_STATE_CHECKED) ? 1.0 : 0.0;
    bool wants_actions = !actions_wanted || actions_wanted(f.role);
    // An empty list is set where no actions were asked for. An element that was asked but did not
    // answer keeps the default, which leaves the two cases apart.
    if (!(node.interfaces & kAction) || !wants_actions) f.actions = std::vector<std::string>{};
  }
  for (size_t c = 0; c < pending.size(); ++c) {
    const Variant& reply = replies[c];
    ElementFacts& f = facts[pending[c].node];
    if (!reply) continue;
    switch (pending[c].kind) {
      case kExtents: f.frame = read_extents(reply.get()); break;
      case kActions:
        f.actions = to_action_words(action_lists[pending[c].node]);
        break;
      case kText: {
        const char* text = nullptr;
        g_variant_get(reply.get(), "(&s)", &text);
        f.text = text ? text : "";
        break;
      }
      case kValue: {
        GVariant* boxed = nullptr;
        g_variant_get(reply.get(), "(v)", &boxed);
        // A value of any other type leaves the number as it was.
        if (boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE_DOUBLE)) f.number = g_variant_get_double(boxed);
        if (boxed) g_variant_unref(boxed);
        break;
      }
      case kRoleName: {
        const char* text = nullptr;
        g_variant_get(reply.get(), "(&s)", &text);
        role_descriptions_[role_keys[pending[c].node]] = text ? text : "";
        break;
      }
    }
  }
  // Elements that shared a request have no pending entry of their own, so the descriptions are
  // handed out here, after all replies are stored.
  if (with_role_description)
    for (size_t i = 0; i < nodes.size(); ++i)
      if (auto found = role_descriptions_.find(role_keys[i]); found != role_descriptions_.end())
        facts[i].role_description = found->second;
  return facts;
}

// No value means there is no connection; an empty list means the registry was reached but named no
// application, or its request failed.
std::optional<std::vector<RunningApplication>> AtspiDesktop::applications() {
  std::vector<ElementRef> roots = children_of({kRegistryBus, kRootPath});
  if (roots.empty() && !bus_.connection()) return std::nullopt;
  std::vector<BusCall> calls;
  for (const auto& root : roots) {
    calls.push_back(property(root, kAccessible, "Name"));
    calls.push_back(property(root, kAccessible, "ChildCount"));
    // The message bus itself, not the application, knows which process owns a bus name. This is
    // the third call per root, hence the steps of 3 below.
    calls.push_back({{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID", g_variant_new("(s)", root.bus_name.c_str()), "(u)"});
  }
  auto replies = bus_.call_all(std::move(calls));
  std::vector<RunningApplication> apps;
  for (size_t i = 0; i < roots.size(); ++i) {
    const Variant& name = replies[i * 3];
    const Variant& count = replies[i * 3 + 1];
    const Variant& pid = replies[i * 3 + 2];
    if (!name || !pid) continue;  // gone since the registry listed it
    RunningApplication app;
    app.root = roots[i];
    guint32 process = 0;
    g_variant_get(pid.get(), "(u)", &process);
    app.pid = static_cast<int32_t>(process);
    app.name = string_property(name);
    // A failed count only makes the application appear without windows; it does not remove it from
    // the list.
    app.has_windows = int_property(count) > 0;
    apps.push_back(std::move(app));
  }
  return apps;
}

// Reads the full list on each call. If several roots belong to one process, the first in the
// registry's order is returned.
std::optional<RunningApplication> AtspiDesktop::application(int32_t pid) {
  auto apps = applications();
  if (!apps) return std::nullopt;
  for (auto& app : *apps)
    if (app.pid == pid) return app;
  return std::nullopt;
}

// Runs in a fixed order: quirks before the cache, since names are cleaned while it loads, then the
// walk, the details of the chosen nodes, and finally the placing of frames.
TreeSnapshot AtspiDesktop::read_tree(const RunningApplication& app, const TreeLimits& limits) {
  const ToolkitQuirks quirks = quirks_of(app.root.bus_name);
  NodeMap nodes;
  // The result can be ignored: without a cache the map stays empty and the walk reads each node
  // when it gets there.
  load_cache(bus_, app.root.bus_name, quirks, nodes);
  // The application element's own children are its windows; ask for them
  // directly, since bridges differ on whether the cache holds the root.
  RawNode root;
  // This root only supplies the list of windows. It is not visited, so it takes nothing from the
  // budget and is not part of the snapshot.
  root.ref = app.root;
  root.role = ATSPI_ROLE_APPLICATION;
  root.children = children_of(app.root);
  root.children_known = true;

  Walk walk{*this, limits, nodes, limits.max_nodes};
  walk.showing_known = !quirks.no_showing_state;
  std::vector<Walk::Chosen> windows;
  for (const RawNode* window : walk.children(root)) {
    // Counts the windows kept, so one dropped by the filter does not use up a place.
    if (windows.size() >= limits.max_windows) break;
    if (walk.budget == 0) {
      walk.truncated = true;
      break;
    }
    if (auto chosen = walk.visit(*window, ATSPI_ROLE_APPLICATION, 0)) windows.push_back(std::move(*chosen));
  }

  std::vector<const RawNode*> flat;
  std::vector<uint32_t> parent_roles;
  for (const auto& window : windows) flatten(window, flat, parent_roles);
  auto facts = read_details(flat, parent_roles, limits.with_role_description, limits.read_actions);

  TreeSnapshot snapshot;
  snapshot.nodes = flat.size();
  snapshot.truncated = walk.truncated;
  // Without a display the screen bounds nothing.
  const ElementFrame screen = screen_frame().value_or(ElementFrame{-1e9, -1e9, 2e9, 2e9});
  // Runs on across the windows: if the first holds 4 elements, it takes facts 0-3 and the second
  // begins at 4.
  size_t next = 0;
  for (const auto& window : windows) {
    Placement placement;
    placement.showing_known = !quirks.no_showing_state;
    // A window comes first among its own elements, so facts[next] is its own entry. It has to be
    // read here, before assemble moves it out.
    if (const auto& reported = facts[next].frame; quirks.window_relative_extents && reported)
      placement.offset = window_offset(app.pid, window.node->name, *reported);
    // The screen is the first clip, and the window narrows it to its own frame for everything
    // inside.
    snapshot.windows.push_back(assemble(window, facts, next, placement, screen, true));
  }
  return snapshot;
}

}  // namespace merrowin::platform::linux_impl
