#pragma once
// Proofs of possession (DPoP) as the service checks them: a compact JWS signed with ES256 by
// the P-256 key in its own header, naming the request's method and address, fresh, never seen
// before, and, when a token goes with it, that token's SHA-256. A token issued on a proof is
// bound to that key's thumbprint and taken only with a proof of the same key.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace plenfold::demo {

// What a proof that passed tells: the key's RFC 7638 thumbprint (base64url of SHA-256).
struct DpopProof {
  std::string jkt;
  std::string jti;
};

inline constexpr std::int64_t kDpopLeewaySeconds = 300;

class DpopChecker {
 public:
  // `htu`: the request's address without query or fragment; `access_token`: the token sent
  // with the proof, or empty for a token request. Each `jti` passes once.
  Result<DpopProof> check(std::string_view proof, std::string_view method, std::string_view htu,
                          std::string_view access_token, std::int64_t now_s);

 private:
  std::mutex mutex_;
  std::map<std::string, std::int64_t> seen_;  // jti -> when it stops mattering
};

std::string base64url_encode(std::string_view bytes);

// Only the form of a proof, for a first look before the token is known: three base64url parts,
// a "dpop+jwt" header with an "alg" and a "jwk" object, a non-empty signature part, and a
// payload naming `method` and `url`. Its signature, time and id are DpopChecker's business.
bool is_dpop_proof_form(std::string_view proof, std::string_view method, std::string_view url);

// A client's side, for the service's own tests: a fresh P-256 key that signs proofs.
class DpopKey {
 public:
  static std::unique_ptr<DpopKey> make();
  ~DpopKey();
  DpopKey(const DpopKey&) = delete;
  DpopKey& operator=(const DpopKey&) = delete;

  std::string proof(std::string_view method, std::string_view htu, std::string_view access_token,
                    std::int64_t iat, std::string_view jti) const;
  const std::string& jkt() const { return jkt_; }

 private:
  DpopKey() = default;
  void* key_ = nullptr;  // EVP_PKEY
  std::string x_, y_, jkt_;
};

}  // namespace plenfold::demo
