// The page call envelope as the bridge reads it: only the window's token, a named command,
// and the arguments as sent; and the plugin command form.

#include "framework/call_envelope.h"

#include <gtest/gtest.h>

namespace merrowin::framework {
namespace {

constexpr std::string_view kToken = "t0k3n";

// One envelope text and the exact error it must give.
struct EnvelopeCase {
  std::string text;
  std::string error;  // empty: accepted
};

TEST(CallEnvelope, RefusesWhatIsNotACallFromTheWindow) {
  const std::string not_object = "invalid page call: the envelope is not a JSON object";
  const std::string foreign = "calls are accepted from the app's own pages only";
  const std::string no_command = "invalid page call: `cmd` must be a non-empty string";
  const std::vector<EnvelopeCase> cases = {
      {"", not_object},
      {"{", not_object},
      {"[1,2]", not_object},
      {"\"text\"", not_object},
      {R"({"cmd":"desk_list_apps"})", foreign},
      {R"({"token":"other","cmd":"desk_list_apps"})", foreign},
      {R"({"token":["t0k3n"],"cmd":"desk_list_apps"})", foreign},
      {R"({"token":"t0k3n\u0000","cmd":"desk_list_apps"})", foreign},
      {R"({"token":"t0k3n"})", no_command},
      {R"({"token":"t0k3n","cmd":""})", no_command},
      {R"({"token":"t0k3n","cmd":7})", no_command},
      {R"({"token":"t0k3n","cmd":"desk_list_apps"})", ""},
  };
  for (const auto& c : cases) {
    auto call = read_call_envelope(c.text, kToken);
    EXPECT_EQ(call.ok() ? "" : call.error(), c.error) << c.text;
  }
}

TEST(CallEnvelope, KeepsTheArgumentsAsSent) {
  auto call =
      read_call_envelope(R"({"token":"t0k3n","cmd":"desk_mouse_move","args":[1,{"x":2}]})", kToken);
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call.value().command, "desk_mouse_move");
  // Arguments are compared as parsed JSON, so the array form and its nesting count but spacing
  // does not.
  EXPECT_EQ(call.value().args, desktop::Json::parse(R"([1,{"x":2}])"));
  auto bare = read_call_envelope(R"({"token":"t0k3n","cmd":"desk_list_apps"})", kToken);
  ASSERT_TRUE(bare.ok());
  // A call without `args` reads as an empty object, not as null.
  EXPECT_EQ(bare.value().args, desktop::Json::object());
}

// A plugin command is "plugin:", a name, one bar and an operation, with neither part empty.
// "plugin:fs|a|b" is refused because of its second bar.
TEST(CallEnvelope, SplitsPluginCommands) {
  struct Split {
    std::string command, plugin, operation;
    bool ok;
  };
  const std::vector<Split> cases = {
      {"plugin:fs|read_text_file", "fs", "read_text_file", true},
      {"plugin:global-shortcut|register", "global-shortcut", "register", true},
      {"plugin:fs|", "", "", false},
      {"plugin:|read", "", "", false},
      {"plugin:fs", "", "", false},
      {"plugin:fs|a|b", "", "", false},
      {"desk_list_apps", "", "", false},
      {"plugin", "", "", false},
  };
  for (const auto& c : cases) {
    std::string plugin, operation;
    bool ok = split_plugin_command(c.command, plugin, operation);
    EXPECT_EQ(ok, c.ok) << c.command;
    // The two outputs are compared only after a successful split; what a refused command leaves in
    // them is not part of the contract tested here.
    if (c.ok) {
      EXPECT_EQ(plugin, c.plugin) << c.command;
      EXPECT_EQ(operation, c.operation) << c.command;
    }
  }
}

}  // namespace
}  // namespace merrowin::framework
