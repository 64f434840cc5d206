#pragma once
// The demo service's certificate authority and its server certificate. Both are made at the
// first start and kept in the service's directory; later starts reuse them as long as they
// still load, belong together, cover every served name and stay valid for a while yet.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace plenfold::demo {

inline constexpr std::string_view kCaCertFile = "ca.pem";
inline constexpr std::string_view kCaKeyFile = "ca-key.pem";
inline constexpr std::string_view kServerCertFile = "server.pem";
inline constexpr std::string_view kServerKeyFile = "server-key.pem";

// The authority lasts ten years, the server certificate 397 days; a server certificate with
// fewer than 30 days left is made anew at start.
inline constexpr std::int64_t kCaDays = 3650;
inline constexpr std::int64_t kServerDays = 397;
inline constexpr std::int64_t kRenewBeforeDays = 30;

struct Certificates {
  std::filesystem::path ca_file;  // the authority's certificate, the one file a client trusts
  std::string ca_pem;
  std::string server_pem;
  std::string server_key_pem;
  bool made_ca = false;      // this start made a new authority
  bool made_server = false;  // this start made a new server certificate
};

// Loads or makes the authority and the server certificate for `names` (DNS names, a leading
// "*." for a wildcard) in `dir`. The directory is made owner-only; every file is written 0600.
Result<Certificates> ensure_certificates(const std::filesystem::path& dir,
                                         const std::vector<std::string>& names,
                                         std::string_view product, std::int64_t now_s);

}  // namespace plenfold::demo
