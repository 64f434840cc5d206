// Launcher bundle updates: the rules on paths, pages and contents, manifest verification in its
// order, the state file, the decisions, and the pass and start-up choice against a store in
// memory.
#include "core/launcher_update.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/hash.hpp"
#include "core/json.hpp"

namespace plenfold {
namespace {

// A fixed clock. Fixture::manifest sets issued and expires relative to it: issued one hour before,
// expires thirty days after.
constexpr std::int64_t kNow = 1'800'000'000;
// Lies inside the fixture's range of 0.3.0 to 0.9.0. The "shell exact" case narrows the range to
// just this version, and "shell out of range" swaps in 1.0.0.
const ShellVersion kShell{0, 3, 4};

// An UpdateStore held in memory, keyed by file name, so tests can inspect, corrupt or delete
// single files. Setting fail_writes makes every write fail while reads and deletions still
// succeed, which is how the tests model a full disk.
class MapStore : public UpdateStore {
 public:
  std::map<std::string, std::string> files;
  bool fail_writes = false;
  Result<std::string> read(const std::string& name, std::size_t max_bytes) override {
    auto it = files.find(name);
    // A missing name is an error, as the interface requires; read_stored_file turns this into
    // Missing.
    if (it == files.end()) return fail("missing");
    // Only a strictly larger file is refused, so a file of exactly max_bytes is returned whole.
    if (it->second.size() > max_bytes) return fail("too large");
    return it->second;
  }
  Status write(const std::string& name, std::string_view bytes) override {
    if (fail_writes) return fail("disk full");
    // Replaces any earlier content of the name outright, so a rewrite leaves no trace of the old
    // bytes.
    files[name] = std::string(bytes);
    return {};
  }
  Status remove_all_except(const std::set<std::string>& keep) override {
    // Names in `keep` that are not present are simply ignored; the call never fails here.
    std::erase_if(files, [&](const auto& kv) { return !keep.contains(kv.first); });
    return {};
  }
};

// The smallest page the page rules accept: a Content-Security-Policy meta and one module script
// that has a src and an empty body.
const std::string kIndex =
    "<!doctype html><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'\">"
    "<script type=\"module\" src=\"app.js\"></script>";
// Plain text that does not open with "<", unlike the "\n<script>" and "<html>" texts that the
// content rule refuses for text files.
const std::string kAppJs = "import './x.js';\n";

// Each Fixture generates its own key, and its config trusts only that key. Copying a Fixture
// copies both, so a copy signs with the same key but can change its config without touching the
// original.
struct Fixture {
  MinisignSecretKey key = minisign_generate_key();
  LauncherUpdateConfig config;
  Fixture() {
    config.base = "https://dl.plenfold.example/launcher/";
    config.keys = {key.pub};
    config.keyset = "k1";
    // Published sequences must exceed this, so the tests publish 11 and upward. 10 itself gives
    // EmbeddedNewer, and so does 9.
    config.embedded_sequence = 10;
    // The "play" channel, no keys, or a null config all give Off, as
    // ConfigurationSizesAndSignatures shows.
    config.channel = "direct";
  }
  // ordered_json keeps insertion order, so the compact text of an entry is the same on every run,
  // and the signature made over it covers exactly these bytes.
  static ordered_json file_entry(const std::string& path, const std::string& bytes) {
    return ordered_json{{"path", path}, {"size", bytes.size()}, {"sha256", sha256_hex(bytes)}};
  }
  // Every member the verifier requires, with valid values; each verification case changes exactly
  // one thing from here. The default bundle is kIndex as index.html plus kAppJs as app.js.
  static ordered_json manifest(std::uint64_t sequence, std::vector<std::pair<std::string, std::string>> files = {
                                                           {"index.html", kIndex}, {"app.js", kAppJs}}) {
    ordered_json list = ordered_json::array();
    for (auto& [p, b] : files) list.push_back(file_entry(p, b));
    // From issued to expires is thirty days and an hour, well inside the 180-day limit, so only
    // the cases that move the dates hit the span or expiry rules.
    return ordered_json{{"kind", "plenfold-launcher-update"},
                        {"format", 1},
                        {"sequence", sequence},
                        {"issued", kNow - 3600},
                        {"expires", kNow + 86400 * 30},
                        {"shell", {{"min", "0.3.0"}, {"max", "0.9.0"}}},
                        {"stores", {"direct"}},
                        {"revoke", false},
                        {"files", list}};
  }
  // The signature covers the exact text, so the tests re-sign after every change. Failures then
  // come from the rules, not from a stale signature.
  std::string sign(const std::string& text) const { return minisign_sign(key, text, "launcher bundle"); }
};

TEST(LauncherUpdatePaths, Rules) {
  struct Case {
    const char* path;
    std::optional<BundleFileType> type;
  } cases[] = {
      {"index.html", BundleFileType::kPage},
      {"app.js", BundleFileType::kText},
      {"css/site.css", BundleFileType::kText},
      {"i18n/en.json", BundleFileType::kText},
      {"img/logo.png", BundleFileType::kPng},
      {"img/photo.jpg", BundleFileType::kJpeg},
      {"img/a.webp", BundleFileType::kWebp},
      {"fonts/Inter-Regular_v2.woff2", BundleFileType::kFont},
      {"_priv/a.b.js", BundleFileType::kText},
      {"a/b/c/d.js", BundleFileType::kText},
      {"Index.HTML", std::nullopt},        // extension compared case-sensitively
      {"img/Logo.PNG", std::nullopt},
      {"a//b.js", std::nullopt},           // empty segment
      {"/a.js", std::nullopt},
      {"a/", std::nullopt},
      {"../a.js", std::nullopt},
      {"a/../b.js", std::nullopt},
      {"a..b.js", std::nullopt},
      {"x.js.", std::nullopt},             // trailing "."
      {"a/b/c/d/e.js", std::nullopt},      // five segments
      {"Sw.js", std::nullopt},
      {"lib/service-worker.js", std::nullopt},
      {"sub/index.html", std::nullopt},    // the page only at the root
      {"about.html", std::nullopt},
      {".hidden.js", std::nullopt},
      {"-a.js", std::nullopt},
      {"a b.js", std::nullopt},
      {"a.svg", std::nullopt},
      {"README", std::nullopt},
      {"", std::nullopt},
  };
  // Each case is checked on its own, with the path in the message.
  for (const auto& c : cases) EXPECT_EQ(bundle_file_type(c.path), c.type) << c.path;
  // 157 letters plus ".js" make 160 characters and are accepted; the 161-character path below is
  // refused.
  std::string long_path = std::string(157, 'a') + ".js";
  EXPECT_TRUE(bundle_file_type(long_path));
  EXPECT_FALSE(bundle_file_type("a" + long_path));
}

TEST(LauncherUpdatePages, Rules) {
  const std::string script = "<script src=\"a.js\"></script>";
  struct Case {
    std::string page;
    bool ok;
  } cases[] = {
      {kIndex, true},
      {"<html>" + script + "<SCRIPT  type=module SRC=b.js></SCRIPT>", true},
      {"<meta http-equiv = 'content-security-policy' content=x>" + script, true},
      {"<html></html>", false},                                             // no script
      {"<script>alert(1)</script>", false},                                 // inline
      {"<script src=\"a.js\">alert(1)</script>", false},                    // body
      {"<script src=\"a.js\" nonce=\"x\"></script>", false},
      {"<meta http-equiv=\"refresh\" content=\"0;url=https://x\">" + script, false},
      {"<script\nsrc=a.js></script>", false},                               // " src=" only
      {"<script src=a.js", false},                                          // no end
      {script + "<style>x{}</style>", false},
      {script + "<base href=/>", false},
      {script + "<iframe src=x>", false},
      {script + "<object>", false},
      {script + "<embed>", false},
      {script + "<svg/onload=x>", false},
      {script + "<math>", false},
      {script + "<p>window.__PLENFOLD_IPC__</p>", false},
      {script + std::string("\0", 1), false},
      {script + "\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(page_allowed(c.page), c.ok) << c.page;
}

TEST(LauncherUpdateContent, Rules) {
  struct Case {
    BundleFileType type;
    std::string bytes;
    bool ok;
  } cases[] = {
      {BundleFileType::kText, "  \n export const a = 1;", true},
      {BundleFileType::kText, "   ", true},
      {BundleFileType::kText, "\n<script>", false},
      {BundleFileType::kText, "a\xc3", false},
      {BundleFileType::kPng, std::string("\x89PNG\r\n\x1a\n", 8) + "rest", true},
      {BundleFileType::kPng, "\x89PNG\r\n", false},
      {BundleFileType::kJpeg, "\xff\xd8\xff\xe0", true},
      {BundleFileType::kJpeg, "\xff\xd8", false},
      {BundleFileType::kWebp, "RIFF\x01\x02\x03\x04WEBPV", true},
      {BundleFileType::kWebp, "RIFF\x01\x02\x03\x04WEBP", false},  // exactly 12 bytes
      {BundleFileType::kWebp, "RIFX\x01\x02\x03\x04WEBPV", false},
      {BundleFileType::kFont, "wOF2....", true},
      {BundleFileType::kFont, "wOFF....", false},
  };
  for (const auto& c : cases) EXPECT_EQ(content_allowed(c.type, c.bytes), c.ok) << c.bytes;

  BundleFile entry{"app.js", kAppJs.size(), sha256_hex(kAppJs)};
  EXPECT_TRUE(check_bundle_file(entry, kAppJs).ok());
  // The extra space changes both the length and the digest. The failure reported is Hash.
  EXPECT_EQ(check_bundle_file(entry, kAppJs + " ").error(), UpdateFailure::kHash);
  BundleFile bad_path = entry;
  bad_path.path = "app.exe";
  // The bytes match the entry exactly, yet "app.exe" fails as Path, so the path is judged before
  // the hash.
  EXPECT_EQ(check_bundle_file(bad_path, kAppJs).error(), UpdateFailure::kPath);
  const std::string html_in_js = "<html>";
  BundleFile html{"x.js", html_in_js.size(), sha256_hex(html_in_js)};
  // Hash and size match, so the check reaches the content rule: x.js is text, and "<html>" is
  // refused as Content.
  EXPECT_EQ(check_bundle_file(html, html_in_js).error(), UpdateFailure::kContent);
}

// Each case starts from a valid manifest with sequence 11, makes one change and signs the result.
// The expected failure is then the first rule the change breaks, which exposes the fixed order of
// the checks.
TEST(LauncherUpdateVerify, FailuresInTheirOrder) {
  Fixture fx;
  using F = UpdateFailure;
  const std::uint64_t kMaxSeq = kMaxSequence;
  struct Case {
    const char* name;
    std::function<void(ordered_json&)> change;
    std::int64_t now;
    std::optional<F> expected;
  } cases[] = {
      {"valid", [](ordered_json&) {}, kNow, std::nullopt},
      {"extra member", [](ordered_json& m) { m["note"] = "x"; }, kNow, F::kManifest},
      {"member missing", [](ordered_json& m) { m.erase("revoke"); }, kNow, F::kManifest},
      {"extra shell member", [](ordered_json& m) { m["shell"]["os"] = "x"; }, kNow, F::kManifest},
      {"extra file member", [](ordered_json& m) { m["files"][0]["mode"] = 1; }, kNow, F::kManifest},
      {"kind", [](ordered_json& m) { m["kind"] = "other"; }, kNow, F::kManifest},
      {"format 2", [](ordered_json& m) { m["format"] = 2; }, kNow, F::kManifest},
      {"format float", [](ordered_json& m) { m["format"] = 1.0; }, kNow, F::kManifest},
      {"sequence 0", [](ordered_json& m) { m["sequence"] = 0; }, kNow, F::kManifest},
      {"sequence 2^53", [&](ordered_json& m) { m["sequence"] = kMaxSeq + 1; }, kNow, F::kManifest},
      {"sequence 2^53-1", [&](ordered_json& m) { m["sequence"] = kMaxSeq; }, kNow, std::nullopt},
      {"sequence as text", [](ordered_json& m) { m["sequence"] = "12"; }, kNow, F::kManifest},
      {"180 days", [](ordered_json& m) { m["expires"] = m["issued"].get<std::int64_t>() + 15552000; }, kNow,
       std::nullopt},
      {"180 days and a second",
       [](ordered_json& m) { m["expires"] = m["issued"].get<std::int64_t>() + 15552001; }, kNow, F::kManifest},
      {"expires before issued", [](ordered_json& m) { m["expires"] = m["issued"]; }, kNow, F::kManifest},
      {"issued a day ahead", [](ordered_json& m) { m["issued"] = kNow + 86400; }, kNow, std::nullopt},
      {"issued a day and a second ahead", [](ordered_json& m) { m["issued"] = kNow + 86401; }, kNow, F::kExpired},
      {"expired", [](ordered_json& m) { m["expires"] = kNow; }, kNow, F::kExpired},
      {"expired beats store", [](ordered_json& m) { m["expires"] = kNow; m["stores"] = {"play"}; }, kNow,
       F::kExpired},
      {"other store", [](ordered_json& m) { m["stores"] = {"play", "appstore"}; }, kNow, F::kStore},
      {"store beats shell", [](ordered_json& m) { m["stores"] = ordered_json::array(); m["shell"]["min"] = "1.0"; },
       kNow, F::kStore},
      {"revocation", [](ordered_json& m) { m["revoke"] = true; m["files"] = ordered_json::array(); }, kNow,
       std::nullopt},
      {"revocation with files", [](ordered_json& m) { m["revoke"] = true; }, kNow, F::kManifest},
      {"shell min not a version", [](ordered_json& m) { m["shell"]["min"] = "0.3"; }, kNow, F::kManifest},
      {"shell max over 65535", [](ordered_json& m) { m["shell"]["max"] = "0.65536.0"; }, kNow, F::kManifest},
      {"shell too new", [](ordered_json& m) { m["shell"]["min"] = "0.3.5"; }, kNow, F::kShell},
      {"shell too old", [](ordered_json& m) { m["shell"]["max"] = "0.3.3"; }, kNow, F::kShell},
      {"shell exact", [](ordered_json& m) { m["shell"] = {{"min", "0.3.4"}, {"max", "0.3.4"}}; }, kNow,
       std::nullopt},
      {"no files", [](ordered_json& m) { m["files"] = ordered_json::array(); }, kNow, F::kManifest},
      {"bad path", [](ordered_json& m) { m["files"][1]["path"] = "app.exe"; }, kNow, F::kPath},
      {"same path ignoring case",
       [](ordered_json& m) {
         m["files"].push_back(Fixture::file_entry("IMG/A.png", "\x89PNG\r\n\x1a\nx"));
         m["files"].push_back(Fixture::file_entry("img/a.png", "\x89PNG\r\n\x1a\ny"));
       },
       kNow, F::kPath},
      {"upper-case hash", [](ordered_json& m) { m["files"][1]["sha256"] = std::string(64, 'A'); }, kNow,
       F::kManifest},
      {"short hash", [](ordered_json& m) { m["files"][1]["sha256"] = std::string(63, 'a'); }, kNow, F::kManifest},
      {"path checked before hash",
       [](ordered_json& m) { m["files"][1]["sha256"] = "x"; m["files"][1]["path"] = "a//b.js"; }, kNow, F::kPath},
      {"size 0", [](ordered_json& m) { m["files"][1]["size"] = 0; }, kNow, F::kTooBig},
      {"size negative", [](ordered_json& m) { m["files"][1]["size"] = -1; }, kNow, F::kTooBig},
      {"size over 4 MiB", [](ordered_json& m) { m["files"][1]["size"] = 4194305; }, kNow, F::kTooBig},
      {"total over 16 MiB",
       [](ordered_json& m) {
         for (int i = 0; i < 5; ++i)
           m["files"].push_back({{"path", "f" + std::to_string(i) + ".js"}, {"size", 4194304},
                                 {"sha256", std::string(64, 'a')}});
       },
       kNow, F::kTooBig},
      {"513 files",
       [](ordered_json& m) {
         for (int i = 0; i < 511; ++i)
           m["files"].push_back({{"path", "f" + std::to_string(i) + ".js"}, {"size", 1},
                                 {"sha256", std::string(64, 'a')}});
       },
       kNow, F::kManifest},
      {"no index page", [](ordered_json& m) { m["files"].erase(0); }, kNow, F::kManifest},
  };
  // A fresh manifest per case, so no change carries over to the next case.
  for (const auto& c : cases) {
    ordered_json m = Fixture::manifest(11);
    c.change(m);
    const std::string text = to_compact(m);
    auto r = verify_launcher_manifest(&fx.config, c.now, kShell, text, fx.sign(text));
    if (c.expected) {
      ASSERT_FALSE(r.ok()) << c.name;
      // Failure names are compared so a mismatch prints readable words instead of enum numbers.
      EXPECT_EQ(update_failure_name(r.error()), update_failure_name(*c.expected)) << c.name;
    } else {
      EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : update_failure_name(r.error()));
    }
  }
}

// Off comes before any size check, size before signature, and signature before parsing.
TEST(LauncherUpdateVerify, ConfigurationSizesAndSignatures) {
  Fixture fx;
  const std::string text = to_compact(Fixture::manifest(11));
  const std::string sig = fx.sign(text);
  using F = UpdateFailure;
  auto verify = [&](const LauncherUpdateConfig* c, const std::string& m, const std::string& s) {
    auto r = verify_launcher_manifest(c, kNow, kShell, m, s);
    return r.ok() ? std::string("ok") : std::string(update_failure_name(r.error()));
  };
  // A null config, the "play" channel and an empty key list all give Off, even with a valid
  // signature.
  EXPECT_EQ(verify(nullptr, text, sig), "Off");
  LauncherUpdateConfig play = fx.config;
  play.channel = "play";
  EXPECT_EQ(verify(&play, text, sig), "Off");
  LauncherUpdateConfig no_keys = fx.config;
  no_keys.keys.clear();
  EXPECT_EQ(verify(&no_keys, text, sig), "Off");
  // Padded with spaces to exactly kManifestMaxBytes + 1 bytes and validly signed, yet refused as
  // TooBig.
  const std::string big = text + std::string(kManifestMaxBytes - text.size() + 1, ' ');
  EXPECT_EQ(verify(&fx.config, big, fx.sign(big)), "TooBig");
  // A signature over kManifestSigMaxBytes fails as Signature, not as TooBig.
  EXPECT_EQ(verify(&fx.config, text, sig + std::string(4096, ' ')), "Signature");
  // A signature text holding nothing but the untrusted comment line.
  EXPECT_EQ(verify(&fx.config, text, "untrusted comment: x\n"), "Signature");
  // A valid signature from a key the config does not trust.
  EXPECT_EQ(verify(&fx.config, text, minisign_sign(minisign_generate_key(), text, "c")), "Signature");
  // A signature that verifies over something that is not JSON is still refused.
  EXPECT_EQ(verify(&fx.config, "[1]", fx.sign("[1]")), "Manifest");
  // A second trusted key verifies too.
  auto other = minisign_generate_key();
  LauncherUpdateConfig two = fx.config;
  // The signing key is now second in the list, and verification still succeeds, so any trusted key
  // is tried.
  two.keys.insert(two.keys.begin(), other.pub);
  EXPECT_EQ(verify(&two, text, sig), "ok");
  (void)F::kOff;
}

TEST(LauncherUpdateVerify, EverySingleByteChangeIsRefused) {
  Fixture fx;
  const std::string text = to_compact(Fixture::manifest(11));
  const std::string sig = fx.sign(text);
  ASSERT_TRUE(verify_launcher_manifest(&fx.config, kNow, kShell, text, sig).ok());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string changed = text;
    // Flipping the lowest bit of each manifest byte in turn; the unchanged signature must reject
    // every result.
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    EXPECT_FALSE(verify_launcher_manifest(&fx.config, kNow, kShell, changed, sig).ok()) << "manifest byte " << i;
  }
  const std::size_t covered_from = sig.find('\n');  // the untrusted comment's text is free
  for (std::size_t i = covered_from; i < sig.size(); ++i) {
    std::string changed = sig;
    // Every byte from the first newline on is covered, so each flip there must be refused.
    changed[i] = static_cast<char>(changed[i] ^ 0x04);
    EXPECT_FALSE(verify_launcher_manifest(&fx.config, kNow, kShell, text, changed).ok()) << "signature byte " << i;
  }
  // XOR with 0x20 also toggles the case of ASCII letters. The hash therefore catches changes that
  // differ only in case.
  for (const auto& [path, bytes] : {std::pair{std::string("index.html"), kIndex}, {"app.js", kAppJs}}) {
    BundleFile entry{path, bytes.size(), sha256_hex(bytes)};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      std::string changed = bytes;
      changed[i] = static_cast<char>(changed[i] ^ 0x20);
      EXPECT_FALSE(check_bundle_file(entry, changed).ok()) << path << " byte " << i;
    }
  }
}

TEST(LauncherUpdateState, ParseAndWrite) {
  // Fields in order: keys, highest, current, boots, failed.
  UpdateState s{"k1", 14, 14, 1, {12, 13}};
  const std::string text = update_state_json(s);
  // Compact JSON with the members in this fixed order.
  EXPECT_EQ(text, "{\"keys\":\"k1\",\"highest\":14,\"current\":14,\"boots\":1,\"failed\":[12,13]}");
  EXPECT_EQ(parse_update_state(text, "k1"), s);
  const UpdateState fresh = fresh_update_state("k1");
  EXPECT_EQ(fresh, (UpdateState{"k1", 0, std::nullopt, 0, {}}));
  // 33 entries, one over kMaxFailedKept, so the state text below is refused.
  std::string many = "[";
  for (int i = 0; i < 33; ++i) many += (i ? "," : "") + std::to_string(i);
  many += "]";
  // Each of these texts yields the fresh state. They include a duplicate member, a boots value of
  // 2^32 that does not fit 32 bits, and a valid object padded past kUpdateStateMaxBytes.
  const std::optional<std::string> bad[] = {
      std::nullopt,
      "",
      "[]",
      "{\"keys\":\"k2\",\"highest\":14,\"current\":14,\"boots\":1,\"failed\":[]}",            // other key set
      "{\"keys\":\"k1\",\"highest\":14,\"current\":14,\"boots\":1,\"failed\":[],\"x\":1}",   // extra member
      "{\"keys\":\"k1\",\"highest\":14,\"current\":14,\"boots\":1}",                         // missing member
      "{\"keys\":\"k1\",\"highest\":-1,\"current\":14,\"boots\":1,\"failed\":[]}",
      "{\"keys\":\"k1\",\"highest\":14,\"current\":\"14\",\"boots\":1,\"failed\":[]}",
      "{\"keys\":\"k1\",\"highest\":14,\"current\":14,\"boots\":4294967296,\"failed\":[]}",
      "{\"keys\":\"k1\",\"highest\":14,\"current\":14,\"boots\":1,\"failed\":[1.5]}",
      "{\"keys\":\"k1\",\"highest\":14,\"current\":14,\"boots\":1,\"failed\":" + many + "}",
      "{\"keys\":\"k1\",\"keys\":\"k1\",\"highest\":14,\"current\":14,\"boots\":1,\"failed\":[]}",
      "{\"keys\":\"k1\",\"highest\":14,\"current\":null,\"boots\":0,\"failed\":[]}" + std::string(65536, ' '),
  };
  for (const auto& b : bad) EXPECT_EQ(parse_update_state(b, "k1"), fresh) << b.value_or("(missing)");

  UpdateState f{"k1", 5, 5, 2, {}};
  // Marking 100 through 139 keeps only the newest 32 entries, 108 through 139.
  for (std::uint64_t q = 100; q < 140; ++q) mark_sequence_failed(f, q);
  // 139 is already listed, so the list is left as it is; no duplicate is appended.
  mark_sequence_failed(f, 139);  // already listed
  // Appending 3 drops 108, leaving 109 at the front and 3 at the back. highest stays at 139
  // because 3 is lower.
  mark_sequence_failed(f, 3);    // below highest: listed, highest stays
  EXPECT_EQ(f.failed.size(), 32u);
  EXPECT_EQ(f.failed.front(), 109u);
  EXPECT_EQ(f.failed.back(), 3u);
  EXPECT_EQ(f.highest, 139u);
  // Marking also clears current and resets boots from 2 to 0.
  EXPECT_FALSE(f.current);
  EXPECT_EQ(f.boots, 0u);
}

// A sequence must be above highest, absent from failed and above the embedded sequence; equality
// counts as not newer.
TEST(LauncherUpdateDecide, Table) {
  Fixture fx;
  struct Case {
    std::uint64_t sequence;
    bool revoke;
    UpdateState state;
    const char* expected;
  } cases[] = {
      {11, false, {"k1", 0, {}, 0, {}}, "go"},
      {11, false, {"k1", 11, {}, 0, {}}, "NotNewer"},  // equal to highest
      {12, false, {"k1", 11, {}, 0, {}}, "go"},
      {12, false, {"k1", 0, {}, 0, {12}}, "NotNewer"},
      {10, false, {"k1", 0, {}, 0, {}}, "EmbeddedNewer"},  // equal to the embedded bundle
      {5, true, {"k1", 0, {}, 0, {}}, "go"},
      {5, true, {"k1", 5, {}, 0, {}}, "NotNewer"},
  };
  for (const auto& c : cases) {
    LauncherManifest m;
    m.sequence = c.sequence;
    m.revoke = c.revoke;
    auto r = decide_update(&fx.config, c.state, m);
    EXPECT_EQ(r.ok() ? std::string("go") : std::string(update_failure_name(r.error())), c.expected) << c.sequence;
  }
  LauncherManifest m;
  m.sequence = 11;
  EXPECT_EQ(decide_update(nullptr, fresh_update_state("k1"), m).error(), UpdateFailure::kOff);
}

// The pass in its three steps, as the host runs it, with the fetches answered from a table.
struct Published {
  // by_hash answers each fetch by digest, the way the plan names the files it needs.
  std::string manifest, signature;
  std::map<std::string, std::string> by_hash;
};
Published publish(const Fixture& fx, std::uint64_t sequence,
                  std::vector<std::pair<std::string, std::string>> files = {{"index.html", kIndex}, {"app.js", kAppJs}}) {
  Published p;
  p.manifest = to_compact(Fixture::manifest(sequence, files));
  p.signature = fx.sign(p.manifest);
  for (auto& [path, bytes] : files) p.by_hash[sha256_hex(bytes)] = bytes;
  return p;
}
// Runs plan, fetch-and-store, and finish as the host does. It returns the name of the first
// failure, "revoked" or "installed". by_hash.at throws if the plan asks for a digest that was not
// published.
std::string run_pass(const Fixture& fx, MapStore& store, const Published& p, std::int64_t now = kNow) {
  auto plan = plan_launcher_update(&fx.config, store, now, kShell, p.manifest, p.signature);
  if (!plan.ok()) return std::string(update_failure_name(plan.error()));
  if (plan->revoked) return "revoked";
  for (const auto& entry : plan->to_fetch) {
    auto stored = store_fetched_file(store, entry, p.by_hash.at(entry.sha256));
    if (!stored.ok()) return std::string(update_failure_name(stored.error()));
  }
  // finish verifies and decides again from the same texts rather than trusting the plan's result.
  auto done = finish_launcher_update(&fx.config, store, now, kShell, p.manifest, p.signature);
  return done.ok() ? "installed" : std::string(update_failure_name(done.error()));
}
std::set<std::string> names(const MapStore& s) {
  std::set<std::string> out;
  for (const auto& kv : s.files) out.insert(kv.first);
  return out;
}

TEST(LauncherUpdatePass, InstallsThenServesWithTrialBootsUntilReady) {
  Fixture fx;
  MapStore store;
  // An empty store gives the embedded bundle.
  EXPECT_FALSE(select_launcher_bundle(&fx.config, store, kNow, kShell));
  ASSERT_EQ(run_pass(fx, store, publish(fx, 11)), "installed");
  // After an install the store holds exactly the state, the manifest, the signature and one "f-"
  // file per distinct digest.
  EXPECT_EQ(names(store), (std::set<std::string>{"state.json", "m-11.json", "m-11.sig", "f-" + sha256_hex(kIndex),
                                                 "f-" + sha256_hex(kAppJs)}));
  EXPECT_EQ(load_update_state(store, "k1"), (UpdateState{"k1", 11, 11, 0, {}}));
  // Publishing the same sequence again is NotNewer, because highest is now 11.
  EXPECT_EQ(run_pass(fx, store, publish(fx, 11)), "NotNewer");

  // Each start raises boots to 1 and saves it before serving; the confirmation saves 0 again.
  // Three rounds show the count does not build up while starts are confirmed.
  for (int start = 0; start < 3; ++start) {
    auto served = select_launcher_bundle(&fx.config, store, kNow, kShell);
    ASSERT_TRUE(served) << start;
    EXPECT_EQ(served->sequence, 11u);
    EXPECT_EQ(served->files.at("index.html"), kIndex);
    EXPECT_EQ(served->files.at("app.js"), kAppJs);
    EXPECT_EQ(load_update_state(store, "k1").boots, 1u);
    EXPECT_TRUE(confirm_launcher_ready(&fx.config, store, 11));
    EXPECT_EQ(load_update_state(store, "k1").boots, 0u);
  }
  // Serving the embedded bundle: nothing to confirm, the state is left alone.
  ASSERT_TRUE(select_launcher_bundle(&fx.config, store, kNow, kShell));
  EXPECT_TRUE(confirm_launcher_ready(&fx.config, store, std::nullopt));
  EXPECT_EQ(load_update_state(store, "k1").boots, 1u);
  // A null config is refused with false.
  EXPECT_FALSE(confirm_launcher_ready(nullptr, store, 11));
}

TEST(LauncherUpdatePass, TwoStartsWithoutReadyAbandonTheBundleForGood) {
  Fixture fx;
  MapStore store;
  ASSERT_EQ(run_pass(fx, store, publish(fx, 11)), "installed");
  // Two starts without a confirmation raise boots to 1, then to 2.
  EXPECT_TRUE(select_launcher_bundle(&fx.config, store, kNow, kShell));
  EXPECT_TRUE(select_launcher_bundle(&fx.config, store, kNow, kShell));
  // The third start refuses the bundle: sequence 11 is marked failed and every stored file except
  // the state is deleted.
  EXPECT_FALSE(select_launcher_bundle(&fx.config, store, kNow, kShell));
  EXPECT_EQ(load_update_state(store, "k1"), (UpdateState{"k1", 11, std::nullopt, 0, {11}}));
  EXPECT_EQ(names(store), (std::set<std::string>{"state.json"}));
  EXPECT_EQ(run_pass(fx, store, publish(fx, 11)), "NotNewer");
  // Only 11 is blocked; a newer sequence installs normally.
  EXPECT_EQ(run_pass(fx, store, publish(fx, 12)), "installed");
}

// Problems with the stored bundle itself mark it failed and empty the store. Outside conditions
// such as the clock, the shell version or the channel leave the store untouched, so the same
// bundle can be served later.
TEST(LauncherUpdatePass, StartUpRefusals) {
  Fixture fx;
  using Change = std::function<void(Fixture&, MapStore&)>;
  struct Case {
    const char* name;
    Change change;
    std::int64_t now;
    bool marked_failed;  // else left as it was
  } cases[] = {
      {"stored file changed", [](Fixture&, MapStore& s) { s.files["f-" + sha256_hex(kAppJs)][0] ^= 1; }, kNow, true},
      {"stored file missing", [](Fixture&, MapStore& s) { s.files.erase("f-" + sha256_hex(kAppJs)); }, kNow, true},
      {"stored file longer", [](Fixture&, MapStore& s) { s.files["f-" + sha256_hex(kAppJs)] += " "; }, kNow, true},
      {"stored manifest changed", [](Fixture&, MapStore& s) { s.files["m-11.json"][3] ^= 1; }, kNow, true},
      {"stored signature missing", [](Fixture&, MapStore& s) { s.files.erase("m-11.sig"); }, kNow, true},
      {"failed listed", [](Fixture&, MapStore& s) {
         UpdateState st = load_update_state(s, "k1");
         st.failed.push_back(11);
         (void)save_update_state(s, st);
       }, kNow, true},
      {"key no longer trusted", [](Fixture& f, MapStore&) { f.config.keys = {minisign_generate_key().pub}; }, kNow,
       true},
      {"expired", [](Fixture&, MapStore&) {}, kNow + 86400 * 31, false},
      {"shell out of range", [](Fixture& f, MapStore&) { (void)f; }, kNow, false},  // run with another shell below
      {"channel", [](Fixture& f, MapStore&) { f.config.channel = "play"; }, kNow, false},
  };
  for (const auto& c : cases) {
    // A copy, so a config change affects only this case; it still signs with the fixture's key.
    Fixture f = fx;
    MapStore store;
    ASSERT_EQ(run_pass(f, store, publish(f, 11)), "installed");
    const auto before = store.files;
    c.change(f, store);
    // Snapshot after the change. For cases that mark nothing, the store must equal it afterwards,
    // which means not even boots was written.
    const auto changed = store.files;
    // 1.0.0 lies above the published maximum of 0.9.0.
    ShellVersion shell = std::string_view(c.name) == "shell out of range" ? ShellVersion{1, 0, 0} : kShell;
    EXPECT_FALSE(select_launcher_bundle(&f.config, store, c.now, shell)) << c.name;
    if (c.marked_failed) {
      EXPECT_EQ(names(store), (std::set<std::string>{"state.json"})) << c.name;
      EXPECT_EQ(load_update_state(store, "k1").failed, std::vector<std::uint64_t>{11}) << c.name;
    } else {
      EXPECT_EQ(store.files, changed) << c.name;
      if (std::string_view(c.name) == "expired") {
        // The same bundle is served again once the clock is right.
        EXPECT_TRUE(select_launcher_bundle(&f.config, store, kNow, kShell));
      }
    }
  }
}

// Edge cases around the state file, the key set, failing writes and bad fetches.
TEST(LauncherUpdatePass, StateAndStoreEdges) {
  Fixture fx;
  {
    // The embedded bundle caught up with the stored one: the store is emptied, nothing failed.
    MapStore store;
    ASSERT_EQ(run_pass(fx, store, publish(fx, 11)), "installed");
    Fixture newer = fx;
    // The embedded sequence now equals the stored one. The store is cleared and current is unset,
    // but 11 is not added to failed and highest stays 11.
    newer.config.embedded_sequence = 11;
    EXPECT_FALSE(select_launcher_bundle(&newer.config, store, kNow, kShell));
    EXPECT_EQ(load_update_state(store, "k1"), (UpdateState{"k1", 11, std::nullopt, 0, {}}));
    EXPECT_EQ(names(store), (std::set<std::string>{"state.json"}));
  }
  {
    // Another key set: the state starts over, the stored bundle is not served.
    MapStore store;
    ASSERT_EQ(run_pass(fx, store, publish(fx, 11)), "installed");
    Fixture rekeyed = fx;
    rekeyed.config.keyset = "k2";
    // State saved under "k1" reads as fresh under "k2", so the stored bundle is not served, and
    // sequence 11 installs again because highest restarts at 0.
    EXPECT_FALSE(select_launcher_bundle(&rekeyed.config, store, kNow, kShell));
    EXPECT_EQ(load_update_state(store, "k2"), fresh_update_state("k2"));
    EXPECT_EQ(run_pass(rekeyed, store, publish(rekeyed, 11)), "installed");
  }
  {
    // The boot count cannot be saved: the embedded bundle, nothing marked.
    MapStore store;
    ASSERT_EQ(run_pass(fx, store, publish(fx, 11)), "installed");
    store.fail_writes = true;
    // The raised boot count cannot be saved, so the embedded bundle is served instead, and nothing
    // is marked, since marking would need a write too.
    EXPECT_FALSE(select_launcher_bundle(&fx.config, store, kNow, kShell));
    store.fail_writes = false;
    EXPECT_EQ(load_update_state(store, "k1"), (UpdateState{"k1", 11, 11, 0, {}}));
  }
  {
    // A disk that fails during the pass: Disk, and nothing half-installed is served.
    MapStore store;
    store.fail_writes = true;
    // With every write failing, the pass stops with Disk before anything servable is stored.
    EXPECT_EQ(run_pass(fx, store, publish(fx, 11)), "Disk");
    store.fail_writes = false;
    EXPECT_FALSE(select_launcher_bundle(&fx.config, store, kNow, kShell));
    EXPECT_EQ(run_pass(fx, store, publish(fx, 11)), "installed");
  }
  {
    // A fetched file that does not match its entry is not stored.
    MapStore store;
    Published p = publish(fx, 11);
    // The app.js digest now answers with other bytes, so store_fetched_file refuses them as Hash.
    p.by_hash[sha256_hex(kAppJs)] = "export let evil = 1;";
    EXPECT_EQ(run_pass(fx, store, p), "Hash");
    // index.html had already been stored before the mismatch. No state, manifest or signature was
    // written, because finish never ran.
    EXPECT_EQ(names(store), std::set<std::string>{"f-" + sha256_hex(kIndex)});
    // Files already stored and correct are not fetched again.
    auto plan = plan_launcher_update(&fx.config, store, kNow, kShell, p.manifest, p.signature);
    ASSERT_TRUE(plan.ok());
    // The next plan lists only the entry whose stored file is missing.
    ASSERT_EQ(plan->to_fetch.size(), 1u);
    EXPECT_EQ(plan->to_fetch[0].path, "app.js");
  }
  {
    // An older bundle than the embedded one is ignored without a trace.
    MapStore store;
    EXPECT_EQ(run_pass(fx, store, publish(fx, 9)), "EmbeddedNewer");
    // EmbeddedNewer writes nothing at all, not even the state file.
    EXPECT_TRUE(store.files.empty());
  }
}

TEST(LauncherUpdatePass, RevocationClearsTheStoredBundle) {
  Fixture fx;
  MapStore store;
  ASSERT_EQ(run_pass(fx, store, publish(fx, 11)), "installed");
  // No files, because a revocation that lists files is refused as Manifest.
  ordered_json m = Fixture::manifest(12, {});
  m["revoke"] = true;
  Published revoke{to_compact(m), fx.sign(to_compact(m)), {}};
  // The plan carries out the revocation itself, so run_pass returns before any fetch or finish.
  EXPECT_EQ(run_pass(fx, store, revoke), "revoked");
  // highest rises to 12 and current is cleared, but the revoked bundle is not listed as failed.
  EXPECT_EQ(load_update_state(store, "k1"), (UpdateState{"k1", 12, std::nullopt, 0, {}}));
  EXPECT_EQ(names(store), (std::set<std::string>{"state.json"}));
  EXPECT_FALSE(select_launcher_bundle(&fx.config, store, kNow, kShell));
  // 12 is used up by the revocation and counts as not newer, while 13 installs.
  EXPECT_EQ(run_pass(fx, store, publish(fx, 12)), "NotNewer");
  EXPECT_EQ(run_pass(fx, store, publish(fx, 13)), "installed");
}

}  // namespace
}  // namespace plenfold
