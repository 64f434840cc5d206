#pragma once
// Minisign signatures on libsodium: Ed25519 over the BLAKE2b-512 hash of the file
// (algorithm "ED"), with a trusted comment that a second, global signature covers. The
// legacy form that signs the file itself (algorithm "Ed") is refused.
//
// Key file text (two lines):   untrusted comment: ...\n  base64("Ed" | key id[8] | key[32])\n
// Signature text (four lines): untrusted comment: ...\n  base64("ED" | key id[8] | sig[64])\n
//                              trusted comment: <text>\n base64(global sig[64])\n
// The global signature is over sig[64] followed by the trusted comment's bytes.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace plenfold {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
  friend bool operator==(const MinisignPublicKey&, const MinisignPublicKey&) = default;
};

// The key line alone: Base64 of "Ed", the key id and the key (56 characters).
Result<MinisignPublicKey> parse_minisign_key_line(std::string_view line);

// The configured form: Base64 of the whole two-line key file text (152 characters for the
// text the tool writes). The first line must be an untrusted comment, the second the key line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view encoded_file);

enum class MinisignFailure {
  kMalformed,      // not a signature text of the shape above
  kLegacy,         // algorithm "Ed": the file itself was signed, not its hash
  kUnknownKey,     // no trusted key has the signature's key id
  kBadSignature,   // the file's signature does not verify
  kBadComment,     // the global signature over the trusted comment does not verify
};
std::string_view minisign_failure_text(MinisignFailure f);

struct MinisignVerified {
  std::string trusted_comment;
  std::size_t key_index = 0;  // which trusted key verified it
};

// Verifies the signature text over `message` with any of the keys whose id matches. Fails
// closed: anything not understood is kMalformed.
Result<MinisignVerified, MinisignFailure> minisign_verify(std::span<const MinisignPublicKey> keys,
                                                          std::string_view message,
                                                          std::string_view signature_text);

// The same over a file read in pieces (constant memory, as large bundles want); a file that
// cannot be read fails as kBadSignature.
Result<MinisignVerified, MinisignFailure> minisign_verify_file(std::span<const MinisignPublicKey> keys,
                                                               const std::filesystem::path& file,
                                                               std::string_view signature_text);

// Signing, for the demo service, tests and benchmarks (the shell itself only verifies).
struct MinisignSecretKey {
  MinisignPublicKey pub;
  std::array<unsigned char, 64> secret{};  // libsodium's Ed25519 secret key (seed | public)
};
// A fresh key pair with a random key id.
MinisignSecretKey minisign_generate_key();
// The key file text (two lines, each ending in a line feed) and its Base64 form.
std::string minisign_public_key_file(const MinisignPublicKey& key);
std::string minisign_public_key_base64(const MinisignPublicKey& key);
// A prehashed signature text over `message` with the trusted comment (no line feed in it).
std::string minisign_sign(const MinisignSecretKey& key, std::string_view message,
                          std::string_view trusted_comment, std::string_view untrusted_comment = "signature");

// Reads the secret key file that `minisign -G -W` writes (not encrypted); an encrypted key
// or any other shape is an error.
Result<MinisignSecretKey> parse_minisign_secret_key_file(std::string_view text);

}  // namespace plenfold
