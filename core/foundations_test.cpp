/*
 * Unit tests for the core helpers: hashes against fixed vectors, RFC 3339 formatting and strict
 * parsing, the file helpers, the strict JSON reader and writer with their member and integer
 * checks, and the poisoning lock. File tests run in a TempDir fixture that gives each test its own
 * empty directory under the system temp path and removes it afterwards. Several tests are
 * table-driven: each case rebuilds what sits at a record's path, then checks a read, an atomic
 * write or an append against the expected outcome.
 */
#include <sys/stat.h>

#include <filesystem>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/guarded.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/time.hpp"

namespace plenfold {
namespace {

namespace fs = std::filesystem;

// Expected values are fixed reference outputs; hex16 pads to 16 lowercase hex digits.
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
  // Formatting rounds down to whole seconds: 999 ms is dropped, and -1 ms gives the last second
  // before the epoch.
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
  // Parsing accepts lower-case T and Z and offsets with a colon, and keeps only the milliseconds
  // of a longer fraction (.123456 gives 123). It rejects a missing offset, an impossible date or
  // hour, an empty fraction, an offset without a colon and trailing text.
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.ms) << c.text;
}

class TempDir : public ::testing::Test {
 protected:
  // The name joins pid and test name so that separate test processes and tests never share a
  // directory; leftovers of an earlier run are removed first.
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
  // The file is created 0600 and the directory made for it 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Each write has a temporary name of its own beside the file ("handoff.<pid>-<n>.tmp"), so
// writers never share one; what sits at an old temporary name does not block a write, and a
// failed write leaves the old file and no temporary file behind.
TEST_F(Files, WriteAtomicallyUsesATemporaryNameOfItsOwn) {
  const auto path = dir_ / "handoff";
  ASSERT_TRUE(write_atomically(path, "old"));
  // A directory at the plain .tmp name is never one of write_atomically's names, which carry pid
  // and counter, so the write below still succeeds.
  fs::create_directories(dir_ / "handoff.tmp");
  ASSERT_TRUE(write_atomically(path, "new"));
  EXPECT_EQ(read_file(path).value(), "new");

  // Writers at the same time: every write lands whole, none uses another's file.
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 4; ++w) {
    // Each writer has its own letter and length (100 + w), so a final file of one repeated letter
    // shows that no two writes were mixed.
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) failures += !write_atomically(path, std::string(100 + w, 'a' + w));
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures, 0);
  const std::string last = read_file(path).value();
  ASSERT_GE(last.size(), 100u);
  EXPECT_EQ(last, std::string(last.size(), last[0]));

  fs::remove(dir_ / "handoff.tmp");
  // A failed write (a directory in the file's place) says which file and leaves nothing.
  const auto blocked = dir_ / "grants.json";
  // A non-empty directory at the record's path makes the final rename fail, exercising the removal
  // of the temporary file.
  fs::create_directories(blocked / "inside");
  const Status st = write_atomically(blocked, "{}");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("grants.json"), std::string::npos) << st.error();
  for (const auto& e : fs::directory_iterator(dir_)) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
}

TEST_F(Files, ReadFileBoundsAndAppend) {
  const auto path = dir_ / "usage.jsonl";
  ASSERT_TRUE(append_line(path, "{\"a\":1}"));
  ASSERT_TRUE(append_line(path, "{\"b\":2}"));
  EXPECT_EQ(read_file(path).value(), "{\"a\":1}\n{\"b\":2}\n");
  // The two lines make 16 bytes, over the bound of 4.
  EXPECT_FALSE(read_file(path, 4));
  EXPECT_FALSE(read_file(dir_ / "missing"));
}

