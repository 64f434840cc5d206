/*
 * Builds and reloads a two-level set of certificates with OpenSSL: a self-signed P-256 authority
 * and a P-256 server certificate it signs for a list of DNS names. ensure_certificates first tries
 * the authority files in the directory, then the server files, and checks each pair against its
 * key, its issuer, a renewal margin and the names. Whatever fails to load or to check is made
 * anew, and a new authority always brings a new server certificate. Only new pairs are written
 * back. The helpers hold OpenSSL handles in unique_ptr deleters and convert PEM through memory
 * BIOs.
 */
#include "tools/demo-service/certs.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <optional>

#include "core/files.hpp"

namespace plenfold::demo {
namespace fs = std::filesystem;

namespace {

// Deleters for unique_ptr, so every early return in the builders below frees the OpenSSL objects
// made so far.
struct FreeKey { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct FreeCert { void operator()(X509* p) const { X509_free(p); } };
struct FreeBio { void operator()(BIO* p) const { BIO_free(p); } };
struct FreeBn { void operator()(BIGNUM* p) const { BN_free(p); } };
struct FreeExt { void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); } };
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Cert = std::unique_ptr<X509, FreeCert>;
using Bio = std::unique_ptr<BIO, FreeBio>;

// Only the first queued OpenSSL error is appended. The queue is then cleared, so a later message
// cannot pick up stale entries from this failure.
std::string openssl_error(std::string_view what) {
  std::string out(what);
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    out += ": ";
    out += buf;
  }
  ERR_clear_error();
  return out;
}

// Copies the bytes held by a memory BIO. An empty or failed BIO gives an empty string.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> cert_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return std::nullopt;
  return bio_text(bio.get());
}

// The key is written unencrypted, with no cipher and no passphrase, so a later start can read it
// back without a password.
std::optional<std::string> key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::nullopt;
  }
  return bio_text(bio.get());
}

// Gives a null Cert when the text is not a PEM certificate. Callers check for null, and the errors
// this leaves queued are cleared after the checks.
Cert read_cert(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Key read_key(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The context names both the issuer and the subject because the key identifier extensions take
// their values from them: "hash" from the subject's key, "keyid" from the issuer.
Status add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, FreeExt> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return fail(openssl_error(std::string("could not add the extension ") + value));
  }
  return {};
}

// An unsigned certificate for `key` named `common_name`, issued by `issuer` (by itself when
// `issuer` is null), with a random 127-bit serial number.
Result<Cert> make_cert(EVP_PKEY* key, const std::string& common_name, const std::string& org,
                       X509* issuer, std::int64_t now_s, std::int64_t days) {
  Cert cert(X509_new());
  if (!cert) return fail(openssl_error("could not make a certificate"));
  // X.509 version numbers count from zero, so 2 makes a version 3 certificate, which is required
  // for extensions.
  X509_set_version(cert.get(), 2);
  std::unique_ptr<BIGNUM, FreeBn> serial(BN_new());
  // A value of at most 127 bits is positive and fits in 16 octets without a leading sign byte. Any
  // failure of the bignum or its conversion ends with the same error.
  if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return fail(openssl_error("could not pick a serial number"));
  }
  // Valid from an hour ago, so a clock a little behind still accepts it.
  std::time_t start = static_cast<std::time_t>(now_s - 3600);
  // For kServerDays = 397 this gives now_s + 34,300,800. Together with the hour before now_s, the
  // certificate spans 397 days and one hour.
  std::time_t end = static_cast<std::time_t>(now_s + days * 86400);
  if (X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &start) == nullptr ||
      X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, 0, &end) == nullptr) {
    return fail(openssl_error("could not set the validity"));
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  const auto* o = reinterpret_cast<const unsigned char*>(org.c_str());
  const auto* cn = reinterpret_cast<const unsigned char*>(common_name.c_str());
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, o, -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, cn, -1, -1, 0) != 1) {
    return fail(openssl_error("could not name the certificate"));
  }
  // A self-issued certificate takes its issuer name and authority key from itself. The subject key
  // identifier is therefore added first, so the "keyid:always" on the next extension can find it.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1 ||
      X509_set_pubkey(cert.get(), key) != 1) {
    return fail(openssl_error("could not fill in the certificate"));
  }
  if (auto st = add_ext(cert.get(), signer, NID_subject_key_identifier, "hash"); !st) return fail(st.error());
  if (auto st = add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always"); !st) {
    return fail(st.error());
  }
  return cert;
}

