// The device bridge and the permission prompt in the real program: an app page's bridge
// request answered and the answer shown by the page, a frame of another origin refused, and
// a page's location request asking the person once, with the answer kept in "grants.json".
#include <fstream>
#include <regex>

#include "person_desktop.hpp"

namespace {

using plenfold::e2e::on_path;
using plenfold::e2e::PersonDesktop;
using plenfold::e2e::Program;
using namespace std::chrono_literals;

class Bridge : public PersonDesktop {
 protected:
  // Clicks the button of the shell's prompt window titled `title`: the first of its two
  // buttons, which sit side by side along the dialog's bottom edge.
  bool click_first_prompt_button(const std::string& title) {
    Program geometry(on_path("xdotool"), {"search", "--sync", "--name", title, "getwindowgeometry", "--shell"}, env_);
    if (geometry.wait_exit(30s) != 0) return false;
    auto number = [&](const std::string& key) {
      std::smatch m;
      const std::string line = geometry.first_line_with(key + "=");
      return std::regex_search(line, m, std::regex(key + "=([0-9]+)")) ? std::stoi(m[1].str()) : -1;
    };
    const int x = number("X"), y = number("Y"), w = number("WIDTH"), h = number("HEIGHT");
    if (x < 0 || y < 0 || w <= 0 || h <= 0) return false;
    return click(x + w / 4, y + h - 17);
  }
};

TEST_F(Bridge, AnAppPagesRequestIsAnsweredAndAFrameOfAnotherOriginIsRefused) {
  keep_demo_catalog();
  auto& shell = start_shell();

  // The timer page asks the shell for the notification state as it starts; the answer reaches
  // its listener, which shows the word on the page and in the window title. Nobody is signed
  // in to the launcher, so reminders cannot come yet.
  ASSERT_TRUE(open_app("timer")) << shell.output() << demo_->output();
  EXPECT_TRUE(shell.wait_line("window timer title: Timer (notifications: signed_out)", 30s)) << shell.output();
  // The page's scripts ran once: one request for the one page load.
  EXPECT_EQ(shell.count("plenfold-bridge timer POST 200"), 1u) << shell.output();
  EXPECT_TRUE(screenshot("timer"));

  // The frame of the service's web origin inside the links page posts to the bridge: refused
  // before any check, as every request whose origin is not the window's app.
  ASSERT_TRUE(open_app("links")) << shell.output();
  ASSERT_TRUE(demo_->wait_line("demo-service: 200 GET https://plenfold.example/static/clock.js ", 30s)) << demo_->output();
  ASSERT_TRUE(click_in_page(184, 337));
  EXPECT_TRUE(shell.wait_line("plenfold-bridge links POST 403", 30s)) << shell.output();
  EXPECT_TRUE(screenshot("frame"));
  EXPECT_FALSE(shell.saw("plenfold-bridge links POST 200")) << shell.output();
  EXPECT_EQ(shell.terminate(), 0);
}

TEST_F(Bridge, ALocationRequestAsksThePersonOnceAndTheAnswerIsKept) {
  keep_demo_catalog();
  auto& shell = start_shell();
  ASSERT_TRUE(open_app("photo-booth")) << shell.output() << demo_->output();

  // "Note where pictures are taken": the page asks for the location; the shell asks the person.
  const std::string prompt = "Allow Photo Booth to use your location?";
  ASSERT_TRUE(click_in_page(480, 97));
  ASSERT_TRUE(shell.wait_line("dialog shown: " + prompt, 30s)) << shell.output();
  EXPECT_TRUE(screenshot("prompt"));
  ASSERT_TRUE(click_first_prompt_button(prompt));  // "Allow"
  ASSERT_TRUE(shell.wait_line("window photo-booth permission geolocation allowed", 30s)) << shell.output();
  {
    std::ifstream in(root_ / "data" / "grants.json");
    const std::string grants((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(grants, R"({"photo-booth":{"location":"granted"}})");
  }

  // The page again, from a link to the app: the kept answer allows it without a prompt.
  EXPECT_EQ(second_launch({"plenfold://open/photo-booth?path=%2F%3Fagain%3D1"}), 0);
  ASSERT_TRUE(shell.wait_line("window photo-booth loaded https://photo-booth.apps.plenfold.example/?from=shell&again=1", 30s))
      << shell.output();
  ASSERT_TRUE(click_in_page(480, 97));
  ASSERT_TRUE(shell.wait_lines("window photo-booth permission geolocation", 2, 30s)) << shell.output();
  EXPECT_EQ(shell.count("window photo-booth permission geolocation allowed"), 2u) << shell.output();
  EXPECT_EQ(shell.count("dialog shown: "), 1u) << shell.output();
  EXPECT_EQ(shell.terminate(), 0);
}

}  // namespace
