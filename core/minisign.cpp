/*
 * Parses, writes, signs and verifies minisign keys and signatures with libsodium. Text inputs
 * first go through split_lines, which demands an exact count of nonempty lines, and then
 * decode_exact, which turns each Base64 line into a buffer of one fixed size, so the fixed offsets
 * used later always stay in range. Both verifiers go through verify_with, which gets the message
 * hash from a callback: minisign_verify hashes a string in memory and minisign_verify_file streams
 * a file. sodium_ready runs sodium_init once, on first use, and the parsers, the verifiers, key
 * generation and signing all call it first.
 */
#include "core/minisign.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace plenfold {
namespace {

// Only these prefixes are checked, with starts_with, so any text may follow them.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Longer lines are not a signature the tool writes; refusing them bounds every copy below.
constexpr std::size_t kMaxLine = 1024;

bool sodium_ready() {
  // A function-local static is initialised once, even across threads, so a failed start stays
  // failed for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Strict Base64 (padding required, no white space, unused bits zero) into exactly `n` bytes.
bool base64_alphabet(std::string_view text) {
  // Reading unsigned char makes bytes above 0x7f compare as large values rather than negative
  // ones. '=' is accepted at any position here, and the decoder decides where it may appear.
  for (unsigned char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
          c == '='))
      return false;
  return true;
}

// The output buffer is as long as the text, which is always enough because Base64 decodes to three
// quarters of its length. The end check refuses text the decoder stopped short of, and len != n
// refuses the wrong size: a 96-character signature line decodes to 72 bytes, not 74.
std::optional<std::vector<unsigned char>> decode_exact(std::string_view text, std::size_t n) {
  // The decoder maps some bytes above 0x7f onto letters; only the alphabet itself is read.
  if (text.empty() || text.size() > kMaxLine * 2 || !base64_alphabet(text)) return std::nullopt;
  std::vector<unsigned char> out(text.size());
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || len != n)
    return std::nullopt;
  out.resize(len);
  return out;
}

// Splits into lines at "\n"; a "\r" before it is dropped. The text must end in a line feed
// or not, but may not hold an empty line except as the very end.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines;
  // Example: "a\r\nb\n" gives {"a", "b"}, and "a\nb" gives the same.
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // At most one "\r" is dropped. Any other "\r" left in the line refuses the text, so "x\r\r\n"
    // fails.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLine || line.find('\r') != std::string_view::npos ||
        line.find('\0') != std::string_view::npos)
      return std::nullopt;
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    // After a final line feed the text is empty and the loop ends, so a trailing newline never
    // adds an empty last line.
    text.remove_prefix(nl + 1);
  }
  if (lines.size() != count) return std::nullopt;
  // An empty line anywhere refuses the text, and so does empty input, because zero lines never
  // match a nonzero count.
  for (auto l : lines)
    if (l.empty()) return std::nullopt;
  return lines;
}

