/*
 * Verifies signed launcher bundle manifests and keeps a small update state in an UpdateStore
 * beside bundle files named by digest. An update runs plan_launcher_update, then
 * store_fetched_file for each listed fetch, then finish_launcher_update, which re-verifies
 * everything before pointing the state's current sequence at the new bundle. At start-up
 * select_launcher_bundle re-verifies the current bundle, counts the boot and serves it;
 * confirm_launcher_ready resets the count. A bundle that fails verification or keeps booting
 * unconfirmed is marked failed and the store is cleared.
 */
#include "core/launcher_update.hpp"

#include <algorithm>
#include <limits>

#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace plenfold {
namespace {

using Fail = UpdateFailure;

// ASCII-only lowering; bytes of multibyte UTF-8 stay as they are, so folding never breaks the
// encoding.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Uppercase digits are refused, so each digest has one spelling for the comparison in
// check_bundle_file and for the stored file name.
bool is_lower_hex64(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Text must be valid UTF-8 and must not open with '<' after leading white space: "  <html>" is
// refused, while empty or blank text passes.
bool text_allowed(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return false;
  auto it = std::find_if_not(bytes.begin(), bytes.end(), ascii_space);
  return it == bytes.end() || *it != '<';
}

std::optional<ShellVersion> version_member(const json& v) {
  if (!v.is_string()) return std::nullopt;
  return parse_min_shell_version(v.get_ref<const std::string&>());
}

// The shape of "manifest.json" (members, types); the value rules come after.
struct RawManifest {
  // Shell bounds stay raw JSON and are parsed only for a manifest that is not a revocation.
  json shell_min, shell_max;
  LauncherManifest m;
  json kind, format, sequence;
  // Raw file members, checked in order by the verification.
  struct RawFile {
    std::string path;
    // Kept as JSON so a bad size is later reported as kTooBig rather than as a shape failure.
    json size;
    std::string sha256;
  };
  std::vector<RawFile> files;
};

// A strict parse refuses repeated members, so the count and contains tests below admit exactly the
// nine members and no others.
std::optional<RawManifest> read_shape(std::string_view text) {
  auto parsed = parse_strict(text, StrictOptions{.max_depth = 8, .max_bytes = kManifestMaxBytes});
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const json& j = *parsed;
  static constexpr std::string_view kMembers[] = {"kind",   "format", "sequence", "issued", "expires",
                                                  "shell",  "stores", "revoke",   "files"};
  if (j.size() != std::size(kMembers)) return std::nullopt;
  for (auto m : kMembers)
    if (!j.contains(m)) return std::nullopt;
  RawManifest r;
  r.kind = j["kind"];
  r.format = j["format"];
  r.sequence = j["sequence"];
  // is_number_integer also accepts unsigned numbers, so only floats and other types fail here.
  if (!r.kind.is_string() || !r.format.is_number_integer() || !r.sequence.is_number_integer()) return std::nullopt;
  // The full int64 range leaves only the type test: non-integers and unsigned values above
  // INT64_MAX are refused.
  auto issued = int_in_range(j["issued"], std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max());
  auto expires = int_in_range(j["expires"], std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max());
  if (!issued || !expires) return std::nullopt;
  r.m.issued = *issued;
  r.m.expires = *expires;
  const json& shell = j["shell"];
  if (!shell.is_object() || shell.size() != 2 || !shell.contains("min") || !shell.contains("max") ||
      !shell["min"].is_string() || !shell["max"].is_string())
    return std::nullopt;
  r.shell_min = shell["min"];
  r.shell_max = shell["max"];
  // An empty stores list passes here and later fails as kStore.
  if (!j["stores"].is_array()) return std::nullopt;
  for (const auto& s : j["stores"]) {
    if (!s.is_string()) return std::nullopt;
    r.m.stores.push_back(s.get<std::string>());
  }
  if (!j["revoke"].is_boolean()) return std::nullopt;
  r.m.revoke = j["revoke"].get<bool>();
  if (!j["files"].is_array()) return std::nullopt;
  for (const auto& f : j["files"]) {
    // Each file object holds exactly path, size and sha256, typed string, integer and string.
    if (!f.is_object() || f.size() != 3 || !f.contains("path") || !f.contains("size") || !f.contains("sha256") ||
        !f["path"].is_string() || !f["size"].is_number_integer() || !f["sha256"].is_string())
      return std::nullopt;
    r.files.push_back({f["path"].get<std::string>(), f["size"], f["sha256"].get<std::string>()});
  }
  return r;
}

std::set<std::string> keep_only_state() { return {kUpdateStateFile}; }

}  // namespace

std::string_view update_failure_name(UpdateFailure f) {
  switch (f) {
    case Fail::kOff: return "Off";
    case Fail::kTooBig: return "TooBig";
    case Fail::kSignature: return "Signature";
    case Fail::kManifest: return "Manifest";
    case Fail::kExpired: return "Expired";
    case Fail::kShell: return "Shell";
    case Fail::kStore: return "Store";
    case Fail::kNotNewer: return "NotNewer";
    case Fail::kEmbeddedNewer: return "EmbeddedNewer";
    case Fail::kPath: return "Path";
    case Fail::kContent: return "Content";
    case Fail::kHash: return "Hash";
    case Fail::kMissing: return "Missing";
    case Fail::kDisk: return "Disk";
  }
  return "Off";
}

bool update_config_usable(const LauncherUpdateConfig* config) {
  // Each function below that takes a config pointer runs this first, directly or through
  // verify_launcher_manifest, before any config-> access.
  return config && !config->keys.empty() && config->channel == "direct";
}

// ASCII lowercase copy, used to compare bundle paths and to scan pages without regard to case.
std::string fold_path(std::string_view path) {
  std::string out(path);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// A path of 1 to 160 bytes, at most four slash-separated segments, each starting with a letter,
// digit or '_', not ending in '.', with no ".." and only letters, digits, '.', '-' and '_'. The
// type comes from the case-sensitive extension: "assets/app.js" is kText, "APP.JS" is nothing,
// html only as top-level "index.html".
std::optional<BundleFileType> bundle_file_type(std::string_view path) {
  if (path.empty() || path.size() > 160) return std::nullopt;
  std::size_t segments = 0;
  std::string_view rest = path, name;
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    // Counting before the test caps segments at four; an empty segment refuses a leading, doubled
    // or trailing slash.
    if (++segments > 4 || seg.empty()) return std::nullopt;
    const char first = seg.front();
    if (!(is_alnum(first) || first == '_') || seg.back() == '.' || seg.find("..") != std::string_view::npos)
      return std::nullopt;
    for (char c : seg)
      if (!(is_alnum(c) || c == '.' || c == '-' || c == '_')) return std::nullopt;
    name = seg;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const std::string lname = fold_path(name);
  if (lname == "service-worker.js" || lname == "sw.js") return std::nullopt;
  // The extension follows the last dot, so "app.min.js" is js; a name with no dot is refused.
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (ext == "js" || ext == "css" || ext == "json") return BundleFileType::kText;
  if (ext == "png") return BundleFileType::kPng;
  if (ext == "jpg") return BundleFileType::kJpeg;
  if (ext == "webp") return BundleFileType::kWebp;
  if (ext == "woff2") return BundleFileType::kFont;
  if (ext == "html" && path == "index.html") return BundleFileType::kPage;
  return std::nullopt;
}

// Scanning a lowercased copy makes every match below ignore case.
bool page_allowed(std::string_view html) {
  if (!is_valid_utf8(html) || html.find('\0') != std::string_view::npos) return false;
  const std::string page = fold_path(html);
  const std::string_view forbidden[] = {kReservedGlobalPrefix, "nonce", "<style", "<base", "<iframe",
                                        "<object", "<embed", "<svg", "<math"};
  for (auto f : forbidden)
    if (page.find(f) != std::string::npos) return false;
  // Every http-equiv names the content security policy.
  for (std::size_t at = page.find("http-equiv"); at != std::string::npos; at = page.find("http-equiv", at + 1)) {
    std::size_t i = at + std::string_view("http-equiv").size();
    while (i < page.size() && (page[i] == ' ' || page[i] == '=' || page[i] == '"' || page[i] == '\'')) ++i;
    if (page.compare(i, 23, "content-security-policy") != 0) return false;
  }
  // Every script is an empty element that loads a file.
  std::size_t scripts = 0;
  // The tag up to the first '>' must contain " src=" and "</script>" must follow at once: <script
  // src="a.js"></script> passes, <script>x</script> fails; a page with no script is refused.
  for (std::size_t at = page.find("<script"); at != std::string::npos; at = page.find("<script", at + 1)) {
    ++scripts;
    std::size_t close = page.find('>', at);
    if (close == std::string::npos) return false;
    if (page.substr(at, close - at).find(" src=") == std::string::npos) return false;
    if (page.compare(close + 1, 9, "</script>") != 0) return false;
  }
  return scripts > 0;
}

bool content_allowed(BundleFileType type, std::string_view b) {
  switch (type) {
    case BundleFileType::kText: return text_allowed(b);
    // Images and fonts are recognised by their leading signature bytes; WebP needs the RIFF tag
    // and WEBP at byte 8.
    case BundleFileType::kPng: return b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8));
    case BundleFileType::kJpeg: return b.starts_with("\xff\xd8\xff");
    case BundleFileType::kWebp: return b.size() > 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP";
    case BundleFileType::kFont: return b.starts_with("wOF2");
    case BundleFileType::kPage: return page_allowed(b);
  }
  return false;
}

