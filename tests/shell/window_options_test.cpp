/*
 * Checks how the options of a new window are put together from the JSON a page sends and an
 * optional base, here the configured main window. A field in the JSON wins, a missing one is taken
 * from the base, and without a base it stays unset or at its default. The last test covers the
 * reading of units.
 */
#include <gtest/gtest.h>

#include "framework/window.h"

namespace merrowin::framework {
namespace {

using desktop::Json;

// The configured main window, as the shell hands it over for a window made again.
WindowOptions configured_main() {
  WindowOptions o{.label = "main", .url = "index.html", .width = 860, .height = 640};
  o.min_width = 760;
  o.min_height = 560;
  o.center = true;
  return o;
}

TEST(WindowOptions, AWindowMadeAgainUnderAConfiguredLabelKeepsItsConfiguration) {
  auto made = window_options_from_json(
      Json{{"label", "main"}, {"url", "index.html"}, {"title", "Merrowin"}}, configured_main());
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made.value().width, 860);
  EXPECT_EQ(made.value().height, 640);
  EXPECT_EQ(made.value().min_width, 760);
  EXPECT_EQ(made.value().min_height, 560);
  EXPECT_TRUE(made.value().center);
  // Neither the page nor configured_main sets this, so it is the default.
  EXPECT_TRUE(made.value().resizable);
}

TEST(WindowOptions, WhatThePageGivesOverridesTheBase) {
  auto made = window_options_from_json(
      Json{{"label", "main"}, {"width", 500}, {"resizable", false}}, configured_main());
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made.value().width, 500);
  EXPECT_EQ(made.value().height, 640);
  EXPECT_FALSE(made.value().resizable);
}

TEST(WindowOptions, WithoutABaseAWindowHasOnlyWhatThePageGives) {
  auto made = window_options_from_json(Json{{"label", "card"}, {"url", "index.html#/card"}});
  ASSERT_TRUE(made.ok()) << made.error();
  // An absent size is kept as no value, so it can be told apart from a size that was given.
  EXPECT_FALSE(made.value().width.has_value());
  EXPECT_FALSE(made.value().min_width.has_value());
  EXPECT_FALSE(made.value().center);
}

TEST(WindowUnits, OnlyLogicalAndPhysicalAreUnits) {
  struct Case {
    Json value;
    std::optional<Unit> unit;
  };
  // An empty unit marks a value that must be refused. Null and a number are in the list because a
  // wrong JSON type must give an error as well, not only an unknown word.
  for (const auto& c : {Case{"logical", Unit::logical}, Case{"physical", Unit::physical},
                        Case{"points", {}}, Case{Json(nullptr), {}}, Case{2, {}}}) {
    auto unit = unit_from_json(c.value);
    EXPECT_EQ(unit.ok(), c.unit.has_value()) << c.value.dump();
    if (unit.ok() && c.unit) EXPECT_EQ(unit.value(), *c.unit) << c.value.dump();
  }
}

}  // namespace
}  // namespace merrowin::framework
