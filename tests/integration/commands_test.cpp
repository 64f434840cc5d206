// The host's one dispatch path, seen through the driver: the arguments are decoded before
// the caller is checked, and the caller before the command runs.
#include "tests/integration/fixture.hpp"

#include "core/files.hpp"

namespace plenfold {
namespace {

class Commands : public ShellFixture {
 protected:
  // A call past the window's command list, so that the host's own order shows.
  json call_from(const std::string& caller, const std::string& name, const std::string& args) {
    // The argument text goes in "args_text" rather than "args", so the test controls the exact
    // bytes, including repeated members that a json object could not hold.
    return line(to_compact(json{{"call", name}, {"from", caller}, {"channel", false}, {"args_text", args}}));
  }
};

// Each command gets its bad arguments from three callers, one of them the launcher. All three get
// the same decode error, so decoding happens before any caller rule. Well-formed arguments from
// "notes" then get only the launcher refusal.
TEST_F(Commands, ArgumentsAreDecodedBeforeTheCallerIsChecked) {
  start();
  struct Case {
    // bad_args fails to decode with decode_error; good_args decodes but must still be refused to a
    // caller other than the launcher.
    std::string name, bad_args, decode_error, good_args;
  } cases[] = {
      {"open_external", R"({"url":5})", "invalid arguments for open_external: `url` must be a string, not an integer",
       R"({"url":"https://plenfold.example/terms"})"},
      {"set_autostart", R"({})", "invalid arguments for set_autostart: missing `enabled`", R"({"enabled":true})"},
      {"catalog_keep", R"({"answer":{"body":"{}"}})", "invalid arguments for catalog_keep: answer: missing member status",
       R"({"answer":{"status":200,"body":"{\"entries\":[]}"}})"},
      {"set_user_apps", R"({"apps":[{"slug":"u-a"}]})",
       "invalid arguments for set_user_apps: apps[0]: missing member name",
       R"({"apps":[{"slug":"u-a","name":"A","category":"app","themeColor":""}]})"},
      {"reminders_replace", R"({"apps":[{"app":"pills"}]})",
       "invalid arguments for reminders_replace: apps[0]: missing member schedules",
       R"({"apps":[{"app":"pills","schedules":[]}]})"},
      {"reminders_status", R"({"wanted":"yes"})",
       "invalid arguments for reminders_status: `wanted` must be a boolean or null, not a string",
       R"({"signedIn":true})"},
      {"shell_info", "[1]", "invalid arguments for shell_info: expected an object", "{}"},
      {"catalog_cached", R"({"a":1,"a":2})", "invalid arguments for catalog_cached: repeated member \"a\"", "{}"},
  };
  for (const auto& c : cases) {
    for (const char* caller : {"notes", "_tool-paint", "_launcher"}) {
      // The launcher gets the decode error too, so a refusal here never depends on who asked.
      EXPECT_EQ(call_from(caller, c.name, c.bad_args), json({{"error", c.decode_error}})) << c.name << " " << caller;
    }
    // Decoding passed, so this is the caller check stopping the command before it runs.
    EXPECT_EQ(call_from("notes", c.name, c.good_args), json({{"error", "only the launcher may do this"}})) << c.name;
  }
  // Nothing ran: no page opened, start at login untouched, no file written, reminders off.
  EXPECT_TRUE(backend().opened().empty());
  // Autostart is still disabled, although set_autostart was sent {"enabled":true} as its good
  // arguments.
  EXPECT_EQ(line(R"({"call":"autostart_state"})"), json({{"ok", {{"supported", true}, {"enabled", false}}}}));
  // catalog_keep was sent a valid answer, yet it wrote no cache file.
  EXPECT_FALSE(fs::exists(dir_ / "catalog-cache.json"));
  EXPECT_EQ(line(R"({"call":"reminders_status"})")["ok"]["count"], 0);
  // Replacing with an empty list answers 0, where the last test's single app and schedule answers
  // 1.
  EXPECT_EQ(line(R"({"call":"reminders_replace","args":{"apps":[]}})"), json({{"ok", 0}}));
}

TEST_F(Commands, AMemberGivenTwiceIsRefusedAndNothingIsStored) {
  start();
  // Sets signedIn before any replace; the final single-member call below is stored in this same
  // state.
  line(R"({"call":"reminders_status","args":{"signedIn":true}})");
  // One valid schedule, reused so that each case differs from a storable call only by its repeated
  // member.
  const char* daily = R"({"id":"p","rule":{"kind":"daily","times":["08:00"]},"tz":"UTC","payload":{"title":"Pill"}})";
  struct Case {
    std::string args, error;
  } cases[] = {
      {std::string(R"({"apps":[{"app":"water","app":"pills","schedules":[)") + daily + "]}]}",
       "invalid arguments for reminders_replace: repeated member \"app\""},
      {std::string(R"({"apps":[{"app":"pills","schedules":[)") + daily + R"(],"schedules":[]}]})",
       "invalid arguments for reminders_replace: repeated member \"schedules\""},
      {std::string(R"({"apps":[],"apps":[{"app":"pills","schedules":[)") + daily + "]}]}",
       "invalid arguments for reminders_replace: repeated member \"apps\""},
      {std::string(R"({"apps":[{"app":"pills","late":true,"late":false,"schedules":[)") + daily + "]}]}",
       "invalid arguments for reminders_replace: repeated member \"late\""},
      // Inside a schedule too: the whole text is read strictly.
      {R"({"apps":[{"app":"pills","schedules":[{"id":"p","id":"q"}]}]})",
       "invalid arguments for reminders_replace: repeated member \"id\""},
  };
  for (const auto& c : cases) {
    // Sent as args_text because building the duplicates into a json object would keep only one
    // value per key.
    EXPECT_EQ(line(to_compact(json{{"call", "reminders_replace"}, {"args_text", c.args}})), json({{"error", c.error}}))
        << c.args;
  }
  // After all five refusals, no schedules are counted.
  EXPECT_EQ(line(R"({"call":"reminders_status"})")["ok"]["count"], 0);
  // The reminder clock keeps the file with its last tick; no app's schedules are in it.
  if (fs::exists(dir_ / "reminders.json")) {
    std::ifstream in(dir_ / "reminders.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind at position 0 matches only a prefix: the apps object is empty and last_poll follows
    // it.
    EXPECT_EQ(text.rfind(R"({"apps":{},"last_poll":")", 0), 0u) << text;
  }
  // The same element given once is stored.
  EXPECT_EQ(line(std::string(R"({"call":"reminders_replace","args":{"apps":[{"app":"pills","schedules":[)") + daily +
                 "]}]}}"),
            json({{"ok", 1}}));
}

TEST_F(Commands, TheChannelCapHoldsOnTheDriversPathToo) {
  start();
  // Arguments one byte over 8 MiB; the driver's line itself is accepted.
  const std::string prefix = R"({"apps":[")", suffix = R"("]})";
  // The prefix is 10 bytes and the suffix 3, so 8388609 − 13 = 8388596 'a's make the total 8 MiB +
  // 1.
  const std::string args = prefix + std::string((8u << 20) + 1 - prefix.size() - suffix.size(), 'a') + suffix;
  ASSERT_EQ(args.size(), (8u << 20) + 1);
  // The "apps" entry is a string, which would also fail decoding, yet the answer names the length,
  // so the size is checked first. It gives the same answer with "channel" false and with it left
  // out.
  EXPECT_EQ(line(R"({"call":"set_user_apps","channel":false,"args":)" + args + "}"),
            json({{"error", "invalid arguments for set_user_apps: longer than 8388608 bytes"}}));
  EXPECT_EQ(line(R"({"call":"set_user_apps","args":)" + args + "}"),
            json({{"error", "invalid arguments for set_user_apps: longer than 8388608 bytes"}}));
}

}  // namespace
}  // namespace plenfold
