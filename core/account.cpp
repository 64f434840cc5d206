/*
 * Checks account ids, reads and writes the account file's text, derives a per-app key by hashing
 * the account id with the slug, and builds an app page's partition script from an embedded
 * template by filling in its placeholders. account_from_file_text reads back what
 * account_file_text writes for a known account. account_partition_script depends on
 * app_account_key for the key it puts into the script.
 */
#include "core/account.hpp"

#include "core/hash.hpp"
#include "core/scripts/account_partition_js.hpp"
#include "core/slug.hpp"
#include "core/text.hpp"

namespace plenfold {

namespace {

// Comparing unsigned bytes against ASCII ranges keeps every byte of 0x80 and above out, so an id
// can hold no UTF-8 sequence.
bool id_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view with) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // Each search resumes just past the previous match, so text inserted from `with` is never
  // searched again; for example "a__X__b__X__" with "__X__" replaced by "1" gives "a1b1".
  for (std::size_t at; (at = text.find(placeholder, pos)) != std::string_view::npos; pos = at + placeholder.size()) {
    out.append(text.substr(pos, at - pos));
    out.append(with);
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

bool is_account_id(std::string_view s) {
  // "-" alone is rejected because the account file uses it for signed out, while "--" is a valid
  // id.
  if (s.empty() || s.size() > 128 || s == "-") return false;
  for (unsigned char c : s) {
    if (!id_byte(c)) return false;
  }
  return true;
}

CurrentAccount account_from_file_text(std::string_view text) {
  const std::string trimmed = trim_space(text);
  if (trimmed == "-") return CurrentAccount::signed_out();
  // Trimming removes only the ends, so "abc\ndef" keeps its inner newline, fails the id check and
  // reads as not told.
  if (is_account_id(trimmed)) return CurrentAccount::account(trimmed);
  return {};
}

std::string account_file_text(const CurrentAccount& account) {
  // A not-told account also maps to "-", which reads back as signed out, so only known accounts
  // round-trip.
  return account.kind == CurrentAccount::Kind::kAccount ? account.id : std::string("-");
}

std::string app_account_key(std::string_view account_id, std::string_view slug) {
  std::string text = "rowanbrook-pid-marks:";
  text.append(account_id);
  text += ':';
  text.append(slug);
  return sha256_hex(text);
}

std::optional<std::string> account_partition_script(const CurrentAccount& account, std::string_view slug) {
  // Returning nothing for an invalid slug means any slug that reaches the template has passed
  // is_app_slug.
  if (!account.known() || !is_app_slug(slug)) return std::nullopt;
  // The key is hexadecimal and the slug and cache name are plain, so each goes in as written.
  const std::string key = account.kind == CurrentAccount::Kind::kAccount
                              ? "\"" + app_account_key(account.id, slug) + "\""
                              : std::string("null");
  // Each pass replaces every copy of one placeholder; the key is quoted here, while null goes in
  // as a bare word.
  std::string script = replace_all(scripts::kAccountPartitionJs, "__ACCOUNT__", key);
  script = replace_all(script, "__SHARE_CACHE__", kShareCacheName);
  return replace_all(script, "__SLUG__", slug);
}

}  // namespace plenfold