std::string encode(const unsigned char* data, std::size_t n) {
  // The encoded length counts the terminating NUL, which the resize below removes. For example, 42
  // bytes give 57, which becomes 56 characters.
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

void blake2b512(std::string_view message, unsigned char out[64]) {
  // An unkeyed 64-byte BLAKE2b digest: the prehash that the "ED" signatures sign.
  crypto_generichash(out, 64, reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, 0);
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_key_line(std::string_view line) {
  if (!sodium_ready()) return fail("the signature library did not start");
  // 42 bytes are 2 for the tag, 8 for the key id and 32 for the key, which is 56 Base64
  // characters.
  auto raw = decode_exact(line, 42);
  if (!raw) return fail("not a minisign public key");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("not an Ed25519 minisign public key");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view encoded_file) {
  if (!sodium_ready()) return fail("the signature library did not start");
  // The outer Base64 has no fixed length because the comment line is free text. Only the kMaxLine
  // bound applies.
  if (encoded_file.empty() || encoded_file.size() > kMaxLine || !base64_alphabet(encoded_file))
    return fail("not a minisign public key");
  std::vector<unsigned char> raw(encoded_file.size());
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(raw.data(), raw.size(), encoded_file.data(), encoded_file.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != encoded_file.data() + encoded_file.size())
    return fail("not a minisign public key");
  // The decoded bytes are viewed as text in place; the raw buffer outlives every use of this view.
  std::string_view text(reinterpret_cast<const char*>(raw.data()), len);
  auto lines = split_lines(text, 2);
  if (!lines || !(*lines)[0].starts_with(kUntrusted)) return fail("not a minisign public key");
  return parse_minisign_key_line((*lines)[1]);
}

std::string_view minisign_failure_text(MinisignFailure f) {
  switch (f) {
    case MinisignFailure::kMalformed: return "not a minisign signature";
    case MinisignFailure::kLegacy: return "legacy signature (not prehashed)";
    case MinisignFailure::kUnknownKey: return "signed with a key that is not trusted";
    case MinisignFailure::kBadSignature: return "signature does not match";
    case MinisignFailure::kBadComment: return "trusted comment signature does not match";
  }
  // Reached only for a value outside the enumerators.
  return "not a minisign signature";
}

namespace {

// Verifies the parsed signature text once the message's BLAKE2b-512 hash is known; `hash`
// is asked for only when a key's id matches.
template <class HashFn>
Result<MinisignVerified, MinisignFailure> verify_with(std::span<const MinisignPublicKey> keys,
                                                      std::string_view signature_text, HashFn&& hash_message) {
  if (!sodium_ready()) return fail(MinisignFailure::kMalformed);
  auto lines = split_lines(signature_text, 4);
  if (!lines || !(*lines)[0].starts_with(kUntrusted) || !(*lines)[2].starts_with(kTrusted))
    return fail(MinisignFailure::kMalformed);
  // 74 bytes are 2 for the tag, 8 for the key id and 64 for the signature. The global signature is
  // 64 bytes alone.
  auto sig = decode_exact((*lines)[1], 74);
  auto global = decode_exact((*lines)[3], 64);
  if (!sig || !global) return fail(MinisignFailure::kMalformed);
  // "Ed" is tested before any other tag is refused, so a legacy signature is reported as kLegacy
  // before any key is looked at.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') return fail(MinisignFailure::kLegacy);
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return fail(MinisignFailure::kMalformed);
  // The comment may be empty; the global signature covers exactly these bytes.
  std::string_view comment = (*lines)[2].substr(kTrusted.size());

  unsigned char hash[64];
  bool hashed = false;
  bool id_seen = false;
  // Several trusted keys may share one key id, and each is tried in order. The message is hashed
  // at most once, and only when some id matches.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto& k = keys[i];
    if (std::memcmp(k.key_id.data(), sig->data() + 2, 8) != 0) continue;
    id_seen = true;
    if (!hashed) {
      // For a file, false means it could not be opened or read.
      if (!hash_message(hash)) return fail(MinisignFailure::kBadSignature);
      hashed = true;
    }
    const unsigned char* s = sig->data() + 10;
    // A failed check here moves on to the next key, because another key with the same id may still
    // verify.
    if (crypto_sign_verify_detached(s, hash, sizeof hash, k.key.data()) != 0) continue;
    std::vector<unsigned char> covered(s, s + 64);
    covered.insert(covered.end(), comment.begin(), comment.end());
    // Once the file signature has verified with this key, a bad global signature fails at once and
    // no other key is tried.
    if (crypto_sign_verify_detached(global->data(), covered.data(), covered.size(), k.key.data()) != 0)
      return fail(MinisignFailure::kBadComment);
    // i indexes the caller's span, so the caller learns which trusted key matched.
    return MinisignVerified{std::string(comment), i};
  }
  // An empty key span also ends here as kUnknownKey.
  return fail(id_seen ? MinisignFailure::kBadSignature : MinisignFailure::kUnknownKey);
}

}  // namespace

Result<MinisignVerified, MinisignFailure> minisign_verify(std::span<const MinisignPublicKey> keys,
                                                          std::string_view message,
                                                          std::string_view signature_text) {
  return verify_with(keys, signature_text, [&](unsigned char out[64]) {
    blake2b512(message, out);
    return true;
  });
}

Result<MinisignVerified, MinisignFailure> minisign_verify_file(std::span<const MinisignPublicKey> keys,
                                                               const std::filesystem::path& file,
                                                               std::string_view signature_text) {
  return verify_with(keys, signature_text, [&](unsigned char out[64]) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, 64);
    bool ok = true;
    // Read in pieces that stay in the processor's cache while they are hashed: one pass, no
    // buffer cleared or grown, each piece hashed straight after its read.
    alignas(64) static thread_local unsigned char buf[1u << 17];
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // An interrupted read is retried. Any other error, or end of file, ends the loop.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      crypto_generichash_update(&st, buf, static_cast<unsigned long long>(n));
    }
    ::close(fd);
    // The digest is finished even after a read error, but false makes verify_with discard it as
    // kBadSignature.
    crypto_generichash_final(&st, out, 64);
    return ok;
  });
}

MinisignSecretKey minisign_generate_key() {
  (void)sodium_ready();
  MinisignSecretKey k;
  crypto_sign_keypair(k.pub.key.data(), k.secret.data());
  // The key id is random and does not depend on the key.
  randombytes_buf(k.pub.key_id.data(), k.pub.key_id.size());
  return k;
}

