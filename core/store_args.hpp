#pragma once
// The argument rules of the store and ads commands. This desktop has neither an app store nor
// an advertising service; the commands still check what the launcher sends them.

#include <cstddef>
#include <string_view>

namespace plenfold {

// 1 to 64 characters, each a lower-case ASCII letter, a digit, "_" or ".".
bool is_product_id(std::string_view s);
// "subs" or "inapp".
bool is_store_item_kind(std::string_view s);
// "month" or "year" (a missing or null plan is allowed by the caller).
bool is_base_plan(std::string_view s);
// Exactly 36 characters, each an ASCII hexadecimal digit (either case) or "-".
bool is_store_user_id(std::string_view s);
// 1 to 20 characters, each an ASCII digit.
bool is_transaction_id(std::string_view s);

// The most items store_products takes.
inline constexpr std::size_t kMaxStoreItems = 20;

}  // namespace plenfold
