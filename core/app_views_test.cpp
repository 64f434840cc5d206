/*
 * Checks zoom stepping against a table of cases, a write-then-read round trip, and a list of texts
 * the strict reader must refuse.
 */
#include "core/app_views.hpp"

#include <gtest/gtest.h>

namespace plenfold {
namespace {

TEST(AppViews, ZoomStepsInAndOutAndStopsAtTheEnds) {
  struct Case {
    int from, direction, to;
  };
  // The cases cover exact steps, both ends, values between steps (67 in to 75, and 105 in either
  // direction) and values outside the table (400 out to 300, 10 in to 50).
  const Case cases[] = {
      {100, +1, 110}, {100, -1, 90}, {110, -1, 100}, {300, +1, 300}, {50, -1, 50},
      {67, +1, 75},   {105, +1, 110}, {105, -1, 100}, {400, -1, 300}, {10, +1, 50},
  };
  for (const auto& c : cases) EXPECT_EQ(zoom_step(c.from, c.direction), c.to) << c.from << " " << c.direction;
}

TEST(AppViews, WrittenViewsReadBackAndDefaultsAreLeftOut) {
  AppViews views;
  views["notes"] = {125, WindowPlace{-40, 30, 900, 700, true}};
  views["timer"] = {80, std::nullopt};
  views["tasks"] = {};
  // The expected text shows the written order: apps sorted by slug through the map, zoom before
  // window, and the window fields in a fixed order. tasks is absent because its view is all
  // defaults.
  const std::string text = write_app_views(views);
  EXPECT_EQ(text,
            "{\"apps\":{\"notes\":{\"zoom\":125,\"window\":{\"x\":-40,\"y\":30,\"width\":900,\"height\":700,"
            "\"maximized\":true}},\"timer\":{\"zoom\":80}}}");
  auto back = parse_app_views(text);
  ASSERT_TRUE(back) << back.error();
  // tasks is erased before comparing, because a default view is never written and so cannot be
  // read back.
  views.erase("tasks");
  EXPECT_EQ(*back, views);
}

TEST(AppViews, AFileThatIsNotExactlyRightIsRefused) {
  // Each text breaks one rule: a non-object root, an unknown top-level member, an uppercase slug,
  // a zoom off the steps, a zoom given as a string or a float, an unknown entry member, a repeated
  // zoom, a width below the minimum, a missing maximized, an unknown window member, and truncated
  // JSON.
  const char* bad[] = {
      "[]",
      "{\"apps\":{},\"more\":1}",
      "{\"apps\":{\"Notes\":{}}}",
      "{\"apps\":{\"notes\":{\"zoom\":120}}}",
      "{\"apps\":{\"notes\":{\"zoom\":\"125\"}}}",
      "{\"apps\":{\"notes\":{\"zoom\":125.0}}}",
      "{\"apps\":{\"notes\":{\"colour\":1}}}",
      "{\"apps\":{\"notes\":{\"zoom\":125,\"zoom\":150}}}",
      "{\"apps\":{\"notes\":{\"window\":{\"x\":0,\"y\":0,\"width\":10,\"height\":700,\"maximized\":false}}}}",
      "{\"apps\":{\"notes\":{\"window\":{\"x\":0,\"y\":0,\"width\":900,\"height\":700}}}}",
      "{\"apps\":{\"notes\":{\"window\":{\"x\":0,\"y\":0,\"width\":900,\"height\":700,\"maximized\":false,\"z\":1}}}}",
      "{\"apps\":",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_app_views(text)) << text;
  // Text one byte over kAppViewsMaxBytes is refused even though it contains only spaces.
  EXPECT_FALSE(parse_app_views(std::string(kAppViewsMaxBytes + 1, ' ')));
  auto empty = parse_app_views("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace plenfold