std::string minisign_public_key_file(const MinisignPublicKey& key) {
  // This is the same 42-byte layout that parse_minisign_key_line reads back.
  unsigned char raw[42] = {'E', 'd'};
  std::memcpy(raw + 2, key.key_id.data(), 8);
  std::memcpy(raw + 10, key.key.data(), 32);
  // The tool names the key by its id, written as a little-endian number in hex.
  std::uint64_t id = 0;
  // key_id[7] becomes the most significant byte. For example, key_id {0x01, 0, …, 0} gives id 1,
  // which is named "0000000000000001".
  for (int i = 7; i >= 0; --i) id = (id << 8) | key.key_id[static_cast<std::size_t>(i)];
  char name[17];
  std::snprintf(name, sizeof name, "%016llX", static_cast<unsigned long long>(id));
  // The result is 113 bytes: a 56-byte comment line and a 57-byte key line, each with its line
  // feed.
  return std::string(kUntrusted) + "minisign public key " + name + "\n" + encode(raw, sizeof raw) + "\n";
}

std::string minisign_public_key_base64(const MinisignPublicKey& key) {
  std::string file = minisign_public_key_file(key);
  // Encoding the 113-byte file text gives ceil(113/3) × 4 = 152 characters, the configured form.
  return encode(reinterpret_cast<const unsigned char*>(file.data()), file.size());
}

std::string minisign_sign(const MinisignSecretKey& key, std::string_view message, std::string_view trusted_comment,
                          std::string_view untrusted_comment) {
  (void)sodium_ready();
  unsigned char hash[64];
  blake2b512(message, hash);
  unsigned char sig[74] = {'E', 'D'};
  std::memcpy(sig + 2, key.pub.key_id.data(), 8);
  // The signature covers the 64-byte hash, not the message itself.
  crypto_sign_detached(sig + 10, nullptr, hash, sizeof hash, key.secret.data());
  // Signature bytes followed by the trusted comment, matching what verify_with rebuilds.
  std::vector<unsigned char> covered(sig + 10, sig + 74);
  covered.insert(covered.end(), trusted_comment.begin(), trusted_comment.end());
  unsigned char global[64];
  crypto_sign_detached(global, nullptr, covered.data(), covered.size(), key.secret.data());
  return std::string(kUntrusted) + std::string(untrusted_comment) + "\n" + encode(sig, sizeof sig) + "\n" +
         std::string(kTrusted) + std::string(trusted_comment) + "\n" + encode(global, sizeof global) + "\n";
}

Result<MinisignSecretKey> parse_minisign_secret_key_file(std::string_view text) {
  if (!sodium_ready()) return fail("the signature library did not start");
  auto lines = split_lines(text, 2);
  if (!lines || !(*lines)[0].starts_with(kUntrusted)) return fail("not a minisign secret key");
  // "Ed", KDF algorithm, checksum algorithm "B2", salt[32], opslimit[8], memlimit[8],
  // key id[8], secret key[64], checksum[32] (BLAKE2b-256 of "Ed", key id and secret key).
  auto raw = decode_exact((*lines)[1], 158);
  if (!raw) return fail("not a minisign secret key");
  const unsigned char* r = raw->data();
  // Offsets: 0–1 "Ed", 2–3 KDF, 4–5 "B2", 6–37 salt, 38–45 opslimit, 46–53 memlimit, 54–61 key id,
  // 62–125 secret key, 126–157 checksum.
  if (r[0] != 'E' || r[1] != 'd' || r[4] != 'B' || r[5] != '2') return fail("not a minisign secret key");
  // A KDF field of zero marks a key that is not encrypted.
  if (r[2] != 0 || r[3] != 0) return fail("the secret key is encrypted");
  MinisignSecretKey k;
  std::memcpy(k.pub.key_id.data(), r + 54, 8);
  std::memcpy(k.secret.data(), r + 62, 64);
  // The tool leaves the checksum zero for a key it did not encrypt; the key's own halves
  // must agree instead (the public half is derived from the seed).
  unsigned char pk[32], sk[64];
  // Only the first 32 bytes, the seed, are read here. Comparing all 64 regenerated bytes also
  // checks the stored public half.
  crypto_sign_seed_keypair(pk, sk, k.secret.data());
  if (sodium_memcmp(sk, k.secret.data(), 64) != 0) return fail("the secret key's halves do not match");
  // The regenerated copy is wiped. The public key taken next equals the secret's stored second
  // half, because the comparison above passed.
  sodium_memzero(sk, sizeof sk);
  std::memcpy(k.pub.key.data(), pk, 32);
  return k;
}

}  // namespace plenfold
