// The command table's one dispatch path: decode, then the caller, then the command.
#include "lib/commands.hpp"

#include <gtest/gtest.h>

#include "core/guarded.hpp"
#include "tests/support/failing_new.hpp"

namespace plenfold::host {
namespace {

// slug: string; path: string or null; n: integer, optional; tags: array of strings, optional.
CommandInfo sample(CommandFn run = [](const json& a) { return answer(a); }) {
  // The positional initialisers set fields in ArgInfo's order: `true` after the type makes "path"
  // nullable, and `false, true` makes "n" optional but not nullable.
  return {.name = "sample",
          .args = {{"slug", ArgType::kString},
                   {"path", ArgType::kString, true},
                   {"n", ArgType::kInteger, false, true},
                   {.name = "tags",
                    .type = ArgType::kArray,
                    .optional = true,
                    .check = [](const json& v) -> Status {
                      // The index of the first element that is not a string is reported; for
                      // ["t",2] the error is "tags[1]: expected a string".
                      for (std::size_t i = 0; i < v.size(); ++i) {
                        if (!v[i].is_string()) return fail("tags[" + std::to_string(i) + "]: expected a string");
                      }
                      return {};
                    }}},
          .run = std::move(run)};
}

// Each case either decodes to the exact object given, or is refused with the given message. An
// empty message means only the common prefix is checked.
TEST(CommandDecoder, ArgumentRules) {
  const CommandInfo info = sample();
  const std::string p = "invalid arguments for sample: ";
  struct Case {
    std::string text;
    std::optional<json> decoded;  // nothing: refused with `error`
    std::string error;
  } cases[] = {
      {R"({"slug":"a"})", json{{"slug", "a"}, {"path", nullptr}}, ""},
      {R"({"slug":"a","path":"/x","n":3,"tags":["t"],"other":[1,2]})",
       json{{"slug", "a"}, {"path", "/x"}, {"n", 3}, {"tags", {"t"}}}, ""},
      {R"( {"slug":"a","path":null} )", json{{"slug", "a"}, {"path", nullptr}}, ""},
      // A member given twice is refused, whichever value would have won, at any depth.
      {R"({"slug":"a","slug":"a"})", std::nullopt, p + "repeated member \"slug\""},
      {R"({"slug":"a","other":{"k":1,"k":2}})", std::nullopt, p + "repeated member \"k\""},
      {R"({"slug":1,"slug":"a"})", std::nullopt, p + "repeated member \"slug\""},
      {"", std::nullopt, p + "missing `slug`"},
      {"null", std::nullopt, p + "missing `slug`"},
      {"{}", std::nullopt, p + "missing `slug`"},
      {"[\"a\"]", std::nullopt, p + "expected an object"},
      {R"({"slug":5})", std::nullopt, p + "`slug` must be a string, not an integer"},
      {R"({"slug":null})", std::nullopt, p + "`slug` must be a string, not null"},
      {R"({"slug":"a","path":5})", std::nullopt, p + "`path` must be a string or null, not an integer"},
      {R"({"slug":"a","n":null})", std::nullopt, p + "`n` must be an integer, not null"},
      {R"({"slug":"a","n":1.5})", std::nullopt, p + "`n` must be an integer, not a number"},
      {R"({"slug":"a","tags":["t",2]})", std::nullopt, p + "tags[1]: expected a string"},
      // The first failing member in the command's own order is the one reported.
      {R"({"path":5,"slug":5})", std::nullopt, p + "`slug` must be a string, not an integer"},
      {R"({"slug":"a")", std::nullopt, ""},
      {std::string(129, '[') + std::string(129, ']'), std::nullopt, p + "nesting deeper than 128"},
  };
  for (const auto& c : cases) {
    auto out = CommandTable::decode(info, c.text);
    if (c.decoded) {
      ASSERT_TRUE(out) << c.text << ": " << out.error();
      EXPECT_EQ(*out, *c.decoded) << c.text;
    } else {
      ASSERT_FALSE(out) << c.text;
      if (!c.error.empty()) {
        EXPECT_EQ(out.error(), c.error) << c.text;
      } else {
        // rfind(p, 0) == 0 is a prefix test. It is used for the truncated text, whose parser
        // message this test does not pin down.
        EXPECT_EQ(out.error().rfind(p, 0), 0u) << out.error();
      }
    }
  }
}

TEST(CommandDecoder, TextOverTheChannelCapIsRefusedBeforeParsing) {
  const CommandInfo info = sample();
  // The text is 9 + 8388608 + 2 bytes, 11 bytes over the cap, so the size rule refuses it.
  std::string big = R"({"slug":")" + std::string(kMaxArgumentBytes, 'a') + "\"}";
  auto out = CommandTable::decode(info, big);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "invalid arguments for sample: longer than 8388608 bytes");
  // Not even JSON: the size is looked at first.
  EXPECT_EQ(CommandTable::decode(info, std::string(kMaxArgumentBytes + 1, '[')).error(), out.error());
  // Right at the cap it is decoded.
  std::string fits = R"({"slug":")";
  // The prefix `{"slug":"` is 9 bytes and the closing `"}` is 2, so 8388597 'a's make the text
  // exactly 8388608 bytes long.
  fits += std::string(kMaxArgumentBytes - fits.size() - 2, 'a') + "\"}";
  ASSERT_EQ(fits.size(), kMaxArgumentBytes);
  EXPECT_TRUE(CommandTable::decode(info, fits));
}

