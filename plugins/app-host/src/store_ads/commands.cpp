// The store and ads commands: checked arguments, fixed answers.

#include "core/store_args.hpp"
#include "store_ads/store_ads.hpp"

namespace plenfold::host {

namespace {

// Used in the refusals of store_finish and store_manage; the test expects "not implemented on this
// platform yet: the App Store".
constexpr const char* kTheAppStore = "the App Store";

// An item of store_products: an object with a string `productId` and a string `kind`.
Status check_item_shapes(const json& items) {
  // Runs as the argument check for "items", before the command body, and stops at the first bad
  // item, e.g. "items[0]: missing `kind`".
  for (std::size_t i = 0; i < items.size(); ++i) {
    const json& item = items[i];
    const std::string at = "items[" + std::to_string(i) + "]";
    if (!item.is_object()) return fail(at + ": expected an object");
    for (const char* member : {"productId", "kind"}) {
      auto it = item.find(member);
      if (it == item.end()) return fail(at + ": missing `" + member + "`");
      if (!it->is_string()) return fail(at + ": `" + member + "` must be a string");
    }
  }
  return {};
}

// Relies on check_item_shapes having passed, so both members exist and are strings. The count cap
// is checked first, before any item is read.
bool items_follow_the_rules(const json& items) {
  if (items.size() > kMaxStoreItems) return false;
  for (const json& item : items) {
    if (!is_product_id(item["productId"].get_ref<const std::string&>()) ||
        !is_store_item_kind(item["kind"].get_ref<const std::string&>())) {
      return false;
    }
  }
  return true;
}

// Only for arguments declared as strings and not null here, since get_ref needs a string.
const std::string& text(const json& a, const char* name) { return a[name].get_ref<const std::string&>(); }

}  // namespace

void register_store_and_ads(HostContext& ctx) {
  ctx.add_command({.name = "store_products",
                   .args = {{.name = "items", .type = ArgType::kArray, .check = check_item_shapes}},
                   .run = [](const json& a) -> Answer {
                     // A shape error surfaces as "invalid arguments for store_products: ...", a
                     // rule failure as the not_outside_page refusal; valid input always gets the
                     // same empty answer.
                     if (!items_follow_the_rules(a["items"])) return refuse(HostError::not_outside_page());
                     return answer(json{{"available", false}, {"products", json::array()}});
                   }});
  ctx.add_command({.name = "store_buy",
                   .args = {{"productId", ArgType::kString},
                            {"basePlan", ArgType::kString, /*nullable=*/true},
                            {"userId", ArgType::kString}},
                   .run = [](const json& a) -> Answer {
                     // A null basePlan is allowed; text is reached only when it is not null
                     // because || stops at the first true.
                     const bool plan_ok = a["basePlan"].is_null() || is_base_plan(text(a, "basePlan"));
                     if (!is_store_user_id(text(a, "userId")) || !is_product_id(text(a, "productId")) || !plan_ok) {
                       return refuse(HostError::not_outside_page());
                     }
                     return answer(json{{"state", "unavailable"}});
                   }});
  ctx.add_command({.name = "store_unfinished",
                   .args = {{"restore", ArgType::kBool}},
                   .run = [](const json&) -> Answer { return answer(json{{"purchases", json::array()}}); }});
  ctx.add_command({.name = "store_finish",
                   .args = {{"transactionId", ArgType::kString}},
                   .run = [](const json& a) -> Answer {
                     // A well-formed id is still refused, but with the unsupported message; a
                     // malformed one gets the not_outside_page refusal.
                     if (!is_transaction_id(text(a, "transactionId"))) return refuse(HostError::not_outside_page());
                     return refuse(HostError::unsupported(kTheAppStore));
                   }});
  ctx.add_command({.name = "store_manage", .run = [](const json&) -> Answer {
                     return refuse(HostError::unsupported(kTheAppStore));
                   }});

  // No banner and no privacy choices on this system; `show` changes nothing.
  ctx.add_command({.name = "set_ads",
                   .args = {{"show", ArgType::kBool}, {"userId", ArgType::kString, /*nullable=*/true}},
                   .run = [](const json& a) -> Answer {
                     // A null userId skips the check; only a given string must pass
                     // is_store_user_id.
                     if (a["userId"].is_string() && !is_store_user_id(text(a, "userId"))) {
                       return refuse(HostError::not_outside_page());
                     }
                     return answer(json{{"bannerHeight", 0}, {"privacyOptions", false}});
                   }});
  ctx.add_command({.name = "show_rewarded_ad", .run = [](const json&) -> Answer {
                     // Always the same answer; the command takes no arguments.
                     return answer(json{{"earned", false}, {"reason", "unavailable"}});
                   }});
  ctx.add_command({.name = "ad_privacy", .run = [](const json&) -> Answer { return answer_null(); }});
}

}  // namespace plenfold::host