Result<void, UpdateFailure> check_bundle_file(const BundleFile& entry, std::string_view bytes) {
  auto type = bundle_file_type(entry.path);
  if (!type) return fail(Fail::kPath);
  // The size test comes first, so a file of the wrong length is refused without hashing.
  if (bytes.size() != entry.size || sha256_hex(bytes) != entry.sha256) return fail(Fail::kHash);
  if (!content_allowed(*type, bytes)) return fail(Fail::kContent);
  return {};
}

Result<LauncherManifest, UpdateFailure> verify_launcher_manifest(const LauncherUpdateConfig* config,
                                                                 std::int64_t now, ShellVersion shell,
                                                                 std::string_view manifest,
                                                                 std::string_view signature) {
  // The order fixes which failure is reported; size and signature are checked before parsing, so
  // unsigned text never reaches the JSON reader.
  if (!update_config_usable(config)) return fail(Fail::kOff);
  if (manifest.size() > kManifestMaxBytes) return fail(Fail::kTooBig);
  if (signature.size() > kManifestSigMaxBytes || !is_valid_utf8(signature) ||
      !minisign_verify(config->keys, manifest, signature).ok())
    return fail(Fail::kSignature);

  auto raw = read_shape(manifest);
  if (!raw) return fail(Fail::kManifest);
  LauncherManifest m = std::move(raw->m);
  auto format = uint_in_range(raw->format, 1, 1);
  auto sequence = uint_in_range(raw->sequence, 1, kMaxSequence);
  // format must be 1, sequence in 1..kMaxSequence, issued strictly before expires and the span at
  // most kManifestMaxSpanSeconds.
  if (raw->kind != "plenfold-launcher-update" || !format || !sequence || m.issued >= m.expires ||
      m.expires - m.issued > kManifestMaxSpanSeconds)  // no overflow: issued < expires
    return fail(Fail::kManifest);
  m.sequence = *sequence;
  // now must be before expires, and issued may be at most kManifestMaxAheadSeconds after now; the
  // middle test keeps the addition from overflowing.
  if (!(now < m.expires) || now > std::numeric_limits<std::int64_t>::max() - kManifestMaxAheadSeconds ||
      now + kManifestMaxAheadSeconds < m.issued)
    return fail(Fail::kExpired);
  if (std::find(m.stores.begin(), m.stores.end(), config->channel) == m.stores.end()) return fail(Fail::kStore);
  // A revocation must list no files and returns before the shell bounds are read, so it applies to
  // any shell and leaves min and max unfilled.
  if (m.revoke) {
    if (!raw->files.empty()) return fail(Fail::kManifest);
    return m;
  }
  auto min = version_member(raw->shell_min), max = version_member(raw->shell_max);
  if (!min || !max) return fail(Fail::kManifest);
  m.min = *min;
  m.max = *max;
  if (shell < *min || shell > *max) return fail(Fail::kShell);
  // A shell outside [min, max] is kShell, which select_launcher_bundle treats as able to heal.
  if (raw->files.empty() || raw->files.size() > kBundleMaxFiles) return fail(Fail::kManifest);
  std::set<std::string> seen;
  std::uint64_t total = 0;
  for (auto& f : raw->files) {
    // Paths are compared folded, so "App.js" and "app.js" in one manifest are a duplicate, refused
    // as kPath.
    if (!bundle_file_type(f.path) || !seen.insert(fold_path(f.path)).second) return fail(Fail::kPath);
    if (!is_lower_hex64(f.sha256)) return fail(Fail::kManifest);
    // A zero-byte or oversized file is kTooBig, as is a running total over kBundleMaxBytes,
    // checked after each file.
    auto size = uint_in_range(f.size, 1, kBundleFileMaxBytes);
    if (!size) return fail(Fail::kTooBig);
    total += *size;
    if (total > kBundleMaxBytes) return fail(Fail::kTooBig);
    m.files.push_back({std::move(f.path), *size, std::move(f.sha256)});
  }
  if (std::none_of(m.files.begin(), m.files.end(), [](const BundleFile& f) { return f.path == "index.html"; }))
    return fail(Fail::kManifest);
  return m;
}

