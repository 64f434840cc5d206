// Fuzzes core/url: any bytes must parse or fail cleanly, with and without a base; a parsed
// URL's href must parse again to the same URL (the serialisation is a fixed point); the host
// setter must leave a URL that still round-trips; form-urlencoded data must survive
// serialise-then-parse unchanged.
#include "core/url.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n  first:  %s\n  second: %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

void check_round_trip(const plenfold::Url& url) {
  const std::string href = url.href();
  if (plenfold::to_valid_utf8(href) != href) fail("href is not UTF-8", href, "");
  auto again = plenfold::parse_url(href);
  if (!again) fail("href does not parse", href, again.error());
  if (again->href() != href) fail("href is not a fixed point", href, again->href());
  if (!(*again == url)) fail("reparsed components differ", href, again->href());
  // The accessors must be callable on anything that parsed.
  (void)url.origin();
  (void)url.path_segments();
  (void)url.host_with_port();
  (void)url.search();
  (void)url.hash();
}

const plenfold::Url& base(int which) {
  static const plenfold::Url bases[] = {
      *plenfold::parse_url("https://notes.apps.plenfold.example/a/b?q#f"),
      *plenfold::parse_url("file:///C:/dir/file"),
      *plenfold::parse_url("plenfold://open/notes?path=%2Fx"),
      *plenfold::parse_url("sc:opaque?q"),
  };
  return bases[which];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto url = plenfold::parse_url(input);
  if (url) check_round_trip(*url);
  for (int i = 0; i < 4; ++i) {
    auto relative = plenfold::parse_url(input, &base(i));
    if (relative) check_round_trip(*relative);
  }

  for (int i = 0; i < 3; ++i) {
    plenfold::Url changed = base(i);
    changed.set_host(input);
    check_round_trip(changed);
    changed.set_hostname(input);
    check_round_trip(changed);
  }

  const auto fields = plenfold::form_urlencoded_parse(input);
  const std::string serialized = plenfold::form_urlencoded_serialize(fields);
  if (plenfold::form_urlencoded_parse(serialized) != fields) {
    fail("form data does not survive serialise-then-parse", std::string(input), serialized);
  }
  return 0;
}
