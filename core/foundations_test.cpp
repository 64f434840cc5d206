#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/guarded.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/time.hpp"

namespace plenfold {
namespace {

namespace fs = std::filesystem;

TEST(Hash, KnownVectors) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
  EXPECT_EQ(fnv1a32(""), 0x811c9dc5U);
  EXPECT_EQ(fnv1a32("a"), 0xe40c292cU);
  EXPECT_EQ(fnv1a32("foobar"), 0xbf9cf968U);
  EXPECT_EQ(hex16(0xabcULL), "0000000000000abc");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(base64_encode(sha256_raw("")), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

TEST(Rfc3339, FormatAndParse) {
  EXPECT_EQ(format_rfc3339(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339(1774747800999), "2026-03-29T01:30:00Z");
  EXPECT_EQ(format_rfc3339(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(format_rfc3339(951782400000), "2000-02-29T00:00:00Z");

  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"2026-03-29T01:30:00Z", 1774747800000},
      {"2026-03-29t01:30:00z", 1774747800000},
      {"2026-03-29T03:30:00+02:00", 1774747800000},
      {"2026-03-28T20:30:00-05:00", 1774747800000},
      {"2026-03-29T01:30:00.5Z", 1774747800500},
      {"2026-03-29T01:30:00.123456Z", 1774747800123},
      {"2026-03-29T01:30:00", std::nullopt},
      {"2026-02-30T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-03-29T24:00:00Z", std::nullopt},
      {"2026-03-29T01:30:00.Z", std::nullopt},
      {"2026-03-29T01:30:00+0200", std::nullopt},
      {"2026-03-29T01:30:00Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.ms) << c.text;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pf-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

using Files = TempDir;

TEST_F(Files, WriteAtomicallyReplacesAndKeepsModes) {
  const auto path = dir_ / "sub" / "catalog-cache.json";
  ASSERT_TRUE(write_atomically(path, "{\"a\":1}"));
  ASSERT_TRUE(write_atomically(path, "{}"));
  EXPECT_EQ(read_file(path).value(), "{}");
  EXPECT_FALSE(fs::exists(dir_ / "sub" / "catalog-cache.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Files, WriteAtomicallyUsesTmpBesideAFileWithoutExtension) {
  const auto path = dir_ / "handoff";
  // A directory where the temporary file should go makes the write fail and leaves the old
  // contents alone.
  ASSERT_TRUE(write_atomically(path, "old"));
  fs::create_directories(dir_ / "handoff.tmp");
  const Status st = write_atomically(path, "new");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("handoff.tmp"), std::string::npos) << st.error();
  EXPECT_EQ(read_file(path).value(), "old");
}

TEST_F(Files, ReadFileBoundsAndAppend) {
  const auto path = dir_ / "usage.jsonl";
  ASSERT_TRUE(append_line(path, "{\"a\":1}"));
  ASSERT_TRUE(append_line(path, "{\"b\":2}"));
  EXPECT_EQ(read_file(path).value(), "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_FALSE(read_file(path, 4));
  EXPECT_FALSE(read_file(dir_ / "missing"));
}

TEST(Json, CompactKeysInByteOrder) {
  json v = {{"b", 1}, {"a", json::array({true, nullptr})}, {"B", "x"}, {"\xc3\xa9", 2}};
  EXPECT_EQ(to_compact(v), "{\"B\":\"x\",\"a\":[true,null],\"b\":1,\"\xc3\xa9\":2}");
  ordered_json o;
  o["z"] = 1;
  o["a"] = 2;
  EXPECT_EQ(to_compact(o), "{\"z\":1,\"a\":2}");
  EXPECT_EQ(to_compact(json("bad \xff")), "\"bad \xef\xbf\xbd\"");
}

TEST(Json, StrictReader) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{\"a\":1,\"b\":[1,2,{\"c\":null}]}", true},
      {" {\"a\":1} ", true},
      {"{\"a\":1,\"a\":2}", false},
      {"{\"x\":{\"a\":1,\"a\":1}}", false},
      {"[{\"a\":1},{\"a\":1}]", true},
      {"{\"a\":1} x", false},
      {"{\"a\":1}{}", false},
      {"", false},
      {"\"\xff\"", false},
      {std::string(128, '[') + std::string(128, ']'), true},
      {std::string(129, '[') + std::string(129, ']'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_strict(c.text).ok(), c.ok) << c.text.substr(0, 40);
  EXPECT_NE(parse_strict("{\"a\":1,\"a\":2}").error().find("repeated member \"a\""), std::string::npos);
  EXPECT_FALSE(parse_strict("[[1]]", {.max_depth = 1}));
  auto ordered = parse_strict_ordered("{\"z\":1,\"a\":2}");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->begin().key(), "z");
}

TEST(Json, MembersAndIntegerRanges) {
  const json obj = {{"id", "x"}, {"rule", 1}};
  EXPECT_TRUE(only_members(obj, {"id", "rule", "tz"}));
  EXPECT_EQ(unknown_member(obj, {"id"}), std::optional<std::string>("rule"));
  EXPECT_FALSE(only_members(json::array(), {}));

  EXPECT_EQ(int_in_range(json(5), 0, 10), 5);
  EXPECT_EQ(int_in_range(json(-1), 0, 10), std::nullopt);
  EXPECT_EQ(int_in_range(json(11), 0, 10), std::nullopt);
  EXPECT_EQ(int_in_range(json(5.0), 0, 10), std::nullopt);
  EXPECT_EQ(int_in_range(json(true), 0, 10), std::nullopt);
  EXPECT_EQ(int_in_range(json(18446744073709551615ULL), 0, INT64_MAX), std::nullopt);
  EXPECT_EQ(uint_in_range(json(18446744073709551615ULL), 0), 18446744073709551615ULL);
  EXPECT_EQ(uint_in_range(json(-3), 0), std::nullopt);
  EXPECT_EQ(uint_in_range(json(4294967296ULL), 0, 4294967295ULL), std::nullopt);
}

TEST(Guarded, PoisonedByAFailingHolder) {
  Guarded<int> g(1);
  {
    auto lk = g.lock();
    ASSERT_TRUE(lk);
    **lk = 2;
  }
  std::thread t([&] {
    try {
      auto lk = g.lock();
      **lk = 3;
      throw std::runtime_error("worker failed");
    } catch (const std::runtime_error&) {
    }
  });
  t.join();
  auto again = g.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "lock");
}

}  // namespace
}  // namespace plenfold
