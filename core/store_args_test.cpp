// The argument rules of the store and ads commands.
#include "core/store_args.hpp"

#include <gtest/gtest.h>

#include <string>

namespace plenfold {
namespace {

// Every rule shares the signature bool(std::string_view), so one table holds a plain function
// pointer per case. The name field only labels failures.
TEST(StoreArgs, Rules) {
  // Mixed-case hex shows that is_store_user_id accepts either case. The substr(1) and + "0" cases
  // built from it show the exact 36-character length check.
  const std::string uuid = "123e4567-E89B-12d3-a456-426614174000";
  struct Case {
    bool (*rule)(std::string_view);
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {is_product_id, "product", "plus.monthly_1", true},
      {is_product_id, "product", std::string(64, 'a'), true},
      {is_product_id, "product", std::string(65, 'a'), false},
      {is_product_id, "product", "", false},
      {is_product_id, "product", "Plus", false},
      {is_product_id, "product", "plus-monthly", false},
      {is_store_item_kind, "kind", "subs", true},
      {is_store_item_kind, "kind", "inapp", true},
      {is_store_item_kind, "kind", "sub", false},
      {is_store_item_kind, "kind", "SUBS", false},
      {is_base_plan, "plan", "month", true},
      {is_base_plan, "plan", "year", true},
      {is_base_plan, "plan", "week", false},
      {is_store_user_id, "user", uuid, true},
      {is_store_user_id, "user", std::string(36, '-'), true},
      {is_store_user_id, "user", "000000000000000000000000000000000000", true},
      {is_store_user_id, "user", uuid.substr(1), false},
      {is_store_user_id, "user", uuid + "0", false},
      {is_store_user_id, "user", "123e4567-e89b-12d3-a456-42661417400g", false},
      {is_transaction_id, "transaction", "12345", true},
      {is_transaction_id, "transaction", std::string(20, '9'), true},
      {is_transaction_id, "transaction", std::string(21, '9'), false},
      {is_transaction_id, "transaction", "12a", false},
      {is_transaction_id, "transaction", "", false},
  };
  // On failure the rule's label and the tested text are printed, so a broken case can be found in
  // the table.
  for (const auto& c : cases) EXPECT_EQ(c.rule(c.text), c.ok) << c.name << " " << c.text;
}

}  // namespace
}  // namespace plenfold
