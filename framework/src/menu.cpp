/*
 * Menu items compare equal only when every field matches, with nested item lists compared in full.
 */
#include "plenfold/framework/menu.hpp"

namespace plenfold::fw {

bool operator==(const MenuItem& a, const MenuItem& b) {
  return a.kind == b.kind && a.id == b.id && a.label == b.label && a.accelerator == b.accelerator &&
         a.enabled == b.enabled && a.items == b.items;
}

}  // namespace plenfold::fw
