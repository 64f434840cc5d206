#pragma once
// The form of a DPoP proof as the demo service checks it: a compact JWS (three base64url
// parts) whose header is a JSON object with "typ" "dpop+jwt", an "alg" and a "jwk" object,
// and whose payload names the request's method ("htm") and address ("htu"). The signature
// is not verified: the demo only shows what reaches it.

#include <string_view>

namespace plenfold::demo {

bool is_dpop_proof_form(std::string_view proof, std::string_view method, std::string_view url);

}  // namespace plenfold::demo
