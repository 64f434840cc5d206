/*
 * Table-driven tests pin the account-id rule at its edges, the reading and writing of the account
 * file's text, the exact text that the app key hashes, and the filling of the partition script's
 * placeholders. The file cases include round trips through account_file_text and
 * account_from_file_text.
 */
#include "core/account.hpp"

#include <gtest/gtest.h>

#include "core/hash.hpp"

namespace plenfold {
namespace {

// The 128- and 129-byte cases fix the length cap exactly; the two-byte non-ASCII case and the ".",
// " " and "/" cases show that only letters, digits, "-" and "_" are accepted.
TEST(AccountId, Rule) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"abc", true},       {std::string(128, 'a'), true}, {"A-b_9", true},  {"--", true},
      {"", false},         {std::string(129, 'a'), false}, {"-", false},    {"a.b", false},
      {"a b", false},      {"\xc3\xa9", false},             {"a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_account_id(c.id), c.ok) << c.id;
}

// Trimming makes "-\n" signed out and "  abc_1\n" the account "abc_1"; an empty text, an invalid
// id and a too-long id all read as not told.
TEST(AccountFile, ReadAndWritten) {
  using K = CurrentAccount::Kind;
  struct Case {
    std::string text;
    CurrentAccount account;
  } cases[] = {
      {"-", CurrentAccount::signed_out()},
      {"-\n", CurrentAccount::signed_out()},
      {"  abc_1\n", CurrentAccount::account("abc_1")},
      {"", {}},
      {"a.b", {}},
      {"--\n", CurrentAccount::account("--")},
      {std::string(129, 'a'), {}},
      {"abc\ndef", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(account_from_file_text(c.text), c.account) << c.text;
  EXPECT_EQ(account_file_text(CurrentAccount::signed_out()), "-");
  EXPECT_EQ(account_file_text(CurrentAccount::account("abc")), "abc");
  EXPECT_EQ(CurrentAccount{}.kind, K::kNotTold);
  // What is written reads back as the same account.
  for (const auto& a : {CurrentAccount::signed_out(), CurrentAccount::account("x-Y_1")}) {
    EXPECT_EQ(account_from_file_text(account_file_text(a)), a);
  }
}

TEST(AppAccountKey, KeyedText) {
  const std::string key = app_account_key("abc", "notes");
  // Comparing against sha256_hex of the literal text pins the prefix, the id, the colon separators
  // and the slug in that order.
  EXPECT_EQ(key, sha256_hex("rowanbrook-pid-marks:abc:notes"));
  // An independent value, so that the keyed text itself is pinned.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(key.size(), 64u);
  // Changing either the slug or a single letter of the id gives a different key.
  EXPECT_NE(app_account_key("abc", "tasks"), key);
  EXPECT_NE(app_account_key("abd", "notes"), key);
}

TEST(PartitionScript, Placeholders) {
  // A not-told account and a slug that fails is_app_slug both give no script.
  EXPECT_FALSE(account_partition_script({}, "notes"));
  EXPECT_FALSE(account_partition_script(CurrentAccount::signed_out(), "Not a slug"));

  auto out = account_partition_script(CurrentAccount::signed_out(), "notes");
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("const account = null;"), std::string::npos);
  EXPECT_NE(out->find("caches.delete('plenfold-share-inbox')"), std::string::npos);
  // The slug lands inside a quoted storage name from the template, and the loop below checks that
  // no placeholder text remains.
  EXPECT_NE(out->find("'plenfold-reminders:notes'"), std::string::npos);
  for (const char* p : {"__ACCOUNT__", "__SHARE_CACHE__", "__SLUG__"}) EXPECT_EQ(out->find(p), std::string::npos) << p;

  auto in = account_partition_script(CurrentAccount::account("abc"), "notes");
  ASSERT_TRUE(in);
  // For an account, the key appears quoted in double quotes rather than as the bare null of the
  // signed-out case.
  EXPECT_NE(in->find("const account = \"" + app_account_key("abc", "notes") + "\";"), std::string::npos);
}

}  // namespace
}  // namespace plenfold
