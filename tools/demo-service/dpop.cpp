#include "tools/demo-service/dpop.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <optional>

#include "core/hash.hpp"
#include "core/json.hpp"

namespace plenfold::demo {
namespace {

struct FreeKey { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct FreeCtx { void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); } };
struct FreeMd { void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); } };
struct FreeSig { void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); } };
struct FreeBld { void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); } };
struct FreeParams { void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); } };

constexpr std::size_t kMaxProofBytes = 8192;
constexpr std::size_t kMaxJtiBytes = 128;

// Strict base64url without padding; nothing on any other character.
std::optional<std::string> base64url_decode(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  if (bits >= 6) return std::nullopt;  // a lone sixth of a byte is no encoding
  return out;
}

std::optional<json> object_of(std::string_view part) {
  auto bytes = base64url_decode(part);
  if (!bytes) return std::nullopt;
  json v = json::parse(*bytes, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

std::string thumbprint(const std::string& x64, const std::string& y64) {
  // RFC 7638: the required members in byte order, no white space.
  return base64url_encode(sha256_raw(R"({"crv":"P-256","kty":"EC","x":")" + x64 + R"(","y":")" + y64 + R"("})"));
}

std::unique_ptr<EVP_PKEY, FreeKey> public_key(const std::string& x, const std::string& y) {
  const std::string point = std::string(1, '\x04') + x + y;
  std::unique_ptr<OSSL_PARAM_BLD, FreeBld> bld(OSSL_PARAM_BLD_new());
  if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
    return nullptr;
  }
  std::unique_ptr<OSSL_PARAM, FreeParams> params(OSSL_PARAM_BLD_to_param(bld.get()));
  std::unique_ptr<EVP_PKEY_CTX, FreeCtx> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return nullptr;
  }
  return std::unique_ptr<EVP_PKEY, FreeKey>(raw);
}

bool verify_es256(EVP_PKEY* key, std::string_view input, const std::string& raw_signature) {
  if (raw_signature.size() != 64) return false;
  std::unique_ptr<ECDSA_SIG, FreeSig> sig(ECDSA_SIG_new());
  if (!sig) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw_signature.data());
  BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
  BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
  if (!r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* der = nullptr;
  const int der_len = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_len <= 0) return false;
  std::unique_ptr<EVP_MD_CTX, FreeMd> md(EVP_MD_CTX_new());
  const bool ok = md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(md.get(), der, static_cast<std::size_t>(der_len),
                                   reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  OPENSSL_free(der);
  return ok;
}

const std::string* string_member(const json& o, const char* name) {
  auto it = o.find(name);
  return it != o.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string b = base64_encode(bytes);
  while (!b.empty() && b.back() == '=') b.pop_back();
  for (char& c : b) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return b;
}

bool is_dpop_proof_form(std::string_view proof, std::string_view method, std::string_view url) {
  if (proof.size() > kMaxProofBytes) return false;
  const auto dot1 = proof.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : proof.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || proof.find('.', dot2 + 1) != std::string_view::npos) return false;
  const auto header = object_of(proof.substr(0, dot1));
  const auto payload = object_of(proof.substr(dot1 + 1, dot2 - dot1 - 1));
  const auto signature = base64url_decode(proof.substr(dot2 + 1));
  if (!header || !payload || !signature || signature->empty()) return false;
  const std::string* typ = string_member(*header, "typ");
  auto jwk = header->find("jwk");
  if (!typ || *typ != "dpop+jwt" || !string_member(*header, "alg") || jwk == header->end() || !jwk->is_object()) {
    return false;
  }
  const std::string* htm = string_member(*payload, "htm");
  const std::string* htu = string_member(*payload, "htu");
  return htm && *htm == method && htu && *htu == url;
}

