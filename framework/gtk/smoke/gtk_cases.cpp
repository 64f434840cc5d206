// The interface's table of promises on the GTK backend, in real windows: each page action is
// done by the page itself (scripts run in it), and the driver waits until its effects are
// seen. Prints "case <name>: ok" or "…: FAILED …" per case, then "cases: passed" or
// "cases: failed <n>"; exits with 0 when every case held and the loop ended with status 0.
#include <cstdio>
#include <thread>

#include "interface_cases.hpp"
#include "plenfold/framework/gtk.hpp"

namespace pf = plenfold::fw;

namespace {

std::string js_string(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

class GtkDriver final : public pf::cases::PageDriver {
 public:
  explicit GtkDriver(pf::Backend& b) : b_(b) {}
  pf::Backend& backend() override { return b_; }

  void page_navigates(const std::string& label, const std::string& url) override {
    (void)b_.eval_script(label, "location.href = " + js_string(url) + ";");
    (void)recorder().wait_for("navigation " + label + " " + url + " ");
    if (url.find("refused") == std::string::npos) (void)shows(label, url);
    settle();
  }

  bool shows(const std::string& label, const std::string& url) override {
    // The webview loads on its own time: ask the page until its document is that address,
    // loaded, for 15 s at most.
    const std::string want = "\"" + url + " complete\"";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
      auto answer = std::make_shared<pf::cases::Recorder>();
      b_.eval_script_with_answer(label, "location.href + ' ' + document.readyState",
                                 [answer](plenfold::Result<std::string> r) { answer->put(r ? r.value() : "error"); });
      if (answer->wait_for("", 5) && answer->first("") == want && b_.current_url(label).value_or("") == url) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void page_posts(const std::string& label, const std::string& body) override {
    (void)b_.eval_script(label, "fetch('cases://localhost/post', {method: 'POST', body: " + js_string(body) + "});");
    (void)recorder().wait_for("scheme " + label + " ");
  }

  plenfold::Result<std::string> page_invokes(const std::string& label, const std::string& command) override {
    const std::string key = "k" + std::to_string(++calls_);
    (void)b_.eval_script(label, "fetch('ipc://localhost/' + encodeURIComponent(" + js_string(command) +
                                    "), {method: 'POST', body: '{}'}).then(r => r.text().then(t => fetch("
                                    "'cases://localhost/report', {method: 'POST', body: " + js_string(key) +
                                    " + ' ' + r.status + ' ' + t})));");
    const std::string prefix = "report " + label + " " + key + " ";
    if (!recorder().wait_for(prefix)) return plenfold::fail("no report");
    const std::string rest = recorder().first(prefix)->substr(prefix.size());
    const auto space = rest.find(' ');
    const std::string status = rest.substr(0, space);
    const std::string text = space == std::string::npos ? "" : rest.substr(space + 1);
    if (status == "200") return text;
    return plenfold::fail(text);
  }

  void settle() override {
    for (int i = 0; i < 3; ++i) b_.run_on_main_sync([] {});
  }

 private:
  pf::Backend& b_;
  int calls_ = 0;
};

}  // namespace

int main() {
  pf::AppParams params;
  params.identifier = "cases.plenfold.test";
  params.name = "Plenfold Cases";
  params.link_scheme = "plenfold";
  auto backend = pf::make_gtk_backend(params);
  // Never destroyed: late page reports may still arrive while the program ends.
  auto* driver = new GtkDriver(*backend);
  pf::cases::prepare(*driver);
  int failed = -1;
  if (auto st = backend->runtime().spawn_thread("cases", [driver, &failed] {
        failed = pf::cases::run_all(*driver, [](const std::string& line) {
          std::fprintf(stderr, "%s\n", line.c_str());
          std::fflush(stderr);
        });
        std::fprintf(stderr, "%s\n", failed == 0 ? "cases: passed" : ("cases: failed " + std::to_string(failed)).c_str());
      });
      !st) {
    std::fprintf(stderr, "cases: no thread: %s\n", st.error().c_str());
    return 1;
  }
  const int status = backend->run();
  backend->shutdown();
  std::fprintf(stderr, "cases: loop ended with %d\n", status);
  return failed == 0 && status == 0 ? 0 : 1;
}
