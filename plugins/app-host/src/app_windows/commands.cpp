// The launcher's commands on app and tool windows.

#include "app_windows/app_windows.hpp"
#include "core/idle_sleep.hpp"
#include "core/json.hpp"
#include "core/slug.hpp"
#include "core/text.hpp"

namespace plenfold::host {

namespace {

// The slug argument, checked before anything else.
Result<std::string, HostError> slug_arg(const json& a) {
  // Every command that takes a slug passes through here first, so a malformed slug is refused with
  // not_slug before any window is looked up or created.
  std::string slug = a["slug"].get<std::string>();
  if (!is_app_slug(slug)) return refuse(HostError::not_slug());
  return slug;
}

// The open app window of a slug argument, or "unknown app".
Result<std::string, HostError> open_window_arg(fw::Backend& b, const json& a) {
  // The shape is checked before existence, so a malformed slug gets not_slug even when no such
  // window exists.
  auto slug = slug_arg(a);
  if (!slug.ok()) return slug;
  if (!b.has_window(slug.value())) return refuse(HostError::unknown_app());
  return slug;
}

// An absent, null or non-string value becomes nullopt, so open_app and open_tool treat all of
// these as "not given".
std::optional<std::string> optional_string(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

}  // namespace

// b is a reference into ctx_.backend that several lambdas capture by reference, so it stays valid
// only as long as ctx_ does.
void AppWindows::register_commands() {
  fw::Backend& b = ctx_.backend;
  ctx_.add_command({.name = "open_app",
                    .args = {{"slug", ArgType::kString}, {"path", ArgType::kString, true}},
                    .run = [this](const json& a) -> Answer {
                      // slug_arg, not open_window_arg, because opening has to work when no window
                      // exists yet.
                      auto slug = slug_arg(a);
                      if (!slug.ok()) return refuse(slug.error());
                      return answer_done(open_app_window(slug.value(), optional_string(a["path"])));
                    }});
  ctx_.add_command({.name = "show_app",
                    .args = {{"slug", ArgType::kString}},
                    .run = [this, &b](const json& a) -> Answer {
                      auto slug = open_window_arg(b, a);
                      if (!slug.ok()) return refuse(slug.error());
                      // The page is woken before the window is shown and focused, so a hibernated
                      // window comes back at its kept address. Each HOST_TRY step has to succeed
                      // before the next one runs.
                      HOST_TRY(wake_app_window(slug.value()));
                      HOST_TRY(b.show(slug.value()));
                      return answer_done(done_of(b.focus(slug.value())));
                    }});
  ctx_.add_command({.name = "hide_app",
                    .args = {{"slug", ArgType::kString}},
                    .run = [this, &b](const json& a) -> Answer {
                      auto slug = open_window_arg(b, a);
                      if (!slug.ok()) return refuse(slug.error());
                      HOST_TRY(b.hide(slug.value()));
                      // restart is false, so a window whose idle time is already counting (it lost
                      // focus first, say) keeps its earlier start and sleeps no later than it
                      // would have.
                      start_idle(slug.value(), false);
                      return answer_done(Done{});
                    }});
  ctx_.add_command({.name = "close_app",
                    .args = {{"slug", ArgType::kString}},
                    .run = [this, &b](const json& a) -> Answer {
                      auto slug = slug_arg(a);
                      if (!slug.ok()) return refuse(slug.error());
                      // The window_opening_ lock is held across the destroy and the forget, so
                      // they do not run alongside anything else that holds it. A broken lock
                      // refuses the command.
                      auto opening = window_opening_.lock();
                      if (!opening) return refuse(lock_broken());
                      // When no window exists, destroy is skipped and forget_app still runs.
                      // Closing a gone app therefore clears its leftover state and answers null
                      // instead of unknown_app.
                      if (b.has_window(slug.value())) HOST_TRY(b.destroy(slug.value()));
                      forget_app(slug.value(), std::nullopt);
                      return answer_null();
                    }});
  ctx_.add_command({.name = "set_app_title",
                    .args = {{"slug", ArgType::kString}, {"title", ArgType::kString}},
                    .run = [&b](const json& a) -> Answer {
                      auto slug = open_window_arg(b, a);
                      if (!slug.ok()) return refuse(slug.error());
                      const std::string title = clean_name(a["title"].get<std::string>());
                      return answer_done(done_of(b.set_title(slug.value(), title)));
                    }});
  ctx_.add_command({.name = "open_tool",
                    .args = {{"slug", ArgType::kString}, {"name", ArgType::kString, true}},
                    .run = [this](const json& a) -> Answer {
                      auto slug = slug_arg(a);
                      if (!slug.ok()) return refuse(slug.error());
                      return answer_done(open_tool_window(slug.value(), optional_string(a["name"])));
                    }});
  // This build opens no development windows: the launcher's call is refused like an address it
  // may not open; anyone else's is refused by the caller check first.
  ctx_.add_command({.name = "open_dev_app",
                    .args = {{"slug", ArgType::kString}, {"url", ArgType::kString}},
                    .run = [](const json&) -> Answer { return refuse(HostError::not_outside_page()); }});
  // Only labels that pass is_app_slug are listed, the same filter that window_focus and start_idle
  // apply.
  ctx_.add_command({.name = "list_apps", .run = [&b](const json&) -> Answer {
                      json slugs = json::array();
                      for (const auto& label : b.window_labels()) {
                        if (is_app_slug(label)) slugs.push_back(label);
                      }
                      return answer(slugs);
                    }});
  // How long an idle app window keeps its page: without `minutes` the person's choice as it
  // is; with it, one of the fixed choices (0: never) to keep and apply at once.
  ctx_.add_command({.name = "idle_sleep",
                    .args = {{.name = "minutes", .type = ArgType::kInteger, .optional = true}},
                    .run = [this](const json& a) -> Answer {
                      if (a.contains("minutes")) {
                        // The value must be an integer from 0 to 1440, the minutes in a day.
                        // Anything else is refused, with the raw value shown in compact form, and
                        // is_idle_sleep_choice then narrows it to the fixed choices.
                        const auto minutes = int_in_range(a["minutes"], 0, 24 * 60);
                        if (!minutes || !is_idle_sleep_choice(*minutes)) {
                          return refuse(HostError::message("unknown idle time: " + to_compact(a["minutes"])));
                        }
                        HOST_TRY(set_idle_sleep(static_cast<int>(*minutes)));
                      }
                      // The reply is read back rather than echoing minutes, so "overridden" also
                      // reports when hibernate_after_ms in the config fixes the time for this run.
                      const IdleSleep now = idle_sleep();
                      return answer(json{{"minutes", now.minutes}, {"overridden", now.overridden}});
                    }});
  // The slugs of the open tool windows, so the launcher can list them beside the apps.
  ctx_.add_command({.name = "list_tools", .run = [&b](const json&) -> Answer {
                      json slugs = json::array();
                      for (const auto& label : b.window_labels()) {
                        // rfind at position 0 is a prefix test. The prefix is cut off, so a tool
                        // label of kToolLabelPrefix followed by a slug is reported as that slug
                        // alone.
                        if (label.rfind(kToolLabelPrefix, 0) == 0) slugs.push_back(label.substr(kToolLabelPrefix.size()));
                      }
                      return answer(slugs);
                    }});
}

}  // namespace plenfold::host
