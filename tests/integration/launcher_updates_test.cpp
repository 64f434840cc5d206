// Launcher bundle updates through the whole shell on virtual time: the pass 30 seconds after
// start, its requests, the stored bundle served on the next start, `launcher_ready`, and the
// refusals that keep the compiled bundle in service.
#include "tests/integration/fixture.hpp"

#include "core/hash.hpp"
#include "core/launcher_update.hpp"
#include "core/minisign.hpp"

namespace plenfold {
namespace {

const std::string kBase = "https://dl.plenfold.example/launcher/";
const std::string kIndex = "<!doctype html><title>Stored</title><script type=\"module\" src=\"main.js\"></script>";
const std::string kMain = "document.title = 'stored launcher';\n";

class LauncherUpdatesTest : public ShellFixture {
 public:
  MinisignSecretKey key_ = minisign_generate_key();
  bool updates_on_ = true;

  DriverOptions options() {
    DriverOptions o;
    o.adjust_config = [this](app::ShellConfig& c) {
      if (!updates_on_) {
        c.launcher_update.reset();
        return;
      }
      LauncherUpdateConfig u;
      u.base = kBase;
      u.keys = {key_.pub};
      u.keyset = "test";
      u.embedded_sequence = 1;
      u.channel = "direct";
      c.launcher_update = u;
    };
    return o;
  }

