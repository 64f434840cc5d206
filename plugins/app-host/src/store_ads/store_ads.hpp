#pragma once
// The app store and ads: store_products, store_buy, store_unfinished, store_finish,
// store_manage, set_ads, show_rewarded_ad and ad_privacy. This desktop has neither a store nor
// an advertising service: each command checks its arguments and answers that nothing is
// available, or fails as not implemented.

#include "lib/context.hpp"

namespace plenfold::host {

void register_store_and_ads(HostContext& ctx);

}  // namespace plenfold::host
