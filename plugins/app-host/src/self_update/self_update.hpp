#pragma once
// The shell's own update, the host's half: a loop on a thread of its own (first check 20 s
// after start, then every 6 hours on the runtime's clock) that reads the signed release feed,
// downloads a newer release for this kind of installation, verifies it before it is written
// anywhere, and asks the person whether to restart into it. "Restart now" installs it, writes
// the open app windows to "reopen.json" and starts the program again with the same arguments;
// the next start reopens those windows. The rules are core/self_update.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_views/app_views.hpp"
#include "app_windows/app_windows.hpp"
#include "core/minisign.hpp"
#include "core/self_update.hpp"
#include "lib/context.hpp"

namespace plenfold::host {

// Where verified downloads wait for the person's answer (owner-only, in the data directory).
inline constexpr const char* kSelfUpdateDir = "updates";
inline constexpr std::int64_t kReleaseFeedTimeLimitMs = 60000;
inline constexpr std::int64_t kReleasePackageTimeLimitMs = 600000;

// What the program does that the host cannot: run the system's package installer with the
// administrator's consent, and start the program again. Tests give recording stand-ins.
struct SelfUpdateActions {
  // Runs the command (argv[0] an absolute path, no shell) and answers its exit status; an
  // error when it could not be started.
  std::function<Result<int>(const std::vector<std::string>& argv)> run;
  // Ends this run so that the program at the path starts in its place with the arguments this
  // one was started with; an error when that cannot be arranged.
  std::function<Status(const std::filesystem::path& program)> exec_again;
};

// The settings the loop needs, from the compiled configuration.
struct SelfUpdateSettings {
  std::string feed_url;                // https address of "latest.json"
  std::optional<MinisignPublicKey> key;  // nothing: no usable key, nothing is trusted
};

// Replaces the program file with the package's bytes: written beside it under a temporary name
// (created exclusively, never through a link), flushed, given the program's mode, renamed over
// it, and the folder flushed. The old program stays whole on any failure.
Status replace_program_file(const std::filesystem::path& program, const std::filesystem::path& package);

class SelfUpdate {
 public:
  SelfUpdate(HostContext& ctx, AppWindows& windows, AppViewStore& views);

  void set_actions(SelfUpdateActions actions) { actions_ = std::move(actions); }
  // Starts the loop (once per run). A feed without a usable key is not fetched: the line
  // says so and nothing runs.
  Status start(SelfUpdateSettings settings);

  // Reopens the app windows listed before the last restart into an update, each at its place
  // and page, and removes the list. Runs on a worker (app windows are opened from there).
  void reopen_listed_windows();
  // Writes the open app windows' list (slug, page, place) atomically.
  Status write_reopen_list();

 private:
  void loop();
  // One check; the error is the diagnostic text.
  Status pass();
  Result<std::string> fetch(const std::string& url, std::size_t max_bytes, std::int64_t time_limit_ms,
                            bool whole_download);
  // Shows the dialog and waits for the answer: true for "Restart now".
  bool ask(const ShellVersion& version);
  Status install_and_restart(InstallKind kind, const std::filesystem::path& program,
                             const std::filesystem::path& package, const std::string& signature);
  std::optional<std::filesystem::path> directory() const;

  HostContext& ctx_;
  AppWindows& windows_;
  AppViewStore& views_;
  SelfUpdateActions actions_;
  SelfUpdateSettings settings_;
  bool started_ = false;
};

}  // namespace plenfold::host
