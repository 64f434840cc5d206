#pragma once
// The person's current account as the launcher reports it, the file that keeps it across
// restarts, the per-app account key derived from it, and the script that gives every account its
// own view of an app page's localStorage.

#include <optional>
#include <string>
#include <string_view>

namespace plenfold {

// An account id: 1 to 128 bytes of ASCII letters, digits, "-" and "_", and not "-" alone
// (which the account file uses for signed out).
bool is_account_id(std::string_view s);

// The account the launcher reported: not told yet, signed out, or an account id.
struct CurrentAccount {
  enum class Kind { kNotTold, kSignedOut, kAccount } kind = Kind::kNotTold;
  std::string id;  // with Kind::kAccount

  static CurrentAccount signed_out() { return {Kind::kSignedOut, {}}; }
  static CurrentAccount account(std::string id) { return {Kind::kAccount, std::move(id)}; }
  bool known() const { return kind != Kind::kNotTold; }
  friend bool operator==(const CurrentAccount&, const CurrentAccount&) = default;
};

// The file "app-account" in the data directory.
inline constexpr std::string_view kAccountFileName = "app-account";

// The account file's text read back: trimmed, "-" is signed out, a valid account id is that
// account, anything else is not told.
CurrentAccount account_from_file_text(std::string_view text);
// What the file holds for a known account: the id, or "-" when signed out.
std::string account_file_text(const CurrentAccount& account);

// The app account key: 64 lower-case hexadecimal digits of the SHA-256 digest of
// "rowanbrook-pid-marks:" + account id + ":" + slug. Each app sees its own stable key.
std::string app_account_key(std::string_view account_id, std::string_view slug);

// The Cache Storage cache of files shared to an app, which the partition script deletes when
// the account changes.
inline constexpr std::string_view kShareCacheName = "plenfold-share-inbox";

// The partition script of an app page for the account (signed out: the key is null); nothing
// while the account is not told, when pages see their storage unchanged.
std::optional<std::string> account_partition_script(const CurrentAccount& account, std::string_view slug);

}  // namespace plenfold