// Only the key identity is set, so a state saved from this one reads back as belonging to the same
// key set.
UpdateState fresh_update_state(std::string_view identity) {
  UpdateState s;
  s.keys = std::string(identity);
  return s;
}

// A state that is missing, unreadable, not exactly five members, out of range or saved under
// another key identity reads as fresh, forgetting current, boots and failures.
UpdateState parse_update_state(const std::optional<std::string>& text, std::string_view identity) {
  if (!text) return fresh_update_state(identity);
  auto parsed = parse_strict(*text, StrictOptions{.max_depth = 4, .max_bytes = kUpdateStateMaxBytes});
  if (!parsed.ok() || !parsed->is_object()) return fresh_update_state(identity);
  const json& j = *parsed;
  if (j.size() != 5 || !j.contains("keys") || !j.contains("highest") || !j.contains("current") ||
      !j.contains("boots") || !j.contains("failed"))
    return fresh_update_state(identity);
  UpdateState s;
  auto highest = uint_in_range(j["highest"], 0);
  auto boots = uint_in_range(j["boots"], 0, std::numeric_limits<std::uint32_t>::max());
  // A failed list longer than kMaxFailedKept is refused, since mark_sequence_failed trims it to
  // that length.
  if (!j["keys"].is_string() || !highest || !boots || !j["failed"].is_array() || j["failed"].size() > kMaxFailedKept)
    return fresh_update_state(identity);
  s.keys = j["keys"].get<std::string>();
  if (s.keys != identity) return fresh_update_state(identity);
  s.highest = *highest;
  s.boots = static_cast<std::uint32_t>(*boots);
  // null means no current bundle; otherwise a non-negative integer is required.
  if (!j["current"].is_null()) {
    auto current = uint_in_range(j["current"], 0);
    if (!current) return fresh_update_state(identity);
    s.current = *current;
  }
  for (const auto& f : j["failed"]) {
    auto v = uint_in_range(f, 0);
    if (!v) return fresh_update_state(identity);
    s.failed.push_back(*v);
  }
  return s;
}

