// Fuzzes the small account files read at start-up: "app-account" (an account id, "-" for
// signed out, anything else: not told) and "handoff" (a hand-off value, a space, a time).
// What is read must write back to text that reads back the same, and the values handed to
// pages must keep their form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/account.hpp"
#include "core/handoff.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const plenfold::CurrentAccount account = plenfold::account_from_file_text(text);
  if (account.known()) {
    const std::string written = plenfold::account_file_text(account);
    if (plenfold::account_from_file_text(written) != account) fail("the account does not read back", written);
    if (account.kind == plenfold::CurrentAccount::Kind::kAccount && !plenfold::is_account_id(account.id)) {
      fail("an account that is no account id", account.id);
    }
    (void)plenfold::account_partition_script(account, "notes");
  }

  if (auto stored = plenfold::parse_handoff_file(text)) {
    if (!plenfold::is_handoff_value(stored->value)) fail("a hand-off value of the wrong form", stored->value);
    const std::string written = plenfold::handoff_file_text(*stored);
    if (plenfold::parse_handoff_file(written) != stored) fail("the hand-off value does not read back", written);
    const std::string address =
        plenfold::add_handoff("https://notes.apps.plenfold.example/list?x=1", "notes", stored, stored->set_at_ms);
    if (!plenfold::has_handoff_pair(address)) fail("a new window without its hand-off pair", address);
  }
  return 0;
}
