// Fuzzes what the two update paths read from outside: the release feed ("latest.json"), the
// launcher bundle's manifest (signed here with the harness's own key, so that the manifest's
// own rules are reached and not only the signature's), any signature text, the kept update
// state and the list of windows to reopen. The first byte picks the reader. Any bytes are
// refused or taken cleanly; what is taken keeps its rules and what is written reads back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher_update.hpp"
#include "core/minisign.hpp"
#include "core/self_update.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

constexpr plenfold::ShellVersion kRunning{0, 3, 4};
constexpr std::int64_t kNow = 1767225600;
constexpr std::string_view kIdentity = "k1|https://dl.plenfold.example/launcher/";

const plenfold::MinisignSecretKey& key() {
  static const plenfold::MinisignSecretKey k = plenfold::minisign_generate_key();
  return k;
}

const plenfold::LauncherUpdateConfig& config() {
  static const plenfold::LauncherUpdateConfig c = [] {
    plenfold::LauncherUpdateConfig out;
    out.base = "https://dl.plenfold.example/launcher/";
    out.keys = {key().pub};
    out.keyset = "k1";
    out.embedded_sequence = 10;
    out.channel = "direct";
    return out;
  }();
  return c;
}

void feed(std::string_view text) {
  for (std::string_view platform : {plenfold::kReleasePlatform, plenfold::kReleasePlatformDeb}) {
    auto release = plenfold::newer_release(text, platform, kRunning);
    if (!release) {
      if (release.error().empty()) fail("a feed refused without a reason", std::string(text));
      continue;
    }
    if (!*release) continue;
    if (!((*release)->version > kRunning)) fail("a release that is not newer", (*release)->version.text());
    if (!(*release)->url.starts_with("https://")) fail("a release not on https", (*release)->url);
  }
}

void manifest(std::string_view text) {
  const std::string signature = plenfold::minisign_sign(key(), text, "launcher bundle");
  auto m = plenfold::verify_launcher_manifest(&config(), kNow, kRunning, text, signature);
  if (!m) return;
  // A revocation lists no files; a bundle lists its page among at most 512.
  if (m->revoke ? !m->files.empty() : (m->files.empty() || m->files.size() > plenfold::kBundleMaxFiles)) {
    fail("a bundle of no or too many files", std::string(text));
  }
  if (m->sequence == 0 || m->sequence > plenfold::kMaxSequence) fail("a sequence out of range", std::to_string(m->sequence));
  if (!(m->issued < m->expires) || !(kNow < m->expires)) fail("a manifest taken outside its time", std::string(text));
  std::uint64_t total = 0;
  for (const auto& f : m->files) {
    if (!plenfold::bundle_file_type(f.path)) fail("a bundle path out of its rule", f.path);
    if (f.size > plenfold::kBundleFileMaxBytes) fail("a bundle file too large", f.path);
    total += f.size;
  }
  if (total > plenfold::kBundleMaxBytes) fail("a bundle too large", std::string(text));
  // Another key's signature over the same text is never taken.
  static const plenfold::MinisignSecretKey other = plenfold::minisign_generate_key();
  if (plenfold::verify_launcher_manifest(&config(), kNow, kRunning, text, plenfold::minisign_sign(other, text, "x"))) {
    fail("a manifest taken under an unknown key", std::string(text));
  }
}

void signature(std::string_view text) {
  const std::vector<plenfold::MinisignPublicKey> keys{key().pub};
  if (plenfold::minisign_verify(keys, "the signed bytes", text)) fail("a forged signature verified", std::string(text));
  (void)plenfold::parse_minisign_public_key(text);
  (void)plenfold::parse_minisign_key_line(text);
  (void)plenfold::parse_minisign_secret_key_file(text);
}

void state(std::string_view text) {
  const plenfold::UpdateState s = plenfold::parse_update_state(std::string(text), kIdentity);
  const std::string written = plenfold::update_state_json(s);
  if (plenfold::parse_update_state(written, kIdentity) != s) fail("the update state does not read back", written);
  if (s.failed.size() > plenfold::kMaxFailedKept) fail("too many failed sequences kept", written);
}

void reopen(std::string_view text) {
  const auto windows = plenfold::parse_reopen_list(text);
  if (windows.size() > plenfold::kReopenMaxWindows) fail("too many windows to reopen", std::string(text));
  for (const auto& w : windows) {
    if (!w.path.starts_with("/")) fail("a reopened page outside its app", w.path);
    if (w.width == 0 || w.height == 0) fail("a reopened window of no size", w.slug);
  }
  const std::string written = plenfold::reopen_list_json(windows);
  if (plenfold::parse_reopen_list(written) != windows) fail("the reopen list does not read back", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: feed(text); break;
    case 1: manifest(text); break;
    case 2: signature(text); break;
    case 3: state(text); break;
    default: reopen(text); break;
  }
  return 0;
}
