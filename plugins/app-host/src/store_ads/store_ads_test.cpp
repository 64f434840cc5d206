// The store and ads commands on a desktop without either: checked arguments, fixed answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "frame/host.hpp"
#include "plenfold/framework/headless.hpp"

namespace plenfold::host {
namespace {

// items(2) gives [{"productId":"plus.p0","kind":"subs"},{"productId":"plus.p1","kind":"subs"}];
// `kind` lets a case use a kind the rules reject.
std::string items(int n, const std::string& kind = "subs") {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"productId":"plus.p)" + std::to_string(i) + R"(","kind":")" + kind + "\"}";
  return out + "]";
}

// Together the cases pin the item cap (20 pass, 21 are refused), the order of shape checks before
// rules, and the launcher-only access.
TEST(StoreAndAds, FixedAnswersAfterTheChecks) {
  fw::HeadlessBackend backend{fw::HeadlessOptions{}};
  Host host{backend, HostConfig{}};
  const std::string uuid = "123e4567-e89b-12d3-a456-426614174000";
  const std::string refused = "not a page the launcher opens outside itself";
  const std::string no_store = "not implemented on this platform yet: the App Store";
  // A case with an answer must succeed with exactly that JSON text; one without must fail with
  // exactly `error`.
  struct Case {
    const char* caller;
    const char* name;
    std::string args;
    std::optional<std::string> answer;  // nothing: fails with `error`
    std::string error;
  } cases[] = {
      {"_launcher", "store_products", R"({"items":[]})", R"({"available":false,"products":[]})", ""},
      {"_launcher", "store_products", R"({"items":)" + items(20) + "}", R"({"available":false,"products":[]})", ""},
      {"_launcher", "store_products", R"({"items":)" + items(21) + "}", std::nullopt, refused},
      {"_launcher", "store_products", R"({"items":)" + items(1, "sub") + "}", std::nullopt, refused},
      {"_launcher", "store_products", R"({"items":[{"productId":"Plus","kind":"subs"}]})", std::nullopt, refused},
      {"_launcher", "store_products", R"({"items":[{"productId":"plus"}]})", std::nullopt,
       "invalid arguments for store_products: items[0]: missing `kind`"},
      {"_launcher", "store_products", R"({"items":["plus"]})", std::nullopt,
       "invalid arguments for store_products: items[0]: expected an object"},
      {"_launcher", "store_buy", R"({"productId":"plus","basePlan":null,"userId":"000000000000000000000000000000000000"})",
       R"({"state":"unavailable"})", ""},
      {"_launcher", "store_buy", R"({"productId":"plus","basePlan":"year","userId":")" + uuid + "\"}",
       R"({"state":"unavailable"})", ""},
      {"_launcher", "store_buy", R"({"productId":"plus","basePlan":"week","userId":")" + uuid + "\"}", std::nullopt, refused},
      {"_launcher", "store_buy", R"({"productId":"plus","basePlan":null,"userId":"abc"})", std::nullopt, refused},
      {"_launcher", "store_buy", R"({"productId":"","basePlan":null,"userId":")" + uuid + "\"}", std::nullopt, refused},
      {"_launcher", "store_unfinished", R"({"restore":true})", R"({"purchases":[]})", ""},
      {"_launcher", "store_finish", R"({"transactionId":"12345"})", std::nullopt, no_store},
      {"_launcher", "store_finish", R"({"transactionId":"12a"})", std::nullopt, refused},
      {"_launcher", "store_manage", "{}", std::nullopt, no_store},
      {"_launcher", "set_ads", R"({"show":true,"userId":null})", R"({"bannerHeight":0,"privacyOptions":false})", ""},
      {"_launcher", "set_ads", R"({"show":false,"userId":")" + uuid + "\"}", R"({"bannerHeight":0,"privacyOptions":false})", ""},
      {"_launcher", "set_ads", R"({"show":true,"userId":")" + uuid.substr(1) + "\"}", std::nullopt, refused},
      {"_launcher", "show_rewarded_ad", "{}", R"({"earned":false,"reason":"unavailable"})", ""},
      {"_launcher", "ad_privacy", "{}", "null", ""},
      {"notes", "show_rewarded_ad", "{}", std::nullopt, "only the launcher may do this"},
      {"notes", "store_products", R"({"items":[]})", std::nullopt, "only the launcher may do this"},
  };
  for (const auto& c : cases) {
    // Each case runs under its own caller name, so the "notes" cases check that only the launcher
    // may call these commands.
    auto a = host.call_sync_past_window_permissions(c.caller, c.name, c.args);
    if (c.answer) {
      // ASSERT stops the test at the first unexpected result, so later cases are not run against a
      // broken state.
      ASSERT_TRUE(a) << c.name << " " << c.args << ": " << a.error().text();
      EXPECT_EQ(a.value(), *c.answer) << c.name << " " << c.args;
    } else {
      ASSERT_FALSE(a) << c.name << " " << c.args;
      EXPECT_EQ(a.error().text(), c.error) << c.name << " " << c.args;
    }
  }
}

}  // namespace
}  // namespace plenfold::host
