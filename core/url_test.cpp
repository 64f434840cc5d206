// The URL API beyond what WPT's data checks: components and host kinds, origins, errors,
// input that is not UTF-8, the host setters, and application/x-www-form-urlencoded.

#include "core/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plenfold {
namespace {

// Records a non-fatal failure naming the input and its error, then returns a default-constructed
// Url instead of stopping, so the test's later checks still run.
Url must_parse(std::string_view input, const Url* base = nullptr) {
  auto url = parse_url(input, base);
  EXPECT_TRUE(url.ok()) << "<" << input << ">: " << (url.ok() ? "" : url.error());
  return url.ok() ? std::move(*url) : Url();
}

// Scheme and host are lowercased. Port 443 is the https default, so port() is nullopt and href
// omits it. The query keeps its percent-escapes as given: %3A is not decoded.
TEST(Url, AuthorizeAddressComponents) {
  const Url url = must_parse(
      "HTTPS://Plenfold.Example:443/api/auth/oauth2/authorize?client_id=desktop"
      "&redirect_uri=plenfold%3A%2F%2Fauth%2Fcallback&scope=openid%20profile#frag");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_TRUE(url.is_special());
  EXPECT_EQ(url.host_type(), HostType::kDomain);
  EXPECT_EQ(url.host(), "plenfold.example");
  EXPECT_EQ(url.port(), std::nullopt) << "the default port is dropped";
  EXPECT_FALSE(url.has_credentials());
  EXPECT_FALSE(url.has_opaque_path());
  EXPECT_EQ(url.path_segments(),
            (std::vector<std::string_view>{"api", "auth", "oauth2", "authorize"}));
  EXPECT_EQ(
      url.query(),
      "client_id=desktop&redirect_uri=plenfold%3A%2F%2Fauth%2Fcallback&scope=openid%20profile");
  EXPECT_EQ(url.fragment(), "frag");
  EXPECT_EQ(url.origin(), "https://plenfold.example");
  EXPECT_EQ(url.href(),
            "https://plenfold.example/api/auth/oauth2/authorize?client_id=desktop"
            "&redirect_uri=plenfold%3A%2F%2Fauth%2Fcallback&scope=openid%20profile#frag");
}

// A scheme that is not special gets an opaque host, which keeps its case, and the opaque origin
// serializes as "null".
TEST(Url, DeepLinkComponents) {
  const Url url = must_parse("plenfold://open/notes?path=%2Fx");
  EXPECT_FALSE(url.is_special());
  EXPECT_EQ(url.host_type(), HostType::kOpaque);
  EXPECT_EQ(url.host(), "open");
  EXPECT_EQ(url.path_segments(), (std::vector<std::string_view>{"notes"}));
  EXPECT_EQ(url.query(), "path=%2Fx");
  EXPECT_EQ(url.fragment(), std::nullopt);
  EXPECT_EQ(url.origin(), "null");
  EXPECT_TRUE(url.has_opaque_origin());
}

TEST(Url, CredentialsAndExplicitPort) {
  // The password "p@ss" contains an '@', which is percent-encoded to %40, because only the last
  // '@' splits the userinfo from the host. Port 8443 is not the wss default, so origin and
  // host_with_port keep it.
  const Url url = must_parse("wss://us%20er:p@ss@chat.plenfold.example:8443/socket");
  EXPECT_EQ(url.username(), "us%20er");
  EXPECT_EQ(url.password(), "p%40ss") << "the last '@' ends the userinfo";
  EXPECT_TRUE(url.has_credentials());
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.port_string(), "8443");
  EXPECT_EQ(url.host_with_port(), "chat.plenfold.example:8443");
  EXPECT_EQ(url.origin(), "wss://chat.plenfold.example:8443");
}