std::string update_state_json(const UpdateState& s) {
  // ordered_json keeps the written member order, and an empty current is written as null, which
  // parse_update_state reads back.
  ordered_json j;
  j["keys"] = s.keys;
  j["highest"] = s.highest;
  j["current"] = s.current ? ordered_json(*s.current) : ordered_json(nullptr);
  j["boots"] = s.boots;
  j["failed"] = s.failed;
  return to_compact(j);
}

Result<void, UpdateFailure> decide_update(const LauncherUpdateConfig* config, const UpdateState& state,
                                          const LauncherManifest& m) {
  if (!update_config_usable(config)) return fail(Fail::kOff);
  // With highest 5 and embedded sequence 7, sequence 5 is kNotNewer, 6 is kEmbeddedNewer, and a
  // revocation numbered 6 passes.
  if (m.sequence <= state.highest || std::find(state.failed.begin(), state.failed.end(), m.sequence) !=
                                         state.failed.end())
    return fail(Fail::kNotNewer);
  if (m.sequence > config->embedded_sequence || m.revoke) return {};
  return fail(Fail::kEmbeddedNewer);
}

void mark_sequence_failed(UpdateState& s, std::uint64_t sequence) {
  // Listed at most once; raising highest keeps the sequence from ever being accepted again.
  if (std::find(s.failed.begin(), s.failed.end(), sequence) == s.failed.end()) s.failed.push_back(sequence);
  s.highest = std::max(s.highest, sequence);
  // The oldest entries sit at the front and are dropped first.
  if (s.failed.size() > kMaxFailedKept)
    s.failed.erase(s.failed.begin(), s.failed.begin() + static_cast<std::ptrdiff_t>(s.failed.size() - kMaxFailedKept));
  s.current.reset();
  s.boots = 0;
}