Status sign(X509* cert, EVP_PKEY* key) {
  if (X509_sign(cert, key, EVP_sha256()) <= 0) return fail(openssl_error("could not sign the certificate"));
  return {};
}

// With product "Plenfold", the organisation is "Plenfold demo service" and the common name is
// "Plenfold demo service authority". pathlen:0 lets the authority sign only end-entity
// certificates. Signing comes last because the signature covers every extension added before it.
Result<std::pair<Cert, Key>> make_ca(std::string_view product, std::int64_t now_s) {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return fail(openssl_error("could not make a key"));
  const std::string org = std::string(product) + " demo service";
  auto cert = make_cert(key.get(), org + " authority", org, nullptr, now_s, kCaDays);
  if (!cert) return fail(cert.error());
  for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                            std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"}}) {
    if (auto st = add_ext(cert->get(), cert->get(), nid, value); !st) return fail(st.error());
  }
  if (auto st = sign(cert->get(), key.get()); !st) return fail(st.error());
  return std::pair{std::move(*cert), std::move(key)};
}

// The common name is the first served name, or the organisation when there are none. The
// extensions use the authority as issuer so their key identifiers point at it. The certificate is
// signed with the authority's key, not its own.
Result<std::pair<Cert, Key>> make_server(X509* ca, EVP_PKEY* ca_key, const std::vector<std::string>& names,
                                         std::string_view product, std::int64_t now_s) {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return fail(openssl_error("could not make a key"));
  const std::string org = std::string(product) + " demo service";
  auto cert = make_cert(key.get(), names.empty() ? org : names.front(), org, ca, now_s, kServerDays);
  if (!cert) return fail(cert.error());
  std::string san;
  // For names {"a.example", "*.b.example"} this builds "DNS:a.example,DNS:*.b.example". san
  // outlives the loop below, which reads it through c_str().
  for (const auto& n : names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
  for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:FALSE"},
                            std::pair{NID_key_usage, "critical,digitalSignature"},
                            std::pair{NID_ext_key_usage, "serverAuth"},
                            std::pair{NID_subject_alt_name, san.c_str()}}) {
    if (auto st = add_ext(cert->get(), ca, nid, value); !st) return fail(st.error());
  }
  if (auto st = sign(cert->get(), ca_key); !st) return fail(st.error());
  return std::pair{std::move(*cert), std::move(key)};
}

// A name as a host that it covers: a wildcard is probed with one label in its place.
std::string probe_host(const std::string& name) {
  // "*.apps.example" becomes "probe.apps.example", a host that only the wildcard entry would cover
  // when it is checked with X509_check_host.
  return name.starts_with("*.") ? "probe" + name.substr(1) : name;
}

bool still_valid(X509* cert, std::int64_t at_s) {
  std::time_t t = static_cast<std::time_t>(at_s);
  // Both bounds are strict. X509_cmp_time returns 0 when a time cannot be compared, so an
  // unreadable validity counts as not valid.
  return X509_cmp_time(X509_get0_notBefore(cert), &t) < 0 && X509_cmp_time(X509_get0_notAfter(cert), &t) > 0;
}