TEST(Url, HostKinds) {
  struct Case {
    const char* input;
    HostType type;
    const char* host;
  };
  const Case cases[] = {
      {"https://Apps.Plenfold.Example/", HostType::kDomain, "apps.plenfold.example"},
      {"https://b\xc3\xbc"
       "cher.example/",
       HostType::kDomain, "xn--bcher-kva.example"},
      {"http://0x7f.1/", HostType::kIpv4, "127.0.0.1"},
      {"http://3232235777/", HostType::kIpv4, "192.168.1.1"},
      {"http://[0:0:0:0:0:ffff:7f00:1]/", HostType::kIpv6, "[::ffff:7f00:1]"},
      {"http://[::ffff:127.0.0.1]/", HostType::kIpv6, "[::ffff:7f00:1]"},
      {"sc://Mixed%41Case/", HostType::kOpaque, "Mixed%41Case"},
      {"file:///etc/hosts", HostType::kEmpty, ""},
      {"sc:///path", HostType::kEmpty, ""},
      {"file://localhost/etc/hosts", HostType::kEmpty, ""},
      {"mailto:someone@plenfold.example", HostType::kNone, ""},
      {"sc:/path/only", HostType::kNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Url url = must_parse(c.input);
    EXPECT_EQ(url.host_type(), c.type);
    // An empty host is still a host: only kNone reports none.
    EXPECT_EQ(url.has_host(), c.type != HostType::kNone);
    EXPECT_EQ(url.host(), c.host);
  }
}

// What a rule comparing hosts must know: these look like one host and are another.
TEST(Url, HostsThatLookLikeOthers) {
  struct Case {
    const char* input;
    const char* host;
  };
  // Only the last '@' ends the userinfo. In a special URL '\' ends the host as '/' does, and '#'
  // starts the fragment, so "@plenfold.example" never reaches the host. %2e is decoded into a real
  // dot, tabs and newlines are removed, and a trailing dot is kept.
  const Case cases[] = {
      {"https://plenfold.example@evil.example/", "evil.example"},
      {"https://evil.example\\@plenfold.example/", "evil.example"},
      {"https://evil.example#@plenfold.example/", "evil.example"},
      {"https://plenfold.example%2eevil.example/", "plenfold.example.evil.example"},
      {"https://plenfold\xe3\x80\x82"
       "example/",
       "plenfold.example"},                                          // ideographic full stop
      {"https://\xef\xbd\x90lenfold.example/", "plenfold.example"},  // fullwidth p
      {"https://plenfold.example./", "plenfold.example."},
      {"https://pl\tenfold.exa\nmple/", "plenfold.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(must_parse(c.input).host(), c.host);
  }
}

TEST(Url, Origins) {
  struct Case {
    const char* input;
    const char* origin;
  };
  // Default ports vanish from the origin. A blob URL takes the origin of the URL inside it only
  // when that one is http or https, as blob:ftp gives "null" although ftp itself has a tuple
  // origin.
  const Case cases[] = {
      {"https://notes.apps.plenfold.example/a?b#c", "https://notes.apps.plenfold.example"},
      {"http://plenfold.example:80/", "http://plenfold.example"},
      {"http://plenfold.example:8080/", "http://plenfold.example:8080"},
      {"ws://[::1]:9/", "ws://[::1]:9"},
      {"ftp://files.example/", "ftp://files.example"},
      {"blob:https://plenfold.example/uuid", "https://plenfold.example"},
      {"blob:ftp://files.example/uuid", "null"},
      {"file:///C:/x", "null"},
      {"plenfold://open/notes", "null"},
      {"data:text/plain,hi", "null"},
      {"javascript:alert(1)", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(must_parse(c.input).origin(), c.origin);
  }
}

TEST(Url, QueryAndFragmentKeepEmptyApartFromAbsent) {
  // "?#" gives a present but empty query and fragment, and href keeps both marks; equality tells
  // this URL apart from one that has neither.
  const Url empty = must_parse("https://h/p?#");
  EXPECT_EQ(empty.query(), "");
  EXPECT_EQ(empty.fragment(), "");
  EXPECT_EQ(empty.search(), "");
  EXPECT_EQ(empty.hash(), "");
  EXPECT_EQ(empty.href(), "https://h/p?#");

  const Url absent = must_parse("https://h/p");
  EXPECT_EQ(absent.query(), std::nullopt);
  EXPECT_EQ(absent.fragment(), std::nullopt);
  EXPECT_NE(empty, absent);
}

TEST(Url, RelativeReferences) {
  const Url base = must_parse("https://notes.apps.plenfold.example/docs/a/b?q#f");
  struct Case {
    const char* input;
    const char* href;
  };
  // Traced: "c" replaces the last segment b, "../c" goes up from /docs/a/ to /docs/, "?only" keeps
  // the path but not the fragment, and "#frag" keeps the query. "//" keeps only the base's scheme,
  // "" drops just the fragment, and an absolute URL ignores the base.
  const Case cases[] = {
      {"c", "https://notes.apps.plenfold.example/docs/a/c"},
      {"../c?x", "https://notes.apps.plenfold.example/docs/c?x"},
      {"/root", "https://notes.apps.plenfold.example/root"},
      {"?only", "https://notes.apps.plenfold.example/docs/a/b?only"},
      {"#frag", "https://notes.apps.plenfold.example/docs/a/b?q#frag"},
      {"//other.example/x", "https://other.example/x"},
      {"", "https://notes.apps.plenfold.example/docs/a/b?q"},
      {"plenfold://open/x", "plenfold://open/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(must_parse(c.input, &base).href(), c.href);
  }
}

TEST(Url, ErrorsNameTheirCause) {
  struct Case {
    const char* input;
    const char* error;
  };
  // The same space is reported as domain-invalid-code-point in a special URL and as
  // host-invalid-code-point in an opaque one; 65536 is one more than the largest 16-bit port.
  const Case cases[] = {
      {"notes/index.html", "missing-scheme-non-relative-URL"},
      {"https://", "host-missing"},
      {"https://user@/x", "host-missing"},
      {"https://a b/", "domain-invalid-code-point"},
      {"sc://a b/", "host-invalid-code-point"},
      {"https://h:65536/", "port-out-of-range"},
      {"https://h:80a/", "port-invalid"},
      {"https://1.2.3.4.5/", "IPv4-too-many-parts"},
      {"https://1.2.3.256/", "IPv4-out-of-range-part"},
      {"https://[::1/", "IPv6-unclosed"},
      {"https://[1:2:3]/", "IPv6-too-few-pieces"},
      {"https://\xc2\xad/", "domain-to-ASCII"},  // a soft hyphen maps to nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    // The streamed message, and with it url->href(), is evaluated only when the parse unexpectedly
    // succeeded.
    ASSERT_FALSE(url.ok()) << url->href();
    EXPECT_EQ(url.error(), c.error);
  }
}

// Bytes that are not UTF-8 become U+FFFD, one per maximal invalid subsequence, as a browser's
// decoder makes them; in a domain that is an error.
TEST(Url, InvalidUtf8) {
  // A std::string input, not a C string, lets the last case hold a NUL: its explicit length of 13
  // keeps the "b" after the NUL, which is percent-encoded as %00.
  struct Case {
    std::string input;
    const char* href;  // nullptr: failure
  };
  const Case cases[] = {
      {"https://h/\xff", "https://h/%EF%BF%BD"},
      {"https://h/?\xe2\x82", "https://h/?%EF%BF%BD"},  // truncated: one replacement
      {"https://h/#\xed\xa0\x80", "https://h/#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // surrogate
      {"https://h/\xc0\xaf", "https://h/%EF%BF%BD%EF%BF%BD"},                 // overlong '/'
      {"https://h/\xf4\x90\x80\x80", "https://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"sc://\xfe/", "sc://%EF%BF%BD/"},
      {"sc:\x80", "sc:%EF%BF%BD"},
      {"https://\xff.example/", nullptr},
      {"https://%ff.example/", nullptr},
      {std::string("https://h/a\0b", 13), "https://h/a%00b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    auto url = parse_url(c.input);
    // A null href means failure: a replacement character in a domain, whether from a raw byte or
    // one produced by %ff after percent-decoding, is rejected.
    if (c.href == nullptr) {
      EXPECT_FALSE(url.ok());
    } else {
      ASSERT_TRUE(url.ok()) << url.error();
      EXPECT_EQ(url->href(), c.href);
    }
  }
}

TEST(Url, ToValidUtf8) {
  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  struct Case {
    std::string in;
    std::string out;
  };
  // E0 requires a second byte from A0 to BF, so E0 80 80 has no valid prefix longer than one byte
  // and each byte becomes its own U+FFFD. F8 never leads a sequence, giving five replacements,
  // while a truncated but well-begun sequence gives one.
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9 \xf0\x9f\x92\xa9", "caf\xc3\xa9 \xf0\x9f\x92\xa9"},
      {"\x80", r},
      {"a\xe2\x82z", "a" + r + "z"},
      {"\xf0\x9f\x92", r},
      {"\xe0\x80\x80", r + r + r},
      {"\xf8\x88\x80\x80\x80", r + r + r + r + r},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(to_valid_utf8(c.in), c.out);
  }
}

TEST(Url, HostSetters) {
  Url url = must_parse("https://notes.apps.plenfold.example:8443/p?q");
  // set_host takes an optional port with the host; set_hostname ignores the whole value when it
  // carries a port.
  url.set_host("Calc.Apps.Plenfold.Example:9443");
  EXPECT_EQ(url.href(), "https://calc.apps.plenfold.example:9443/p?q");
  url.set_hostname("other.example:1");  // a hostname takes no port: ignored
  EXPECT_EQ(url.href(), "https://calc.apps.plenfold.example:9443/p?q");
  url.set_hostname("other.example");
  EXPECT_EQ(url.href(), "https://other.example:9443/p?q");
  // A host that does not parse leaves the URL unchanged.
  url.set_host("bad host");
  EXPECT_EQ(url.host(), "other.example");
  url.set_host("");
  EXPECT_EQ(url.host(), "other.example") << "a special URL keeps a host";
  url.set_host("h:443");
  EXPECT_EQ(url.href(), "https://h/p?q") << "the default port is dropped";

  Url file = must_parse("file://server/share");
  // For file URLs "localhost" becomes the empty host, so href shows three slashes.
  file.set_host("localhost");
  EXPECT_EQ(file.href(), "file:///share");

  Url opaque = must_parse("mailto:someone@plenfold.example");
  // A URL with an opaque path has no host to set, so the setter does nothing.
  opaque.set_host("example.com");
  EXPECT_EQ(opaque.href(), "mailto:someone@plenfold.example");
}

TEST(FormUrlencoded, Parse) {
  struct Case {
    const char* input;
    std::vector<FormField> fields;
  };
  // Empty pieces between '&' are skipped, a piece without '=' gets an empty value, and only the
  // first '=' splits. '+' becomes a space before percent-decoding, so %2B stays a plus. Broken
  // escapes stay literal, decoded bytes that are not UTF-8 become U+FFFD, and a leading '?' is
  // part of the name.
  const Case cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1&a=2&b", {{"a", "1"}, {"a", "2"}, {"b", ""}}},
      {"&&x=&=y&", {{"x", ""}, {"", "y"}}},
      {"k=v=w", {{"k", "v=w"}}},
      {"a+b=c+d%20e%2B", {{"a b", "c d e+"}}},
      {"redirect_uri=plenfold%3A%2F%2Fauth%2Fcallback",
       {{"redirect_uri", "plenfold://auth/callback"}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
      {"utf8=%C3%A9&broken=%FF", {{"utf8", "\xc3\xa9"}, {"broken", "\xef\xbf\xbd"}}},
      {"?a=1", {{"?a", "1"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(form_urlencoded_parse(c.input), c.fields);
  }
}

TEST(FormUrlencoded, Serialize) {
  const std::vector<FormField> fields = {
      {"client_id", "desktop shell"}, {"redirect_uri", "plenfold://auth/callback?x=1&y=2"},
      {"kept", "*-._azAZ09"},         {"encoded", "~!'()+,;"},
      {"utf8", "\xc3\xa9"},           {"", ""},
  };
  const std::string out = form_urlencoded_serialize(fields);
  // A space becomes '+'. Only '*', '-', '.', '_' and alphanumerics stay as they are, with '~'
  // encoded too, and escapes use uppercase hex. An empty name and value still give "=", so parsing
  // the result returns all six fields.
  EXPECT_EQ(out,
            "client_id=desktop+shell&redirect_uri=plenfold%3A%2F%2Fauth%2Fcallback%3Fx%3D1%26y%3D2"
            "&kept=*-._azAZ09&encoded=%7E%21%27%28%29%2B%2C%3B&utf8=%C3%A9&=");
  EXPECT_EQ(form_urlencoded_parse(out), fields);
}

}  // namespace
}  // namespace plenfold