// Manifest and signature are named by sequence, bundle files by digest, so identical content
// shares one stored file.
std::string stored_manifest_name(std::uint64_t sequence) { return "m-" + std::to_string(sequence) + ".json"; }
std::string stored_signature_name(std::uint64_t sequence) { return "m-" + std::to_string(sequence) + ".sig"; }
std::string stored_file_name(std::string_view sha256) { return "f-" + std::string(sha256); }

UpdateState load_update_state(UpdateStore& store, std::string_view identity) {
  auto text = store.read(kUpdateStateFile, kUpdateStateMaxBytes);
  return parse_update_state(text.ok() ? std::optional<std::string>(std::move(*text)) : std::nullopt, identity);
}

bool save_update_state(UpdateStore& store, const UpdateState& state) {
  return store.write(kUpdateStateFile, update_state_json(state)).ok();
}

Result<std::string, UpdateFailure> read_stored_file(UpdateStore& store, const BundleFile& entry) {
  if (!bundle_file_type(entry.path)) return fail(Fail::kPath);
  // entry.size is the read limit, and the bytes are checked again in full, so a stored file that
  // no longer matches is refused.
  auto bytes = store.read(stored_file_name(entry.sha256), entry.size);
  if (!bytes.ok()) return fail(Fail::kMissing);
  auto checked = check_bundle_file(entry, *bytes);
  if (!checked.ok()) return fail(checked.error());
  return std::move(*bytes);
}

namespace {

void mark_failed_and_clear(UpdateStore& store, UpdateState& state, std::uint64_t sequence) {
  mark_sequence_failed(state, sequence);
  // Other files are removed only after the state is saved; if the save fails nothing is deleted.
  if (save_update_state(store, state)) (void)store.remove_all_except(keep_only_state());
}

}  // namespace

// Takes the config by reference and skips the usability test.
void fail_stored_bundle(const LauncherUpdateConfig& config, UpdateStore& store, std::uint64_t sequence) {
  UpdateState state = load_update_state(store, config.keyset);
  mark_failed_and_clear(store, state, sequence);
}

std::optional<StoredBundle> select_launcher_bundle(const LauncherUpdateConfig* config, UpdateStore& store,
                                                   std::int64_t now, ShellVersion shell) {
  if (!update_config_usable(config)) return std::nullopt;
  UpdateState state = load_update_state(store, config->keyset);
  if (!state.current) return std::nullopt;
  const std::uint64_t current = *state.current;
  // A current bundle not newer than the embedded one is dropped with its files but not marked
  // failed.
  if (current <= config->embedded_sequence) {
    state.current.reset();
    state.boots = 0;
    if (save_update_state(store, state)) (void)store.remove_all_except(keep_only_state());
    return std::nullopt;
  }
  const bool listed_failed = std::find(state.failed.begin(), state.failed.end(), current) != state.failed.end();
  auto manifest = store.read(stored_manifest_name(current), kManifestMaxBytes);
  auto signature = store.read(stored_signature_name(current), kManifestSigMaxBytes);
  // boots goes 0 to 1 on one start and 1 to 2 on the next without confirmation; the third start
  // fails the bundle, as does a listed failure or a missing manifest or signature.
  if (state.boots >= 2 || listed_failed || !manifest.ok() || !signature.ok()) {
    mark_failed_and_clear(store, state, current);
    return std::nullopt;
  }
  auto m = verify_launcher_manifest(config, now, shell, *manifest, *signature);
  if (!m.ok()) {
    const auto f = m.error();
    // These may heal by themselves (time, a newer shell, the channel): keep the bundle.
    if (f == Fail::kExpired || f == Fail::kShell || f == Fail::kStore) return std::nullopt;
    mark_failed_and_clear(store, state, current);
    return std::nullopt;
  }
  // A manifest stored under the wrong sequence, or a stored revocation, is treated as failed.
  if (m->sequence != current || m->revoke) {
    mark_failed_and_clear(store, state, current);
    return std::nullopt;
  }
  StoredBundle bundle;
  bundle.sequence = current;
  // One file that is missing or no longer matches fails the whole bundle.
  for (const auto& entry : m->files) {
    auto bytes = read_stored_file(store, entry);
    if (!bytes.ok()) {
      mark_failed_and_clear(store, state, current);
      return std::nullopt;
    }
    bundle.files.emplace(entry.path, std::move(*bytes));
  }
  // The boot is counted and saved before serving; if the save fails nothing is served, so no start
  // goes uncounted.
  ++state.boots;
  if (!save_update_state(store, state)) return std::nullopt;
  return bundle;
}

