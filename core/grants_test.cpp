// The grant store's file text and its look-ups.
#include "core/grants.hpp"

#include <gtest/gtest.h>

namespace plenfold {
namespace {

TEST(GrantsFile, ReadsWhatItCanAndSkipsTheRest) {
  struct Case {
    const char* text;
    const char* kept;  // the file text written back
  } cases[] = {
      {R"({"notes":{"camera":"granted","microphone":"denied"}})",
       R"({"notes":{"camera":"granted","microphone":"denied"}})"},
      // Not a slug, an unknown capability, a word that is no decision, a value of another type.
      {R"({"Notes":{"camera":"granted"},"notes":{"teleport":"granted","camera":"maybe","location":1}})", "{}"},
      {R"({"a":{"camera":"denied"},"b":[],"c":"granted"})", R"({"a":{"camera":"denied"}})"},
      {"[]", "{}"},
      {"not json", "{}"},
      {"", "{}"},
      {R"({"notes":{}})", "{}"},
      // A tool's decisions, kept under its window label, come back at the next start; other
      // labels and tool labels without a valid slug do not.
      {R"({"_tool-studio":{"camera":"granted"},"notes":{"location":"denied"}})",
       R"({"_tool-studio":{"camera":"granted"},"notes":{"location":"denied"}})"},
      {R"({"_tool-":{"camera":"granted"},"_tool-Studio":{"camera":"granted"},"_launcher":{"camera":"granted"},"_tool-_tool-a":{"camera":"denied"}})",
       "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(grants_file_text(parse_grants_file(c.text)), c.kept) << c.text;
}

TEST(GrantsFile, WritesKeysInByteOrder) {
  GrantStore store;
  set_grant_decision(store, "zeta", "microphone", GrantDecision::kDenied);
  set_grant_decision(store, "alpha", "location", GrantDecision::kGranted);
  set_grant_decision(store, "alpha", "camera", GrantDecision::kDenied);
  EXPECT_EQ(grants_file_text(store),
            R"({"alpha":{"camera":"denied","location":"granted"},"zeta":{"microphone":"denied"}})");
}

TEST(Grants, DecisionsAndAnswers) {
  GrantStore store;
  set_grant_decision(store, "notes", "camera", GrantDecision::kGranted);
  set_grant_decision(store, "notes", "microphone", GrantDecision::kDenied);
  EXPECT_EQ(permission_answer_of(grant_decision(store, "notes", "camera")), PermissionAnswer::kAllow);
  EXPECT_EQ(permission_answer_of(grant_decision(store, "notes", "microphone")), PermissionAnswer::kDeny);
  EXPECT_EQ(permission_answer_of(grant_decision(store, "notes", "location")), PermissionAnswer::kAsk);
  EXPECT_EQ(permission_answer_of(grant_decision(store, "other", "camera")), PermissionAnswer::kAsk);
  // Removing the last decision of a slug removes the slug.
  set_grant_decision(store, "notes", "camera", std::nullopt);
  set_grant_decision(store, "notes", "microphone", std::nullopt);
  EXPECT_TRUE(store.decisions.empty());
  set_grant_decision(store, "never", "camera", std::nullopt);
  EXPECT_TRUE(store.decisions.empty());
}

TEST(Grants, Words) {
  for (auto d : {GrantDecision::kGranted, GrantDecision::kDenied}) {
    EXPECT_EQ(parse_grant_decision(grant_decision_word(d)), d);
  }
  EXPECT_FALSE(parse_grant_decision("Granted"));
  EXPECT_FALSE(parse_grant_decision(""));
  EXPECT_TRUE(is_grantable("camera"));
  EXPECT_TRUE(is_grantable("location"));
  EXPECT_FALSE(is_grantable("clipboard"));
  EXPECT_FALSE(is_grantable("notification"));
}

}  // namespace
}  // namespace plenfold
