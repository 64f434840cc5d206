#pragma once
// Crash records as the host keeps them: crash_records, crash_done and crash_clear, capture
// installed at set-up, and the record of a window's failed web process.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_windows/app_windows.hpp"
#include "catalog/catalog.hpp"
#include "core/guarded.hpp"
#include "lib/context.hpp"
#include "plenfold/framework/backend.hpp"
#include "usage/usage.hpp"

namespace plenfold::host {

// The crash records: where they are kept ("crashes.jsonl"); nothing without a data directory.
// Commands that read or rewrite the file hold this part's lock.
struct CrashLog {
  std::optional<std::filesystem::path> file;
};

class Crash {
 public:
  // App and tool windows get the web-process watch.
  Crash(HostContext& ctx, Catalog& catalog, Usage& usage, AppWindows& windows);

  // Remembers "crashes.jsonl" in the data directory and installs crash capture with the shell
  // version. Nothing without a data directory; a failure is reported and ignored.
  void setup();

  // The web process of the window with this label failed (its `on_web_process_failed`):
  // appends a "web_process" record for the app the label stands for, with the shell version,
  // at the runtime's current time. Nothing without a data directory.
  void record_web_process_failure(std::string_view label, bool foreground);

  // The web-process hook of the window with this label (app, tool and launcher windows alike):
  // a content process that crashed or was ended for its memory use is recorded with
  // record_web_process_failure, in the foreground when the window held the focus at that
  // moment. A process that the program ended itself is no failure.
  fw::WebProcessHook web_process_watch(std::string label);

 private:
  void register_commands();
  HostContext& ctx_;
  Catalog& catalog_;
  Usage& usage_;
  Guarded<CrashLog> log_;
};

}  // namespace plenfold::host