Result<DpopProof> DpopChecker::check(std::string_view proof, std::string_view method, std::string_view htu,
                                     std::string_view access_token, std::int64_t now_s) {
  if (proof.empty()) return fail("no DPoP proof");
  if (proof.size() > kMaxProofBytes) return fail("the DPoP proof is too large");
  const auto dot1 = proof.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : proof.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || proof.find('.', dot2 + 1) != std::string_view::npos) {
    return fail("the DPoP proof is not a compact JWS");
  }
  const auto header = object_of(proof.substr(0, dot1));
  const auto payload = object_of(proof.substr(dot1 + 1, dot2 - dot1 - 1));
  const auto signature = base64url_decode(proof.substr(dot2 + 1));
  if (!header || !payload || !signature) return fail("the DPoP proof does not decode");

  const std::string* typ = string_member(*header, "typ");
  const std::string* alg = string_member(*header, "alg");
  if (!typ || *typ != "dpop+jwt" || !alg || *alg != "ES256") return fail("the DPoP proof is not an ES256 dpop+jwt");
  auto jwk = header->find("jwk");
  if (jwk == header->end() || !jwk->is_object() || jwk->contains("d")) return fail("the DPoP proof carries no public key");
  const std::string* kty = string_member(*jwk, "kty");
  const std::string* crv = string_member(*jwk, "crv");
  const std::string* x64 = string_member(*jwk, "x");
  const std::string* y64 = string_member(*jwk, "y");
  if (!kty || *kty != "EC" || !crv || *crv != "P-256" || !x64 || !y64) return fail("the DPoP key is not a P-256 key");
  const auto x = base64url_decode(*x64);
  const auto y = base64url_decode(*y64);
  if (!x || !y || x->size() != 32 || y->size() != 32) return fail("the DPoP key is not a P-256 key");
  auto key = public_key(*x, *y);
  if (!key) return fail("the DPoP key is not a point of P-256");
  if (!verify_es256(key.get(), proof.substr(0, dot2), *signature)) return fail("the DPoP proof's signature does not hold");

  const std::string* htm = string_member(*payload, "htm");
  const std::string* target = string_member(*payload, "htu");
  const std::string* jti = string_member(*payload, "jti");
  auto iat = payload->find("iat");
  if (!htm || *htm != method) return fail("the DPoP proof is for another method");
  if (!target || *target != htu) return fail("the DPoP proof is for another address");
  if (iat == payload->end() || !iat->is_number_integer()) return fail("the DPoP proof has no time");
  const std::int64_t at = iat->get<std::int64_t>();
  if (at < now_s - kDpopLeewaySeconds || at > now_s + kDpopLeewaySeconds) return fail("the DPoP proof is not fresh");
  if (!jti || jti->empty() || jti->size() > kMaxJtiBytes) return fail("the DPoP proof has no id");
  if (!access_token.empty()) {
    const std::string* ath = string_member(*payload, "ath");
    if (!ath || *ath != base64url_encode(sha256_raw(access_token))) return fail("the DPoP proof is for another token");
  }

  std::lock_guard lock(mutex_);
  for (auto it = seen_.begin(); it != seen_.end();) it = it->second < now_s ? seen_.erase(it) : std::next(it);
  // A proof stays fresh for the leeway on either side of its time; its id is kept that long.
  if (!seen_.emplace(*jti, at + kDpopLeewaySeconds + 1).second) return fail("the DPoP proof was used before");
  return DpopProof{thumbprint(*x64, *y64), *jti};
}

DpopKey::~DpopKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::unique_ptr<DpopKey> DpopKey::make() {
  std::unique_ptr<DpopKey> k(new DpopKey());
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key) return nullptr;
  k->key_ = key;
  unsigned char point[65];
  std::size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len) != 1 || len != 65 ||
      point[0] != 0x04) {
    return nullptr;
  }
  k->x_ = base64url_encode(std::string_view(reinterpret_cast<const char*>(point) + 1, 32));
  k->y_ = base64url_encode(std::string_view(reinterpret_cast<const char*>(point) + 33, 32));
  k->jkt_ = thumbprint(k->x_, k->y_);
  return k;
}

std::string DpopKey::proof(std::string_view method, std::string_view htu, std::string_view access_token,
                           std::int64_t iat, std::string_view jti) const {
  ordered_json header{{"typ", "dpop+jwt"}, {"alg", "ES256"}, {"jwk", {{"kty", "EC"}, {"crv", "P-256"}, {"x", x_}, {"y", y_}}}};
  ordered_json payload{{"jti", jti}, {"htm", method}, {"htu", htu}, {"iat", iat}};
  if (!access_token.empty()) payload["ath"] = base64url_encode(sha256_raw(access_token));
  const std::string input = base64url_encode(header.dump()) + "." + base64url_encode(payload.dump());
  std::unique_ptr<EVP_MD_CTX, FreeMd> md(EVP_MD_CTX_new());
  std::size_t der_len = 0;
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(key_)) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &der_len, reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    return {};
  }
  std::string der(der_len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &der_len,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    return {};
  }
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<ECDSA_SIG, FreeSig> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len)));
  if (!sig) return {};
  unsigned char raw[64];
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw, 32) != 32 || BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw + 32, 32) != 32) {
    return {};
  }
  return input + "." + base64url_encode(std::string_view(reinterpret_cast<const char*>(raw), 64));
}

}  // namespace plenfold::demo
