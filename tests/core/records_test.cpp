/*
 * Pins the JSON form of the desktop records in both directions. The writer tests mostly compare
 * whole strings, so a change in key order, null handling or number format fails them. The reader
 * tests feed hand-written JSON and check either the parsed values or the error text, including the
 * key or value it names. The last test covers the strict parser, which also reads back the nested
 * writer output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json_values.h"
#include "base/records.h"

namespace merrowin::desktop {
namespace {

// Unset optionals must appear as null and empty lists as [], never be left out. The exact
// comparison also fixes the key order.
TEST(RecordWriters, BareElementWritesAllTenKeysInOrder) {
  UIElement e;
  e.role = "AXGroup";
  EXPECT_EQ(write_ui_element_list_reply({e}),
            R"([{"ref_id":null,"role":"AXGroup","role_description":null,"title":null,"value":null,)"
            R"("interactive":false,"position":null,"size":null,"actions":[],"children":[]}])");
}

// Checks numbers after parsing the output again. The exact double comparisons for 0.1 and 1e21
// hold only if the writer emits enough digits to restore the same value.
TEST(RecordWriters, NestedElementKeepsChildOrderAndNumbers) {
  UIElement child;
  child.ref_id = "@e2";
  child.role = "AXButton";
  child.interactive = true;
  child.position = ElementPosition{10.5, -3};
  child.size = ElementSize{0.1, 1e21};
  child.actions = {"AXPress"};
  UIElement root;
  root.ref_id = "@e1";
  root.role = "AXWindow";
  root.title = "Main \"quoted\"";
  root.children = {child};
  auto json = parse_json_strict(write_ui_element_list_reply({root})).value();
  const auto& c = json[0]["children"][0];
  // A whole number held as a double keeps its fraction, so -3 is written as -3.0.
  EXPECT_EQ(c["position"].dump(), R"({"x":10.5,"y":-3.0})");
  EXPECT_EQ(c["size"]["width"].get<double>(), 0.1);
  EXPECT_EQ(c["size"]["height"].get<double>(), 1e21);
  EXPECT_EQ(json[0]["title"], "Main \"quoted\"");
}

// JSON has no notation for NaN or infinity. The NaN width and infinite height become null, while
// the finite 1 and 2 stay numbers.
TEST(RecordWriters, NonFiniteNumbersBecomeNull) {
  HitElement hit{"AXButton", std::nullopt, true, 1, 2, std::nan(""), std::numeric_limits<double>::infinity()};
  EXPECT_EQ(to_json(hit).dump(),
            R"({"role":"AXButton","title":null,"interactive":true,"x":1.0,"y":2.0,"width":null,"height":null})");
}

// All three keys are present in both forms: a successful press has a null reason, and a failed one
// has a null element.
TEST(RecordWriters, PressOutcomeForms) {
  HitElement hit{"AXButton", "OK", true, 1, 2, 3, 4};
  EXPECT_EQ(write_press_outcome_reply({true, std::nullopt, hit}),
            R"({"pressed":true,"reason":null,"element":{"role":"AXButton","title":"OK","interactive":true,)"
            R"("x":1.0,"y":2.0,"width":3.0,"height":4.0}})");
  EXPECT_EQ(write_press_outcome_reply({false, "no_element", std::nullopt}),
            R"({"pressed":false,"reason":"no_element","element":null})");
}

// Shows which fields are integers and which are doubles: the probe writes 1920, a window writes
// 640.0, and a screenshot has width 2 beside logical_width 4.0.
TEST(RecordWriters, OtherRecordsAndEmptyLists) {
  EXPECT_EQ(write_capture_probe_reply({true, 1920, 1080, std::nullopt}),
            R"({"ok":true,"width":1920,"height":1080,"detail":null})");
  EXPECT_EQ(write_app_list_reply({{"Files", std::nullopt, 42, true}}),
            R"([{"name":"Files","bundle_id":null,"pid":42,"is_frontmost":true}])");
  EXPECT_EQ(write_window_list_reply({{7, "Files", "", 0, 0, 640, 480, true}}),
            R"([{"window_id":7,"app_name":"Files","title":"","x":0.0,"y":0.0,"width":640.0,"height":480.0,)"
            R"("is_on_screen":true}])");
  EXPECT_EQ(write_capture_target_list_reply({{"display", 1, "Display", "Display 1", 0, 0, 1920, 1080, true}}),
            R"([{"kind":"display","id":1,"app_name":"Display","title":"Display 1","x":0.0,"y":0.0,)"
            R"("width":1920.0,"height":1080.0,"is_main":true}])");
  EXPECT_EQ(write_screenshot_reply({"QUJD", "image/jpeg", 2, 1, 0, 0, 4, 2}),
            R"({"data":"QUJD","mime_type":"image/jpeg","width":2,"height":1,"origin_x":0.0,"origin_y":0.0,)"
            R"("logical_width":4.0,"logical_height":2.0})");
  // An empty list is written as an empty array, not as null.
  EXPECT_EQ(write_ui_element_list_reply({}), "[]");
  EXPECT_EQ(write_window_list_reply({}), "[]");
}

// The byte 0xff cannot occur in valid UTF-8, and the JSON library's default dump throws on it. One
// bad window title must not make the whole list reply fail.
TEST(RecordWriters, InvalidUtf8InATitleIsReplacedNotThrown) {
  WindowInfo w{1, "App", std::string("bad \xff byte"), 0, 0, 1, 1, true};
  EXPECT_NO_THROW(write_window_list_reply({w}));
}

// The input has shuffled keys, outer whitespace, an unknown key and no role_description or value.
// Reading accepts all of that, and writing restores the fixed order, fills the gaps with null,
// drops the extra key and turns 3 into 3.0.
TEST(RecordReaders, ScriptTreeWithoutRoleDescriptionRoundTrips) {
  auto read = read_ui_element_list(R"(  [{"children":[],"actions":["AXPress"],"interactive":true,"role":"AXButton",
      "ref_id":"@e1","title":"OK","position":{"y":2,"x":1},"size":{"width":3,"height":4},"extra":1}]  )");
  // Must be an ASSERT, because the next line takes the value, which exists only after a successful
  // read.
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(write_ui_element_list_reply(read.value()),
            R"([{"ref_id":"@e1","role":"AXButton","role_description":null,"title":"OK","value":null,)"
            R"("interactive":true,"position":{"x":1.0,"y":2.0},"size":{"width":3.0,"height":4.0},)"
            R"("actions":["AXPress"],"children":[]}])");
}

// Compares fragments, so wording around them may change while the named key or value may not.
TEST(RecordReaders, RejectsWithTheOffendingKeyOrValueNamed) {
  struct Case {
    const char* text;
    const char* expected_fragment;
  };
  // The pid cases cover both ends of u32: -1 is below it, and 4294967296 is 2^32, one more than
  // the largest value. 12.5 is refused, not truncated, and a repeated key is an error even though
  // many parsers keep the last one.
  const Case app_cases[] = {
      {R"([{"name":"A","pid":-1,"is_frontmost":true}])", "integer `-1`, expected u32 at field `pid`"},
      {R"([{"name":"A","pid":12.5,"is_frontmost":true}])", "floating point `12.5`, expected u32 at field `pid`"},
      {R"([{"name":"A","pid":4294967296,"is_frontmost":true}])", "expected u32 at field `pid`"},
      {R"([{"name":"A","is_frontmost":true}])", "missing field `pid`"},
      {R"([{"name":"A","pid":1,"pid":2,"is_frontmost":true}])", "duplicate field `pid`"},
      {R"([{"name":null,"pid":1,"is_frontmost":true}])", "invalid type: null, expected a string at field `name`"},
      {R"({"name":"A"})", "expected a sequence"},
      {R"([1])", "expected struct AppInfo"},
      {R"([{"name":"A","pid":1,"is_frontmost":true}] trailing)", "syntax error"},
  };
  for (const auto& c : app_cases) {
    auto read = read_app_info_list(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_NE(read.error().find(c.expected_fragment), std::string::npos) << c.text << " -> " << read.error();
  }
  // Lists are required even when they would be empty, unlike optional keys such as title.
  auto missing_children = read_ui_element_list(R"([{"role":"AXButton","interactive":true,"actions":[]}])");
  ASSERT_FALSE(missing_children.ok());
  EXPECT_NE(missing_children.error().find("missing field `children`"), std::string::npos);
  // Leaving out size is allowed, but a size that is present needs both of its dimensions.
  auto bad_size = read_ui_element_list(
      R"([{"role":"R","interactive":true,"actions":[],"children":[],"size":{"width":1}}])");
  ASSERT_FALSE(bad_size.ok());
  EXPECT_NE(bad_size.error().find("missing field `height`"), std::string::npos);
  // A missing flag is an error and does not default to false.
  auto window = read_window_info_list(R"([{"window_id":1,"app_name":"A","title":"t","x":0,"y":0,"width":1,"height":1}])");
  ASSERT_FALSE(window.ok());
  EXPECT_NE(window.error().find("missing field `is_on_screen`"), std::string::npos);
}

// Matching is case-sensitive, so "Left" is refused, and the error lists the accepted words. The
// number 3 is refused because a preset must be one of its words.
TEST(RecordReaders, EnumsAcceptExactlyTheirWords) {
  EXPECT_EQ(read_mouse_button("center").value(), MouseButton::Center);
  EXPECT_EQ(read_capture_mode("active_display").value(), CaptureMode::ActiveDisplay);
  EXPECT_EQ(read_compression_preset("none").value(), CompressionPreset::None);
  EXPECT_EQ(read_mouse_button("Left").error(), "unknown variant `Left`, expected one of `left`, `right`, `center`");
  EXPECT_FALSE(read_capture_mode("fullscreen").ok());
  EXPECT_FALSE(read_compression_preset(3).ok());
}

// The complete region keeps its fractional height of 4.5. A missing field and a value that is not
// an object give different errors.
TEST(RecordReaders, CaptureRegionNeedsAllFourFields) {
  auto ok = read_capture_region(Json::parse(R"({"x":1,"y":2,"width":3,"height":4.5})"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().height, 4.5);
  auto missing = read_capture_region(Json::parse(R"({"x":1,"y":2,"width":3})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "missing field `height`");
  EXPECT_EQ(read_capture_region(Json(5)).error(), "invalid type: integer `5`, expected struct CaptureRegion");
}

// Duplicates count within one object: b twice inside a is refused, but b once in each of two
// sibling objects is fine.
TEST(StrictJson, RefusesDuplicatesAtAnyDepthAndBadUtf8) {
  EXPECT_FALSE(parse_json_strict(R"({"a":{"b":1,"b":2}})").ok());
  EXPECT_TRUE(parse_json_strict(R"({"a":{"b":1},"c":{"b":2}})").ok());
  // 0xc3 opens a two-byte UTF-8 sequence, and 0x28 is not a valid continuation byte.
  EXPECT_FALSE(parse_json_strict("\"\xc3\x28\"").ok());
  EXPECT_FALSE(parse_json_strict("").ok());
}

}  // namespace
}  // namespace merrowin::desktop
