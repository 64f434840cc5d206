// Fuzzes what a launch hands the program: the arguments a later launch passes over the
// single-instance socket, the links found among them, and each link as the deep-link handler
// judges it. Any bytes must be refused or taken cleanly; what is taken must keep its rules.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/deep_links.hpp"
#include "core/slug.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "framework/gtk/handover.hpp"

namespace {

const plenfold::LinkScope kScope{"plenfold.example", "apps.plenfold.example"};

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

void judge_link(const std::string& link) {
  auto url = plenfold::parse_url(link);
  if (!url) return;
  (void)plenfold::is_auth_callback_link(*url);
  const bool hosted = plenfold::is_hosted_link(kScope, *url);
  if (plenfold::is_sign_in_link(kScope, *url) && !hosted) fail("a sign-in link that is not hosted", link);
  auto target = plenfold::link_to_app(kScope, link);
  if (!target) return;
  if (!plenfold::is_app_slug(target->slug)) fail("a link to no app slug", link);
  if (target->path != "/" && !plenfold::check_app_path(target->path)) fail("a link to a path outside the app", link);
  const std::string stripped = plenfold::strip_handoff_pairs(target->path);
  if (plenfold::strip_handoff_pairs(stripped) != stripped) fail("stripping the hand-off pairs twice differs", link);
}

void take_args(const std::vector<std::string>& args) {
  for (const std::string& link : plenfold::links_in_launch_args(args, "plenfold")) {
    if (link.size() < 10 || plenfold::ascii_lower(link.substr(0, 9)) != "plenfold:") {
      fail("a launch link of another scheme", link);
    }
    judge_link(link);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // As the running instance reads a later launch's message.
  const auto decoded = plenfold::fw::gtk::decode_handover(text);
  if (decoded.state == plenfold::fw::gtk::HandoverDecode::State::kComplete) {
    auto again = plenfold::fw::gtk::encode_handover(decoded.args);
    if (!again) fail("decoded arguments do not encode", again.error());
    const auto back = plenfold::fw::gtk::decode_handover(*again);
    if (back.state != plenfold::fw::gtk::HandoverDecode::State::kComplete || back.args != decoded.args) {
      fail("arguments do not read back", *again);
    }
    take_args(decoded.args);
  }

  // As a command line: arguments split at zero bytes.
  std::vector<std::string> args;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      args.emplace_back(text.substr(from, i - from));
      from = i + 1;
    }
  }
  take_args(args);

  // One link as it reaches the handler, whatever its scheme.
  judge_link(std::string(text));
  return 0;
}