  struct Published {
    std::string manifest, signature;
  };
  Published publish(std::uint64_t sequence, const std::vector<std::pair<std::string, std::string>>& files) {
    // Seconds on the virtual clock: `issued` is 60 s back and `expires` is 86400 × 30 = 2,592,000
    // s ahead, so the manifest is in force whenever a test's pass runs.
    const std::int64_t now = backend().runtime().system_clock().now_ms() / 1000;
    ordered_json list = ordered_json::array();
    for (const auto& [p, b] : files) list.push_back({{"path", p}, {"size", b.size()}, {"sha256", sha256_hex(b)}});
    ordered_json m{{"kind", "plenfold-launcher-update"}, {"format", 1}, {"sequence", sequence},
                   {"issued", now - 60}, {"expires", now + 86400 * 30},
                   {"shell", {{"min", "0.0.0"}, {"max", "65535.0.0"}}}, {"stores", {"direct"}},
                   {"revoke", false}, {"files", list}};
    // The manifest is serialized once and signed as these exact bytes. Changing even one byte
    // afterwards, as the tampered-manifest case does, makes the signature check fail.
    Published p{to_compact(m), ""};
    p.signature = minisign_sign(key_, p.manifest, "launcher " + std::to_string(sequence));
    return p;
  }
  // Scripts one response for one URL under `kBase`. The default status is 200.
  void answer(const std::string& name, const std::string& body, int status = 200) {
    fw::HttpScript s;
    s.url = kBase + name;
    s.response = fw::HttpResponse{status, {}, body};
    backend().scripted_http().script(std::move(s));
  }
  void serve(const Published& p, const std::vector<std::pair<std::string, std::string>>& files) {
    answer("manifest.json", p.manifest);
    answer("manifest.json.sig", p.signature);
    for (const auto& [path, bytes] : files) answer("f/" + sha256_hex(bytes), bytes);
  }
  std::string index_served() {
    auto a = backend().fetch_asset("/index.html");
    return a ? a->bytes : std::string();
  }
  json ready(const std::string& from = "_launcher") {
    return line(to_compact(json{{"call", "launcher_ready"}, {"from", from}, {"channel", from == "_launcher"}, {"args", json::object()}}));
  }
  UpdateState state() {
    // Parsed with keyset "test", the same keyset that `options()` configures.
    std::ifstream in(dir_ / "launcher-updates" / "state.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return parse_update_state(ss.str(), "test");
  }
};

TEST_F(LauncherUpdatesTest, ANewBundleIsFetchedVerifiedServedNextStartAndConfirmed) {
  start(options());
  const std::string compiled = index_served();
  ASSERT_FALSE(compiled.empty());
  const std::vector<std::pair<std::string, std::string>> files{{"index.html", kIndex}, {"main.js", kMain}};
  serve(publish(2, files), files);

  // One millisecond short of 30 seconds, no request has gone out. The next millisecond starts the
  // pass.
  backend().advance(29999);
  EXPECT_TRUE(backend().scripted_http().requests().empty());
  backend().advance(1);
  backend().run_until_idle();
  const auto sent = backend().scripted_http().requests();
  // The four requests are the manifest, its signature, then one per file in manifest order.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].request.url, kBase + "manifest.json");
  EXPECT_EQ(sent[0].request.max_body_bytes, kManifestMaxBytes);
  EXPECT_EQ(sent[1].request.max_body_bytes, kManifestSigMaxBytes);
  EXPECT_EQ(sent[2].request.url, kBase + "f/" + sha256_hex(kIndex));
  EXPECT_EQ(sent[2].request.max_body_bytes, kIndex.size());
  for (const auto& r : sent) EXPECT_EQ(r.request.time_limit_ms, 60000);
  // The pass records bundle 2 with no boots counted yet.
  EXPECT_EQ(state(), (UpdateState{"test", 2, 2, 0, {}}));
  // This run keeps the bundle it started with.
  EXPECT_EQ(index_served(), compiled);

  // Only a new start serves the stored bundle. Each start raises `boots` until `launcher_ready`
  // resets it to 0.
  restart(options());
  EXPECT_EQ(index_served(), kIndex);
  EXPECT_EQ(backend().fetch_asset("/main.js")->bytes, kMain);
  EXPECT_FALSE(backend().fetch_asset("/app.js"));  // nothing of the compiled bundle mixed in
  EXPECT_EQ(state().boots, 1u);
  EXPECT_EQ(ready(), (json{{"ok", true}}));
  EXPECT_EQ(state().boots, 0u);
  EXPECT_EQ(ready("notes")["error"], "only the launcher may do this");
}

TEST_F(LauncherUpdatesTest, AStoredBundleNeverConfirmedIsAbandonedOnTheThirdStart) {
  start(options());
  const std::vector<std::pair<std::string, std::string>> files{{"index.html", kIndex}, {"main.js", kMain}};
  serve(publish(2, files), files);
  backend().advance(30000);
  backend().run_until_idle();
  for (int i = 0; i < 2; ++i) {
    restart(options());
    EXPECT_EQ(index_served(), kIndex) << i;
  }
  restart(options());
  EXPECT_NE(index_served(), kIndex);
  EXPECT_EQ(state(), (UpdateState{"test", 2, std::nullopt, 0, {2}}));
  // Published again, it is not taken.
  serve(publish(2, files), files);
  testing::internal::CaptureStderr();
  backend().advance(30000);
  backend().run_until_idle();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(backend().scripted_http().requests().size(), 2u);
}

TEST_F(LauncherUpdatesTest, AStoredBundleWhosePageDiesBeforeReportingIsNotServedAgain) {
  const std::vector<std::pair<std::string, std::string>> files{{"index.html", kIndex}, {"main.js", kMain}};
  for (const bool confirmed_first : {true, false}) {
    // Clears the stored state so each iteration starts from the compiled bundle.
    fs::remove_all(dir_ / "launcher-updates");
    start(options());
    serve(publish(2, files), files);
    backend().advance(30000);
    backend().run_until_idle();
    restart(options());
    ASSERT_EQ(index_served(), kIndex);
    if (confirmed_first) {
      EXPECT_EQ(ready(), (json{{"ok", true}}));
    }
    testing::internal::CaptureStderr();
    // Simulates a crash of the launcher's web process. Whether the bundle is blamed depends only
    // on whether `launcher_ready` came first.
    backend().fail_web_process("_launcher", fw::WebProcessFailure::kCrashed);
    backend().run_until_idle();
    const std::string err = testing::internal::GetCapturedStderr();
    restart(options());
    if (confirmed_first) {
      // A bundle that came up once is not blamed for a later crash.
      EXPECT_EQ(err, "");
      EXPECT_EQ(index_served(), kIndex);
      EXPECT_EQ(state().current, std::optional<std::uint64_t>(2));
    } else {
      EXPECT_EQ(err, "launcher update: the stored bundle 2 failed after start-up\n");
      EXPECT_NE(index_served(), kIndex);
      EXPECT_EQ(state(), (UpdateState{"test", 2, std::nullopt, 0, {2}}));
    }
  }
}

TEST_F(LauncherUpdatesTest, RefusedPassesAreLoggedAndTheCompiledBundleStays) {
  const std::vector<std::pair<std::string, std::string>> files{{"index.html", kIndex}, {"main.js", kMain}};
  struct Case {
    const char* name;
    // Scripts the server's answers for one case. `line` is the single stderr line the pass must
    // print.
    std::function<void(LauncherUpdatesTest&)> script;
    std::string line;
  } cases[] = {
      {"tampered file",
       [&](LauncherUpdatesTest& t) {
         auto p = t.publish(2, files);
         t.answer("manifest.json", p.manifest);
         t.answer("manifest.json.sig", p.signature);
         t.answer("f/" + sha256_hex(kIndex), kIndex);
         // Only main.js's bytes are altered. Its hash no longer matches the signed manifest, so
         // the pass stops with "Hash".
         t.answer("f/" + sha256_hex(kMain), "document.title = 'evil';\n");
       },
       "launcher update: Hash\n"},
      {"tampered manifest",
       [&](LauncherUpdatesTest& t) {
         auto p = t.publish(2, files);
         // In "\"sequence\":2" the digit sits at offset 11. Turning it into 3 makes the manifest
         // differ from the bytes that were signed.
         p.manifest[p.manifest.find("\"sequence\":2") + 11] = '3';
         t.answer("manifest.json", p.manifest);
         t.answer("manifest.json.sig", p.signature);
       },
       "launcher update: Signature\n"},
      {"no manifest", [](LauncherUpdatesTest& t) { t.answer("manifest.json", "gone", 404); },
       "launcher update: manifest.json: 404\n"},
      {"redirected signature",
       [&](LauncherUpdatesTest& t) {
         t.answer("manifest.json", t.publish(2, files).manifest);
         // A 302 is not followed. Its status is reported as the refusal.
         t.answer("manifest.json.sig", "", 302);
       },
       "launcher update: manifest.json.sig: 302\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "launcher-updates");
    start(options());
    c.script(*this);
    testing::internal::CaptureStderr();
    backend().advance(30000);
    backend().run_until_idle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.name;
    restart(options());
    // After a refused pass the next start still serves the compiled bundle, and no stored bundle
    // is current.
    EXPECT_NE(index_served(), kIndex) << c.name;
    EXPECT_FALSE(state().current) << c.name;
  }
}

TEST_F(LauncherUpdatesTest, OffWithoutKeys) {
  // Must be set before `start`, since the config hook reads it when the driver applies it.
  updates_on_ = false;
  start(options());
  // Twice the 30-second delay passes, yet no request is made.
  backend().advance(60000);
  backend().run_until_idle();
  EXPECT_TRUE(backend().scripted_http().requests().empty());
  // With updates off, `launcher_ready` answers false.
  EXPECT_EQ(ready(), (json{{"ok", false}}));
}

}  // namespace
}  // namespace plenfold
