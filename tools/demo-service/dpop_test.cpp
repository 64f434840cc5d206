// The demo service's check of a DPoP proof's form.
#include "tools/demo-service/dpop.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/hash.hpp"
#include "core/json.hpp"

namespace plenfold::demo {
namespace {

// Turns standard base64 into the unpadded base64url the decoder accepts, mapping + and / and
// stripping =.
std::string b64url(const std::string& bytes) {
  std::string b = base64_encode(bytes);
  for (char& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!b.empty() && b.back() == '=') b.pop_back();
  return b;
}

// The default signature "c2ln" decodes, so a case fails for its header or payload unless it passes
// its own signature.
std::string proof(const json& header, const json& payload, const std::string& sig = "c2ln") {
  return b64url(header.dump()) + "." + b64url(payload.dump()) + "." + sig;
}

TEST(DpopProofForm, Cases) {
  const std::string url = "https://plenfold.example/api/shell/tool-session";
  const json header = {{"typ", "dpop+jwt"}, {"alg", "ES256"}, {"jwk", {{"kty", "EC"}}}};
  const json payload = {{"htm", "POST"}, {"htu", url}, {"iat", 1}, {"jti", "x"}};
  struct Case {
    std::string proof;
    bool ok;
  } cases[] = {
      {proof(header, payload), true},
      {proof(header, payload, ""), false},
      {proof(header, payload) + ".x", false},
      {"a.b.c", false},
      {proof({{"typ", "JWT"}, {"alg", "ES256"}, {"jwk", json::object()}}, payload), false},
      {proof({{"typ", "dpop+jwt"}, {"alg", "ES256"}}, payload), false},
      {proof(header, {{"htm", "DELETE"}, {"htu", url}}), false},
      {proof(header, {{"htm", "POST"}, {"htu", url + "/"}}), false},
      {proof(header, payload, "c2l+"), false},
  };
  // Every case is checked against POST and the exact url: the empty signature fails because empty
  // input never decodes, "c2l+" for its '+', and url plus "/" because htu is compared as a whole
  // string.
  for (const auto& c : cases) EXPECT_EQ(is_dpop_proof_form(c.proof, "POST", url), c.ok) << c.proof;
}

}  // namespace
}  // namespace plenfold::demo