// What sits at a record's path decides what a read, an atomic write and an append do. A
// FIFO must fail at once (a blocking open would hang start-up), a link is never followed and
// the file it names is left alone.
TEST_F(Files, RecordPathKindsForReadsAndWrites) {
  enum class Kind { kRegular, kDirectory, kFifo, kSymlink, kMissing };
  struct Case {
    const char* name;
    Kind kind;
    bool read_ok;
    bool write_ok;
    bool append_ok;
    const char* read_error;  // part of the read's error text
  };
  // A directory defeats the atomic write because rename cannot put a file over it, while a FIFO or
  // link is simply replaced. Appends fail on a FIFO because the non-blocking open for writing
  // finds no reader, and on a link because links are refused; a missing file is created.
  const Case cases[] = {
      {"regular", Kind::kRegular, true, true, true, ""},
      {"directory", Kind::kDirectory, false, false, false, "not a regular file"},
      {"fifo", Kind::kFifo, false, true, false, "not a regular file"},
      {"symlink", Kind::kSymlink, false, true, false, "symbolic link"},
      {"missing", Kind::kMissing, false, true, true, "could not open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = dir_ / c.name;
    ASSERT_TRUE(ensure_private_dir(dir));
    const fs::path record = dir / "grants.json";
    const fs::path target = dir / "elsewhere";
    // Rebuilds the path before each operation, since a successful write or append changes what
    // sits there.
    auto make = [&] {
      fs::remove_all(record);
      std::ofstream(target) << "target";
      switch (c.kind) {
        case Kind::kRegular: std::ofstream(record) << "old"; break;
        case Kind::kDirectory: fs::create_directory(record); break;
        case Kind::kFifo: ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); break;
        case Kind::kSymlink: fs::create_symlink(target, record); break;
        case Kind::kMissing: break;
      }
    };
    make();
    auto read = read_file(record);
    EXPECT_EQ(read.ok(), c.read_ok) << (read ? *read : read.error());
    if (read) {
      EXPECT_EQ(*read, "old");
    } else {
      EXPECT_NE(read.error().find(c.read_error), std::string::npos) << read.error();
    }

    make();
    const Status written = write_atomically(record, "new");
    EXPECT_EQ(written.ok(), c.write_ok) << (written ? std::string() : written.error());
    if (written) {
      // The record is now a regular file of its own; a link was replaced, not followed.
      EXPECT_EQ(read_file(record).value_or("?"), "new");
      EXPECT_EQ(read_file(target).value_or("?"), "target");
    }
    EXPECT_FALSE(fs::exists(dir / "grants.tmp"));

    make();
    const Status appended = append_line(record, "{}");
    EXPECT_EQ(appended.ok(), c.append_ok) << (appended ? std::string() : appended.error());
    // Whatever the case, the file a link named is never written.
    EXPECT_EQ(read_file(target).value_or("?"), "target");
  }
}

// The temporary file of an atomic write: a leftover of a killed run, or a link placed there
// to redirect the write, never blocks it and is never followed.
TEST_F(Files, WriteAtomicallyReplacesWhateverIsAtTheTemporaryName) {
  enum class Kind { kRegular, kSymlink, kDanglingSymlink, kFifo };
  for (Kind kind : {Kind::kRegular, Kind::kSymlink, Kind::kDanglingSymlink, Kind::kFifo}) {
    SCOPED_TRACE(static_cast<int>(kind));
    fs::remove_all(dir_);
    ASSERT_TRUE(ensure_private_dir(dir_));
    const fs::path path = dir_ / "reminders.json";
    // The plain .tmp name is never one that write_atomically creates, so whatever sits there is
    // never opened and neither blocks nor redirects the write.
    const fs::path tmp = dir_ / "reminders.tmp";
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "victim";
    switch (kind) {
      case Kind::kRegular: std::ofstream(tmp) << "half a record"; break;
      case Kind::kSymlink: fs::create_symlink(victim, tmp); break;
      case Kind::kDanglingSymlink: fs::create_symlink(dir_ / "made-through-the-link", tmp); break;
      case Kind::kFifo: ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0); break;
    }
    const Status st = write_atomically(path, "{}");
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(read_file(path).value_or("?"), "{}");
    EXPECT_EQ(read_file(victim).value_or("?"), "victim");
    EXPECT_FALSE(fs::exists(dir_ / "made-through-the-link"));
    // Start-up's clean-up removes leftovers of killed writes, never what they name.
    std::ofstream(dir_ / "reminders.77-3.tmp") << "half";
    std::ofstream(dir_ / "reminders.x-3.tmp") << "not ours";
    remove_leftover_temporaries(path);
    // symlink_status looks at the entry itself, so this shows that the plain .tmp name is gone
    // whatever it held, a dangling link included.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
    EXPECT_FALSE(fs::exists(dir_ / "reminders.77-3.tmp"));
    EXPECT_TRUE(fs::exists(dir_ / "reminders.x-3.tmp"));
    EXPECT_EQ(read_file(victim).value_or("?"), "victim");
    EXPECT_EQ(read_file(path).value_or("?"), "{}");
  }
}