Result<UpdatePlan, UpdateFailure> plan_launcher_update(const LauncherUpdateConfig* config, UpdateStore& store,
                                                       std::int64_t now, ShellVersion shell,
                                                       std::string_view manifest, std::string_view signature) {
  auto m = verify_launcher_manifest(config, now, shell, manifest, signature);
  if (!m.ok()) return fail(m.error());
  // config is known non-null here because verification answers kOff otherwise.
  UpdateState state = load_update_state(store, config->keyset);
  auto decided = decide_update(config, state, *m);
  if (!decided.ok()) return fail(decided.error());
  UpdatePlan plan;
  // A revocation raises highest to its sequence, drops the current bundle and, once that is saved,
  // empties the store but for the state file.
  if (m->revoke) {
    state.highest = m->sequence;
    state.current.reset();
    state.boots = 0;
    if (!save_update_state(store, state)) return fail(Fail::kDisk);
    (void)store.remove_all_except(keep_only_state());
    plan.revoked = true;
    plan.manifest = std::move(*m);
    return plan;
  }
  // Files already stored and still valid are skipped; the rest go into to_fetch for
  // store_fetched_file.
  for (const auto& entry : m->files)
    if (!read_stored_file(store, entry).ok()) plan.to_fetch.push_back(entry);
  plan.manifest = std::move(*m);
  return plan;
}

Result<void, UpdateFailure> store_fetched_file(UpdateStore& store, const BundleFile& entry, std::string_view bytes) {
  // Bytes are checked against path, size, digest and content before being written under their
  // digest name.
  auto checked = check_bundle_file(entry, bytes);
  if (!checked.ok()) return checked;
  if (!store.write(stored_file_name(entry.sha256), bytes).ok()) return fail(Fail::kDisk);
  return {};
}

Result<void, UpdateFailure> finish_launcher_update(const LauncherUpdateConfig* config, UpdateStore& store,
                                                   std::int64_t now, ShellVersion shell,
                                                   std::string_view manifest, std::string_view signature) {
  // Verification and the decision run again because time, state or store may have changed since
  // planning.
  auto m = verify_launcher_manifest(config, now, shell, manifest, signature);
  if (!m.ok()) return fail(m.error());
  UpdateState state = load_update_state(store, config->keyset);
  auto decided = decide_update(config, state, *m);
  if (!decided.ok()) return decided;
  if (m->revoke) return fail(Fail::kManifest);  // a revocation never reaches this step
  std::set<std::string> keep{kUpdateStateFile, stored_manifest_name(m->sequence), stored_signature_name(m->sequence)};
  for (const auto& entry : m->files) {
    auto bytes = read_stored_file(store, entry);
    if (!bytes.ok()) return fail(bytes.error());
    keep.insert(stored_file_name(entry.sha256));
  }
  // The manifest and files are on disk before the state names this sequence as current, and the
  // rest is removed only after that save.
  if (!store.write(stored_manifest_name(m->sequence), manifest).ok() ||
      !store.write(stored_signature_name(m->sequence), signature).ok())
    return fail(Fail::kDisk);
  state.highest = m->sequence;
  state.current = m->sequence;
  state.boots = 0;
  if (!save_update_state(store, state)) return fail(Fail::kDisk);
  (void)store.remove_all_except(keep);
  return {};
}

bool confirm_launcher_ready(const LauncherUpdateConfig* config, UpdateStore& store,
                            std::optional<std::uint64_t> served_sequence) {
  if (!update_config_usable(config)) return false;
  // No served sequence means the embedded bundle ran; nothing is read or changed.
  if (!served_sequence) return true;
  UpdateState state = load_update_state(store, config->keyset);
  // boots is reset only when the served bundle is still current, and a failed save is ignored;
  // false comes only from an unusable config.
  if (state.current == served_sequence && state.boots != 0) {
    state.boots = 0;
    (void)save_update_state(store, state);
  }
  return true;
}

}  // namespace plenfold