TEST(CommandDecoder, RunningOutOfMemoryIsAnErrorValue) {
  const CommandInfo info = sample();
  // A 4 MiB string argument when no block of 64 KiB or more can be had.
  const std::string text = R"({"slug":")" + std::string(4u << 20, 's') + "\"}";
  Result<json> out = json();
  {
    // The failing allocator lives only inside this block, so the assertions and the second decode
    // below run with normal memory.
    plenfold::testing::FailingNew big(1u << 16);
    out = CommandTable::decode(info, text);
  }
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "invalid arguments for sample: out of memory");
  // A second decode of the same text succeeds, which shows the earlier failure left no lasting
  // state.
  EXPECT_TRUE(CommandTable::decode(info, text));  // with memory the same text decodes
}

TEST(CommandTable, ANameRegisteredTwiceKeepsTheFirst) {
  CommandTable table;
  // The two entries differ only in their bodies, so the answer shows which registration the table
  // kept.
  ASSERT_TRUE(table.add(sample([](const json&) { return answer(json("first")); })));
  auto again = table.add(sample([](const json&) { return answer(json("second")); }));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "command sample registered twice");
  auto call = prepare_call(table, "_launcher", "sample", R"({"slug":"a"})");
  ASSERT_TRUE(call);
  // value() is the answer's JSON text, so the string "first" appears with its quotes.
  EXPECT_EQ(run_call(*call).value(), "\"first\"");
}

// Decode, then the caller, then the command: what each caller gets, and whether the body ran.
TEST(CommandDispatch, DecodeThenCallerThenCommand) {
  // A refusal leaves `runs` unchanged, which proves the body never ran; a success raises it by
  // exactly one.
  int runs = 0;
  CommandTable table;
  auto counting = [&runs](const json&) {
    ++runs;
    return answer_null();
  };
  ASSERT_TRUE(table.add(sample(counting)));
  CommandInfo open = sample(counting);
  open.name = "open_to_all";
  // With launcher_only false, any caller passes the caller check, including "notes".
  open.launcher_only = false;
  ASSERT_TRUE(table.add(std::move(open)));

  const std::string bad = R"({"slug":7})", good = R"({"slug":"a"})";
  const std::string decode_error = "invalid arguments for sample: `slug` must be a string, not an integer";
  struct Case {
    std::string name, caller, args;
    std::optional<std::string> error;  // nothing: the command ran
  } cases[] = {
      {"sample", "notes", bad, decode_error},
      {"sample", "notes", good, "only the launcher may do this"},
      {"sample", "", good, "only the launcher may do this"},
      {"sample", "_launcher ", good, "only the launcher may do this"},
      {"sample", "_launcher", bad, decode_error},
      {"sample", "_launcher", R"({"slug":"a","slug":"b"})", "invalid arguments for sample: repeated member \"slug\""},
      {"sample", "_launcher", good, std::nullopt},
      {"open_to_all", "notes", good, std::nullopt},
      {"missing", "notes", bad, "unknown command plugin:app-host|missing"},
  };
  // The cases include the label with a trailing space, which is refused: the launcher check is an
  // exact comparison.
  for (const auto& c : cases) {
    const int before = runs;
    auto call = prepare_call(table, c.caller, c.name, c.args);
    // A failed prepare_call becomes a refusal, so both halves of dispatch are checked through the
    // same Answer.
    Answer a = call ? run_call(*call) : refuse(call.error());
    if (c.error) {
      ASSERT_FALSE(a) << c.name << " from " << c.caller << " with " << c.args;
      EXPECT_EQ(a.error().text(), *c.error) << c.name << " from " << c.caller << " with " << c.args;
      EXPECT_EQ(runs, before);
    } else {
      EXPECT_TRUE(a) << c.name << " from " << c.caller;
      EXPECT_EQ(runs, before + 1);
    }
  }
}

// The body fails to allocate while it holds the guard. The first run reports "out of memory", and
// the next run finds the guard poisoned.
TEST(CommandDispatch, AFailingCommandIsAnErrorAndPoisonsWhatItHeld) {
  Guarded<int> part(0);
  CommandTable table;
  ASSERT_TRUE(table.add({.name = "grow", .run = [&part](const json&) -> Answer {
                           auto g = part.lock();
                           if (!g) return refuse(HostError::message(g.error()));
                           // The failing allocator is created after the lock is taken, so the 1
                           // MiB string fails while the guard is held.
                           plenfold::testing::FailingNew big(1u << 16);
                           return answer(json(std::string(1u << 20, 'x')));
                         }}));
  auto call = prepare_call(table, "_launcher", "grow", "{}");
  ASSERT_TRUE(call);
  Answer a = run_call(*call);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), "out of memory");
  // The second run is refused at the lock with "lock" and never reaches the allocation.
  EXPECT_EQ(run_call(*call).error().text(), "lock");
}

}  // namespace
}  // namespace plenfold::host
