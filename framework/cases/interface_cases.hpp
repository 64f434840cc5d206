#pragma once
// The interface's promises as one table of cases, run against both backends: the headless
// backend in the unit tests, the GTK backend in real windows under Xvfb (the end-to-end
// label). Whatever the host relies on is here: who may call, on which thread each hook runs,
// what happens to a refused navigation, how window instances are told apart.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plenfold/framework/backend.hpp"

namespace plenfold::fw::cases {

// What hooks, handlers and events saw, one line each ("navigation a pf-asset://… main").
class Recorder {
 public:
  void put(const std::string& line);
  // Whether a line starting with `prefix` is there, waiting up to `seconds` for it.
  bool wait_for(const std::string& prefix, int seconds = 10);
  std::optional<std::string> first(const std::string& prefix);
  std::vector<std::string> lines();
  void clear();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// What a page does, per backend: the headless backend injects it; in real windows the page
// itself does it and the driver waits until its effects are seen.
class PageDriver {
 public:
  virtual ~PageDriver() = default;
  virtual Backend& backend() = 0;
  Recorder& recorder() { return recorder_; }
  // The page of window `label` sets location.href; returns once the navigation has been
  // judged and, when allowed, shown.
  virtual void page_navigates(const std::string& label, const std::string& url) = 0;
  // Waits until the window shows `url` (real windows load on their own time).
  virtual bool shows(const std::string& label, const std::string& url) = 0;
  // The page posts `body` to the cases scheme; returns once the handler has seen it.
  virtual void page_posts(const std::string& label, const std::string& body) = 0;
  // The page sends a command on the channel; the answer's text or the refusal's.
  virtual Result<std::string> page_invokes(const std::string& label, const std::string& command) = 0;
  // Lets what was set off happen (hooks posted to the main thread, script answers).
  virtual void settle() = 0;

 private:
  Recorder recorder_;
};

// The pages of the cases on the asset origin, the command handler, the "cases" scheme and the
// event hook, all recording into the driver's recorder; and the window "_anchor", which stays
// open until the last case so that the last-window rule ends the run only there.
void prepare(PageDriver& driver);

struct InterfaceCase {
  const char* name;
  // Appends a line per broken promise.
  std::function<void(PageDriver&, std::vector<std::string>& broken)> run;
};
const std::vector<InterfaceCase>& interface_cases();

// Runs every case in order; each result goes to `say` ("case <name>: ok" or "case <name>:
// FAILED <what>"). Answers the number of failed cases.
int run_all(PageDriver& driver, const std::function<void(const std::string&)>& say);

}  // namespace plenfold::fw::cases
