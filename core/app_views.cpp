/*
 * Converts each app's zoom and window placement between the in-memory map and the stored JSON
 * text, and moves a zoom percentage along the fixed step table. parse_app_views reads the text
 * through parse_strict, checks every slug and entry, and hands window objects to parse_place. Any
 * single error fails the whole read rather than skipping one entry. write_app_views writes members
 * in a fixed order and leaves defaults out, so its text parses back to the same map minus the
 * all-default entries.
 */
#include "core/app_views.hpp"

#include <algorithm>
#include <iterator>

#include "core/json.hpp"
#include "core/slug.hpp"

namespace plenfold {

// Relies on kZoomSteps being sorted ascending. Going in, upper_bound finds the first step strictly
// above percent: 100 and 105 both give 110, and 300 or 400 give the last step, 300. Going out,
// lower_bound finds the first step not below percent and the step before it is taken: 105 gives
// 100 and 400 gives 300, while 50 or 10 give the first step, 50.
int zoom_step(int percent, int direction) {
  const auto* begin = std::begin(kZoomSteps);
  const auto* end = std::end(kZoomSteps);
  if (direction > 0) {
    const auto* next = std::upper_bound(begin, end, percent);
    return next == end ? *(end - 1) : *next;
  }
  if (direction < 0) {
    const auto* at = std::lower_bound(begin, end, percent);
    return at == begin ? *begin : *(at - 1);
  }
  // A direction of zero returns percent unchanged, even when it is not one of the steps.
  return percent;
}

namespace {

// Positions may be negative (a monitor left of or above the first); sizes are at least a
// usable window and at most a very large screen.
constexpr int kMaxCoordinate = 100000;
constexpr int kMinSize = 200;
constexpr int kMaxSize = 20000;

// All five members are required and any other member is refused. Each integer must pass
// int_in_range for its limits, and the first failure is returned with the member's name.
Result<WindowPlace> parse_place(const json& v) {
  if (!v.is_object()) return fail("window is not an object");
  if (auto bad = unknown_member(v, {"x", "y", "width", "height", "maximized"})) return fail("unknown member " + *bad);
  WindowPlace p;
  struct Field {
    const char* name;
    int* out;
    int lo, hi;
  };
  // The table ties each integer member to its output field and its limits, so one loop checks and
  // stores all four. x and y may be negative; width and height must lie between kMinSize and
  // kMaxSize.
  const Field fields[] = {{"x", &p.x, -kMaxCoordinate, kMaxCoordinate},
                          {"y", &p.y, -kMaxCoordinate, kMaxCoordinate},
                          {"width", &p.width, kMinSize, kMaxSize},
                          {"height", &p.height, kMinSize, kMaxSize}};
  for (const auto& f : fields) {
    if (!v.contains(f.name)) return fail(std::string("window without ") + f.name);
    auto n = int_in_range(v[f.name], f.lo, f.hi);
    if (!n) return fail(std::string("window ") + f.name + " out of range");
    *f.out = static_cast<int>(*n);
  }
  // maximized must be a JSON boolean; a number such as 0 or 1 is refused.
  if (!v.contains("maximized") || !v["maximized"].is_boolean()) return fail("window without maximized");
  p.maximized = v["maximized"].get<bool>();
  return p;
}

}  // namespace

Result<AppViews> parse_app_views(std::string_view text) {
  // Depth 8 leaves room for the root, apps, an entry and a window. Oversized text is refused by
  // parse_strict before any member is examined.
  auto doc = parse_strict(text, {.max_depth = 8, .max_bytes = kAppViewsMaxBytes});
  if (!doc) return fail(doc.error());
  const json& root = *doc;
  if (!root.is_object()) return fail("not an object");
  if (auto bad = unknown_member(root, {"apps"})) return fail("unknown member " + *bad);
  AppViews views;
  // A root without apps is valid and yields an empty map, as {} does.
  if (!root.contains("apps")) return views;
  const json& apps = root["apps"];
  if (!apps.is_object()) return fail("apps is not an object");
  for (const auto& [slug, entry] : apps.items()) {
    if (!is_app_slug(slug)) return fail("not an app slug: " + slug);
    if (!entry.is_object()) return fail(slug + " is not an object");
    if (auto bad = unknown_member(entry, {"zoom", "window"})) return fail(slug + ": unknown member " + *bad);
    AppView view;
    if (entry.contains("zoom")) {
      // int_in_range first bounds the zoom to the first and last step, then binary_search accepts
      // only exact steps. So 120 fails although it lies within range, and a string or a float
      // fails at int_in_range.
      auto z = int_in_range(entry["zoom"], kZoomSteps[0], std::end(kZoomSteps)[-1]);
      if (!z || !std::binary_search(std::begin(kZoomSteps), std::end(kZoomSteps), static_cast<int>(*z))) {
        return fail(slug + ": zoom is not a step");
      }
      view.zoom = static_cast<int>(*z);
    }
    if (entry.contains("window")) {
      auto place = parse_place(entry["window"]);
      if (!place) return fail(slug + ": " + place.error());
      view.place = *place;
    }
    // An entry with no members is stored as a default AppView.
    views[slug] = view;
  }
  return views;
}

std::string write_app_views(const AppViews& views) {
  ordered_json apps = ordered_json::object();
  for (const auto& [slug, view] : views) {
    // An all-default view is skipped, so an entry such as tasks in the test writes nothing at all.
    if (view == AppView{}) continue;
    ordered_json entry = ordered_json::object();
    // zoom is omitted at 100 even when a window is kept; reading restores kZoomDefault when zoom
    // is absent.
    if (view.zoom != kZoomDefault) entry["zoom"] = view.zoom;
    if (view.place) {
      ordered_json w;
      w["x"] = view.place->x;
      w["y"] = view.place->y;
      w["width"] = view.place->width;
      w["height"] = view.place->height;
      w["maximized"] = view.place->maximized;
      entry["window"] = std::move(w);
    }
    apps[slug] = std::move(entry);
  }
  // apps is written even when it is empty, giving {"apps":{}} for an empty map.
  ordered_json root;
  root["apps"] = std::move(apps);
  return to_compact(root);
}

}  // namespace plenfold
