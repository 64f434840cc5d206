#pragma once
// What a person's desktop adds around the shell in the app-window tests: a browser that only
// writes down what it was asked to open, the mouse (xdotool) on windows that open at 0,0 with
// no window manager, a window's close button (the message a window manager sends when it is
// pressed), and the web engine's content processes under the shell.
//
// The browser stand-in is the desktop's default handler for http and https addresses (an
// application entry in the person's data directory and their mimeapps.list), so the shell's
// opener finds it as it would find a real browser. Each address it is given is appended to
// "opened.txt" and announced on the shell's own output as "browser stand-in <n>: <address>".

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "demo_shell.hpp"

namespace plenfold::e2e {

// The full path of a program on PATH, or "".
inline std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const auto candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// The process ids of every descendant of `root` whose command name starts with `prefix`.
inline std::set<pid_t> descendants_named(pid_t root, const std::string& prefix) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid <= 0) continue;
      std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
      std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // "pid (comm) state ppid …": the name may hold spaces and parentheses.
      const auto open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close < open) continue;
      name[pid] = stat.substr(open + 1, close - open - 1);
      std::istringstream rest(stat.substr(close + 1));
      std::string state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      parent[pid] = ppid;
    }
    ::closedir(d);
  }
  std::set<pid_t> out;
  for (const auto& [pid, n] : name) {
    if (!n.starts_with(prefix)) continue;
    for (pid_t p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) {
        out.insert(pid);
        break;
      }
    }
  }
  return out;
}

class PersonDesktop : public DemoShell {
 protected:
  void SetUp() override {
    DemoShell::SetUp();
    install_browser_stand_in();
  }

  void install_browser_stand_in() {
    opened_ = root_ / "opened.txt";
    const auto script = root_ / "bin" / "browser-stand-in";
    std::filesystem::create_directories(script.parent_path());
    std::ofstream(script) << "#!/bin/sh\n"
                          << "printf '%s\\n' \"$1\" >> '" << opened_.string() << "'\n"
                          << "n=$(wc -l < '" << opened_.string() << "')\n"
                          << "echo \"browser stand-in $n: $1\" >&2\n";
    ::chmod(script.c_str(), 0755);
    std::filesystem::create_directories(root_ / "share" / "applications");
    std::ofstream(root_ / "share" / "applications" / "e2e-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Browser stand-in\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(root_ / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n"
           "x-scheme-handler/https=e2e-browser.desktop\n";
  }

  // The addresses the browser stand-in was given, in order.
  std::vector<std::string> opened() {
    std::vector<std::string> out;
    std::ifstream in(opened_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The height of an app window's menu bar in the test's default theme.
  static constexpr int kAppMenuBarHeight = 24;

  // A left click at x,y of the screen (the windows sit at 0,0); false when xdotool failed.
  bool click(int x, int y) {
    const std::string xdotool = on_path("xdotool");
    if (xdotool.empty()) {
      ADD_FAILURE() << "xdotool is missing (scripts/install-deps installs it)";
      return false;
    }
    Program p(xdotool, {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}, env_);
    return p.wait_exit(30s) == 0;
  }

  // A click at x,y of an app window's page: the window's menu bar sits above the page.
  bool click_in_page(int x, int y) { return click(x, y + kAppMenuBarHeight); }

  // Opens an app as a link from a second launch would, and waits until its page has loaded.
  bool open_app(const std::string& slug) {
    if (second_launch({"plenfold://open/" + slug}) != 0) return false;
    return shell_->wait_line("window " + slug + " loaded https://" + slug + ".apps.plenfold.example/?from=shell", 90s);
  }

  // The id of the visible window whose title matches `title`, or "" when none shows.
  std::string window_id(const std::string& title, bool wait) {
    std::vector<std::string> a{"xdotool", "search"};
    if (wait) a.push_back("--sync");
    a.insert(a.end(), {"--onlyvisible", "--name", title});
    // A window that goes away while xdotool reads the window list makes it fail (BadWindow):
    // a waiting search is tried again until its minute is up.
    const auto until = std::chrono::steady_clock::now() + 60s;
    do {
      Program x("/usr/bin/env", a, env_);
      if (x.wait_exit(60s) == 0) {
        for (const auto& l : x.lines()) {
          if (!l.empty() && l.find_first_not_of("0123456789") == std::string::npos) return l;
        }
        return {};
      }
    } while (wait && std::chrono::steady_clock::now() < until);
    return {};
  }

  // The person presses the close button of the window titled `title`.
  bool press_close_button(const std::string& title) {
    const std::string id = window_id(title, true);
    if (id.empty()) {
      ADD_FAILURE() << "no window titled " << title;
      return false;
    }
    Program c(PLENFOLD_CLOSE_WINDOW_BIN, {id}, env_);
    return c.wait_exit(30s) == 0;
  }

  // The lines of a JSON-lines record file in the data directory, parsed.
  std::vector<nlohmann::json> records(const std::string& file) {
    std::vector<nlohmann::json> out;
    std::ifstream in(root_ / "data" / file);
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
  }

  std::filesystem::path opened_;
};

}  // namespace plenfold::e2e
