#pragma once
// Launcher bundle updates: the signed manifest and the stored state, the path, file-type and
// page rules, the decisions, the start-up choice of a stored bundle with its trial boots, and
// the steps of the update pass that touch the store. Everything here is pure except for the
// store, which the caller hands in (the host's is the "launcher-updates" directory; tests use
// a map).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/minisign.hpp"
#include "core/result.hpp"
#include "core/shell_version.hpp"

namespace plenfold {

inline constexpr std::size_t kManifestMaxBytes = 131072;
inline constexpr std::size_t kManifestSigMaxBytes = 4096;
inline constexpr std::size_t kUpdateStateMaxBytes = 65536;
inline constexpr std::size_t kBundleMaxFiles = 512;
inline constexpr std::uint64_t kBundleFileMaxBytes = 4194304;
inline constexpr std::uint64_t kBundleMaxBytes = 16777216;
inline constexpr std::uint64_t kMaxSequence = 9007199254740991ULL;  // 2^53 - 1
inline constexpr std::int64_t kManifestMaxSpanSeconds = 15552000;    // 180 days
inline constexpr std::int64_t kManifestMaxAheadSeconds = 86400;
inline constexpr std::size_t kMaxFailedKept = 32;
inline constexpr const char* kUpdateStateFile = "state.json";

enum class UpdateFailure {
  kOff,
  kTooBig,
  kSignature,
  kManifest,
  kExpired,
  kShell,
  kStore,
  kNotNewer,
  kEmbeddedNewer,
  kPath,
  kContent,
  kHash,
  kMissing,
  kDisk,
};
// "Off", "TooBig", ... as written to the diagnostic stream.
std::string_view update_failure_name(UpdateFailure f);

struct LauncherUpdateConfig {
  std::string base;  // absolute https address ending in "/"
  std::vector<MinisignPublicKey> keys;
  std::string keyset;  // names the set of trusted keys
  std::uint64_t embedded_sequence = 0;
  std::string channel;  // "appstore", "play" or "direct"
};
// Whether the mechanism runs at all: a configuration with at least one key, for "direct".
bool update_config_usable(const LauncherUpdateConfig* config);

enum class BundleFileType { kText, kPng, kJpeg, kWebp, kFont, kPage };

// The path rules; the type comes from the extension. Nothing for an invalid path.
std::optional<BundleFileType> bundle_file_type(std::string_view path);

// The lower-cased form under which two paths count as the same.
std::string fold_path(std::string_view path);

// The prefix of the globals that the shell's own webview framework injects, which a page
// may not name (compared with the lower-cased page).
inline constexpr std::string_view kReservedGlobalPrefix = "__plenfold_ipc";

// The rules for "index.html".
bool page_allowed(std::string_view html);

// The content rule of a file's type.
bool content_allowed(BundleFileType type, std::string_view bytes);

struct BundleFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
};

struct LauncherManifest {
  std::uint64_t sequence = 0;
  std::int64_t issued = 0, expires = 0;
  ShellVersion min, max;
  std::vector<std::string> stores;
  bool revoke = false;
  std::vector<BundleFile> files;
};

// Checks one file's bytes against its entry: Path, Hash or Content.
Result<void, UpdateFailure> check_bundle_file(const BundleFile& entry, std::string_view bytes);

// Verification of a manifest in the fixed order; the first failure is the result. `now` is
// Unix seconds.
Result<LauncherManifest, UpdateFailure> verify_launcher_manifest(const LauncherUpdateConfig* config,
                                                                 std::int64_t now, ShellVersion shell,
                                                                 std::string_view manifest,
                                                                 std::string_view signature);

struct UpdateState {
  std::string keys;
  std::uint64_t highest = 0;
  std::optional<std::uint64_t> current;
  std::uint32_t boots = 0;
  std::vector<std::uint64_t> failed;
  friend bool operator==(const UpdateState&, const UpdateState&) = default;
};
UpdateState fresh_update_state(std::string_view identity);
// A missing, oversized or invalid text, or one made under another identity, is the fresh state.
UpdateState parse_update_state(const std::optional<std::string>& text, std::string_view identity);
std::string update_state_json(const UpdateState& state);

// Go ahead (nothing), or Off, NotNewer, EmbeddedNewer.
Result<void, UpdateFailure> decide_update(const LauncherUpdateConfig* config, const UpdateState& state,
                                          const LauncherManifest& manifest);

// Adds the sequence to `failed` (the last 32 kept), raises `highest`, clears `current`.
void mark_sequence_failed(UpdateState& state, std::uint64_t sequence);

// The update directory, as the rules see it. Every write is atomic; names are plain file
// names inside the directory.
class UpdateStore {
 public:
  virtual ~UpdateStore() = default;
  // The whole file, at most `max_bytes`; missing, larger or unreadable is an error.
  virtual Result<std::string> read(const std::string& name, std::size_t max_bytes) = 0;
  virtual Status write(const std::string& name, std::string_view bytes) = 0;
  // Deletes every file whose name is not in `keep`.
  virtual Status remove_all_except(const std::set<std::string>& keep) = 0;
};

std::string stored_manifest_name(std::uint64_t sequence);   // "m-<sequence>.json"
std::string stored_signature_name(std::uint64_t sequence);  // "m-<sequence>.sig"
std::string stored_file_name(std::string_view sha256);      // "f-<sha256>"

UpdateState load_update_state(UpdateStore& store, std::string_view identity);
bool save_update_state(UpdateStore& store, const UpdateState& state);

// A stored file read and checked against its entry (Missing for one absent or too large).
Result<std::string, UpdateFailure> read_stored_file(UpdateStore& store, const BundleFile& entry);

// The start-up choice: nothing for the embedded bundle, or the stored bundle's sequence and
// every file keyed by path.
struct StoredBundle {
  std::uint64_t sequence = 0;
  std::map<std::string, std::string> files;
};
std::optional<StoredBundle> select_launcher_bundle(const LauncherUpdateConfig* config, UpdateStore& store,
                                                   std::int64_t now, ShellVersion shell);

// The update pass, split where the host fetches without holding the update lock.
struct UpdatePlan {
  LauncherManifest manifest;
  bool revoked = false;              // the revocation was carried out; nothing more to do
  std::vector<BundleFile> to_fetch;  // entries whose stored file is missing or wrong
};
// Verify, load the state, decide; carry out a revocation; list the files to fetch.
Result<UpdatePlan, UpdateFailure> plan_launcher_update(const LauncherUpdateConfig* config, UpdateStore& store,
                                                       std::int64_t now, ShellVersion shell,
                                                       std::string_view manifest, std::string_view signature);
// Checks fetched bytes against their entry and stores them (Disk when the write fails).
Result<void, UpdateFailure> store_fetched_file(UpdateStore& store, const BundleFile& entry, std::string_view bytes);
// Verify and decide again, check every stored file, write the manifest, signature and state,
// and delete what does not belong to the new bundle.
Result<void, UpdateFailure> finish_launcher_update(const LauncherUpdateConfig* config, UpdateStore& store,
                                                   std::int64_t now, ShellVersion shell,
                                                   std::string_view manifest, std::string_view signature);

// The launcher came up: resets the trial boots of the served bundle. False when the
// mechanism is off.
bool confirm_launcher_ready(const LauncherUpdateConfig* config, UpdateStore& store,
                            std::optional<std::uint64_t> served_sequence);

// Marks the sequence failed in the stored state and deletes the stored files once saved.
void fail_stored_bundle(const LauncherUpdateConfig& config, UpdateStore& store, std::uint64_t sequence);

}  // namespace plenfold
