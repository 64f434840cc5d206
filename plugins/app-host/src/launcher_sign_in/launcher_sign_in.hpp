#pragma once
// The launcher's own sign-in and its reports: open_sign_in (the service's authorize page in the
// system browser), system_account, push_signed_in, push_token, push_registered and
// notify_permission.

#include "lib/context.hpp"

namespace plenfold::host {

void register_launcher_sign_in(HostContext& ctx);

}  // namespace plenfold::host