std::optional<std::string> read_small(const fs::path& p) {
  auto text = read_file(p, 64u << 10);
  // A failed read becomes nullopt, which the caller treats like a file that is not there, so the
  // pair is made anew.
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

Result<Certificates> ensure_certificates(const fs::path& dir, const std::vector<std::string>& names,
                                         std::string_view product, std::int64_t now_s) {
  if (auto st = ensure_private_dir(dir); !st) return fail(st.error());
  std::error_code ec;
  // Replacing the permissions with owner_all also tightens a directory that already existed with a
  // wider mode to 0700.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fail("could not make " + dir.string() + " owner-only: " + ec.message());

  Certificates out;
  out.ca_file = dir / kCaCertFile;

  // The authority: reused when both halves load and belong together.
  Cert ca;
  Key ca_key;
  if (auto pem = read_small(dir / kCaCertFile), key = read_small(dir / kCaKeyFile); pem && key) {
    ca = read_cert(*pem);
    ca_key = read_key(*key);
    // The authority must match its key, be a CA and still be valid kRenewBeforeDays ahead.
    // Otherwise both halves are dropped and a new authority is made.
    if (!ca || !ca_key || X509_check_private_key(ca.get(), ca_key.get()) != 1 ||
        X509_check_ca(ca.get()) == 0 || !still_valid(ca.get(), now_s + kRenewBeforeDays * 86400)) {
      ca.reset();
      ca_key.reset();
    }
    // Failed parses and checks leave entries on OpenSSL's error queue. Clearing it keeps them out
    // of the messages of later, unrelated failures.
    ERR_clear_error();
  }
  if (!ca) {
    auto made = make_ca(product, now_s);
    if (!made) return fail(made.error());
    ca = std::move(made->first);
    ca_key = std::move(made->second);
    out.made_ca = true;
  }

  // The server certificate: reused when it was signed by this authority, matches its key,
  // names every host served and has a while left.
  Cert server;
  Key server_key;
  // After a new authority, the old server certificate is not even read, because it cannot verify
  // against the new authority's key.
  if (!out.made_ca) {
    if (auto pem = read_small(dir / kServerCertFile), key = read_small(dir / kServerKeyFile); pem && key) {
      server = read_cert(*pem);
      server_key = read_key(*key);
      // X509_verify with the authority's key checks that the authority really signed this
      // certificate. The same 30-day margin applies as for the authority.
      bool good = server && server_key && X509_check_private_key(server.get(), server_key.get()) == 1 &&
                  X509_verify(server.get(), ca_key.get()) == 1 &&
                  still_valid(server.get(), now_s + kRenewBeforeDays * 86400);
      // The loop stops at the first served name the certificate does not cover. An empty name list
      // leaves good as computed above.
      for (const auto& n : names) {
        if (!good) break;
        const std::string host = probe_host(n);
        good = X509_check_host(server.get(), host.data(), host.size(), 0, nullptr) == 1;
      }
      if (!good) {
        server.reset();
        server_key.reset();
      }
      ERR_clear_error();
    }
  }
  if (!server) {
    auto made = make_server(ca.get(), ca_key.get(), names, product, now_s);
    if (!made) return fail(made.error());
    server = std::move(made->first);
    server_key = std::move(made->second);
    out.made_server = true;
  }

  // All four PEM texts are made in memory first, so no file is written unless every one of them
  // converts.
  auto ca_pem = cert_pem(ca.get());
  auto ca_key_pem = key_pem(ca_key.get());
  auto server_pem = cert_pem(server.get());
  auto server_key_pem = key_pem(server_key.get());
  if (!ca_pem || !ca_key_pem || !server_pem || !server_key_pem) {
    return fail(openssl_error("could not write the certificates out"));
  }
  // Keys first: a certificate on disk always has its key beside it.
  if (out.made_ca) {
    if (auto st = write_atomically(dir / kCaKeyFile, *ca_key_pem); !st) return fail(st.error());
    if (auto st = write_atomically(dir / kCaCertFile, *ca_pem); !st) return fail(st.error());
  }
  if (out.made_server) {
    if (auto st = write_atomically(dir / kServerKeyFile, *server_key_pem); !st) return fail(st.error());
    if (auto st = write_atomically(dir / kServerCertFile, *server_pem); !st) return fail(st.error());
  }
  // The returned PEM texts come from the objects in memory, whether they were reused or made on
  // this call.
  out.ca_pem = std::move(*ca_pem);
  out.server_pem = std::move(*server_pem);
  out.server_key_pem = std::move(*server_key_pem);
  return out;
}

}  // namespace plenfold::demo