// An existing directory is trusted only when it is the person's own and nobody else can
// write to it; lstat's answer is judged, so a link to a directory is refused too.
TEST(PrivateDir, JudgesOwnerModeAndKind) {
  // An arbitrary uid; the judge only compares numbers, so no real user is needed.
  const unsigned me = 1000;
  struct Case {
    unsigned mode;
    unsigned owner;
    const char* fault;  // nullptr: accepted
  };
  const Case cases[] = {
      {S_IFDIR | 0700, me, nullptr},
      {S_IFDIR | 0755, me, nullptr},
      {S_IFDIR | 0500, me, nullptr},
      {S_IFDIR | 0700, 0, "belongs to another user"},
      {S_IFDIR | 0700, 1001, "belongs to another user"},
      {S_IFDIR | 0770, me, "writable by other users"},
      {S_IFDIR | 0702, me, "writable by other users"},
      {S_IFDIR | 01777, me, "writable by other users"},
      {S_IFLNK | 0777, me, "symbolic link"},
      {S_IFREG | 0600, me, "not a directory"},
      {S_IFIFO | 0600, me, "not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << " owner " << std::dec << c.owner);
    const Status st = judge_private_dir("/d", c.mode, c.owner, me);
    if (!c.fault) {
      EXPECT_TRUE(st) << st.error();
    } else {
      ASSERT_FALSE(st);
      EXPECT_NE(st.error().find(c.fault), std::string::npos) << st.error();
      // rfind from position 0 is a prefix test: every fault message starts with the path and a
      // space.
      EXPECT_EQ(st.error().rfind("/d ", 0), 0u) << st.error();
    }
  }
}

TEST_F(Files, ExistingPathsThatAreNoPrivateDirectory) {
  ASSERT_TRUE(ensure_private_dir(dir_));
  // A data directory path that is a regular file is unusable, and so is everything under it.
  std::ofstream(dir_ / "file") << "x";
  EXPECT_FALSE(ensure_private_dir(dir_ / "file"));
  // A path component that is a regular file stops writes and appends at ensure_private_dir, before
  // any file is created.
  EXPECT_FALSE(write_atomically(dir_ / "file" / "grants.json", "{}"));
  EXPECT_FALSE(append_line(dir_ / "file" / "usage.jsonl", "{}"));
  // Open to everyone, or reached through a link.
  fs::create_directory(dir_ / "open");
  // perms::all gives mode 0777, whose group and other write bits are refused.
  fs::permissions(dir_ / "open", fs::perms::all);
  const Status open = ensure_private_dir(dir_ / "open");
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().find("writable by other users"), std::string::npos);
  EXPECT_FALSE(write_atomically(dir_ / "open" / "grants.json", "{}"));
  fs::create_directory_symlink(dir_ / "open", dir_ / "link");
  // The link leads to a directory, but lstat sees the link itself, so it is refused.
  EXPECT_FALSE(ensure_private_dir(dir_ / "link"));
  // The person's own directories, new or existing, pass.
  EXPECT_TRUE(ensure_private_dir(dir_));
  EXPECT_TRUE(ensure_private_dir(dir_ / "a" / "b"));
}

TEST(Json, CompactKeysInByteOrder) {
  json v = {{"b", 1}, {"a", json::array({true, nullptr})}, {"B", "x"}, {"\xc3\xa9", 2}};
  // Keys are sorted by raw bytes, so upper-case "B" comes before "a" and the two-byte UTF-8 key
  // comes last. ordered_json keeps insertion order, and invalid UTF-8 in a string is replaced
  // instead of failing.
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
  // Duplicate members fail at any depth, but equal keys in separate objects are fine. Trailing
  // text, empty input and invalid UTF-8 fail, and 128 levels of nesting pass while 129 fail.
  for (const auto& c : cases) EXPECT_EQ(parse_strict(c.text).ok(), c.ok) << c.text.substr(0, 40);
  EXPECT_NE(parse_strict("{\"a\":1,\"a\":2}").error().find("repeated member \"a\""), std::string::npos);
  // max_depth overrides that limit; [[1]] needs depth 2.
  EXPECT_FALSE(parse_strict("[[1]]", {.max_depth = 1}));
  auto ordered = parse_strict_ordered("{\"z\":1,\"a\":2}");
  ASSERT_TRUE(ordered);
  // The ordered reader keeps document order, so the first key is z, not a.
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
  // Only JSON integers count: 5.0 and true are refused even though their values lie in range.
  EXPECT_EQ(int_in_range(json(5.0), 0, 10), std::nullopt);
  EXPECT_EQ(int_in_range(json(true), 0, 10), std::nullopt);
  // The largest unsigned 64-bit value exceeds INT64_MAX, so the signed check refuses it, while
  // uint_in_range with no upper bound given accepts it.
  EXPECT_EQ(int_in_range(json(18446744073709551615ULL), 0, INT64_MAX), std::nullopt);
  EXPECT_EQ(uint_in_range(json(18446744073709551615ULL), 0), 18446744073709551615ULL);
  EXPECT_EQ(uint_in_range(json(-3), 0), std::nullopt);
  EXPECT_EQ(uint_in_range(json(4294967296ULL), 0, 4294967295ULL), std::nullopt);
}

TEST(Guarded, PoisonedByAFailingHolder) {
  Guarded<int> g(1);
  {
    auto lk = g.lock();
    // A holder released normally leaves the guard usable.
    ASSERT_TRUE(lk);
    **lk = 2;
  }
  std::thread t([&] {
    try {
      auto lk = g.lock();
      **lk = 3;
      // The exception leaves the scope while lk is still held, and that poisons the guard.
      throw std::runtime_error("worker failed");
    } catch (const std::runtime_error&) {
    }
  });
  t.join();
  auto again = g.lock();
  ASSERT_FALSE(again);
  // Every later lock returns the error text "lock" instead of access to the value.
  EXPECT_EQ(again.error(), "lock");
}

}  // namespace
}  // namespace plenfold
