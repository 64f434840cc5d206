// Fuzzes "grants.json" as the program reads it at start-up: any bytes give a store (the
// empty one for text that is no object); the store writes back to text that reads back to
// the same store, and only app slugs (or a tool's "_tool-" key), known capabilities and the two
// decisions survive.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/capabilities.hpp"
#include "core/grants.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  plenfold::GrantStore store = plenfold::parse_grants_file(text);
  for (const auto& [slug, caps] : store.decisions) {
    if (!plenfold::is_grant_key(slug)) fail("a grant for neither an app nor a tool", slug);
    if (caps.empty()) fail("a slug without decisions", slug);
    for (const auto& [cap, d] : caps) {
      if (!plenfold::lookup_capability(cap)) fail("a grant of an unknown capability", cap);
      if (plenfold::grant_decision(store, slug, cap) != d) fail("a decision not found again", slug + " " + cap);
      (void)plenfold::permission_answer_of(d);
    }
  }
  const std::string written = plenfold::grants_file_text(store);
  const plenfold::GrantStore back = plenfold::parse_grants_file(written);
  if (plenfold::grants_file_text(back) != written) fail("the grants do not read back", written);

  // A change as set_grant makes it, then removed again: the store is as before.
  if (size > 0) {
    const std::string cap(plenfold::kGrantable[data[0] % 3]);
    plenfold::GrantStore changed = back;
    const auto before = plenfold::grant_decision(changed, "notes", cap);
    plenfold::set_grant_decision(changed, "notes", cap, plenfold::GrantDecision::kGranted);
    if (plenfold::grant_decision(changed, "notes", cap) != plenfold::GrantDecision::kGranted) fail("a grant not kept", cap);
    plenfold::set_grant_decision(changed, "notes", cap, before);
    if (plenfold::grants_file_text(changed) != written) fail("undoing a change differs", written);
  }
  return 0;
}
