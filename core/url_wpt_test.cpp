// The Web Platform Tests' URL data (tests/data/url/, see its README), run the way WPT's own
// harness runs it against JavaScript's URL: url-constructor, url-origin and the relativeTo
// notes for urltestdata.json; toascii.window.js for toascii.json (the constructor and the host
// and hostname setters); IdnaTestV2.window.js for IdnaTestV2.json.

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/url.hpp"
#include "core/url_test_support.hpp"

namespace plenfold {
namespace {

using nlohmann::json;

// Some inputs are strings with lone surrogates ("a\ud900z"). JavaScript turns them into U+FFFD
// when it passes the string to URL (a USVString), so the same is done to the JSON text here;
// nlohmann's parser would reject them.
std::string replace_lone_surrogates(const std::string& text) {
  auto escape_at = [&](std::size_t i) -> int {  // the \uXXXX code unit at i, or -1
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stoi(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    const int unit = escape_at(i);
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const int next = escape_at(i + 6);
      if (next >= 0xdc00 && next <= 0xdfff) {
        out.append(text, i, 12);
        i += 11;
      } else {
        out += "\\ufffd";
        i += 5;
      }
    } else if (unit >= 0xdc00 && unit <= 0xdfff) {
      out += "\\ufffd";
      i += 5;
    } else {
      out.append(text, i, 2);  // any escape: keep it and skip the escaped character
      ++i;
    }
  }
  return out;
}

json load_wpt(const std::string& name) {
  const std::string path = std::string(PLENFOLD_SOURCE_DIR) + "/tests/data/url/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return json::array();
  }
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(replace_lone_surrogates(text.str()));
}

std::string printable(const std::string& s) { return url_testing::printable(s, false); }

std::string describe(const json& test) {
  std::string out = "input <" + printable(test["input"].get<std::string>()) + ">";
  if (test.contains("base") && test["base"].is_string()) {
    out += " base <" + printable(test["base"].get<std::string>()) + ">";
  }
  return out;
}

TEST(UrlWpt, UrlTestData) {
  const json tests = load_wpt("urltestdata.json");
  int checked = 0;
  for (const json& test : tests) {
    if (test.is_string()) continue;  // a comment
    ++checked;
    SCOPED_TRACE(describe(test));
    const std::string input = test["input"].get<std::string>();
    std::optional<Url> base;
    if (test["base"].is_string()) {
      auto parsed = parse_url(test["base"].get<std::string>());
      ASSERT_TRUE(parsed.ok()) << "the base must parse";
      base = std::move(*parsed);
    }
    auto url = parse_url(input, base ? &*base : nullptr);

    if (test.value("failure", false)) {
      EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
      // WPT's README: such a case still parses against a base of the kind named.
      if (test.contains("relativeTo")) {
        // WPT's browser harness meets these with the document's URL as base; an address of the
        // input's own scheme plays that part here.
        const bool https = input.starts_with("https:");
        auto with_path = parse_url(https ? "https://example.com/dir/file?q#f"
                                         : "http://example.com/dir/file?q#f");
        EXPECT_TRUE(parse_url(input, &*with_path).ok()) << "against a base with a path";
        if (test["relativeTo"] == "any-base") {
          auto opaque = parse_url("sc:opaque?q#f");
          EXPECT_TRUE(parse_url(input, &*opaque).ok()) << "against a base with an opaque path";
        }
      }
      continue;
    }
    ASSERT_TRUE(url.ok()) << "failed: " << url.error();
    EXPECT_EQ(url->href(), test["href"]);
    EXPECT_EQ(url->protocol(), test["protocol"]);
    EXPECT_EQ(url->username(), test["username"]);
    EXPECT_EQ(url->password(), test["password"]);
    EXPECT_EQ(url->host_with_port(), test["host"]);
    EXPECT_EQ(url->hostname(), test["hostname"]);
    EXPECT_EQ(url->port_string(), test["port"]);
    EXPECT_EQ(url->pathname(), test["pathname"]);
    EXPECT_EQ(url->search(), test["search"]);
    EXPECT_EQ(url->hash(), test["hash"]);
    if (test.contains("origin")) {
      EXPECT_EQ(url->origin(), test["origin"]);
    }
    if (test.contains("searchParams")) {
      const std::string query = url->query().value_or("");
      EXPECT_EQ(form_urlencoded_serialize(form_urlencoded_parse(query)), test["searchParams"]);
    }
    // The href is a URL in its own right and means the same thing.
    auto again = parse_url(url->href());
    ASSERT_TRUE(again.ok()) << "href does not parse: " << again.error();
    EXPECT_EQ(again->href(), url->href());
  }
  EXPECT_EQ(checked, 891) << "urltestdata.json changed; update its README";
}

// ---------------------------------------------------------------------------------------------
// Domains. Hosts go through the system's ICU, as the web engine's do. Debian 12 has ICU 72, whose
// UTS #46 data is Unicode 15.0's; the data files follow a later Unicode. A case whose result
// differs and whose input holds a code point that Unicode changed for IDNA since then is
// recorded as skipped with the reason below instead of failing; every other case must pass.

struct IcuGap {
  char32_t first;
  char32_t last;
  const char* reason;
};

constexpr IcuGap kIcuGaps[] = {
    {0x1E9E, 0x1E9E, "U+1E9E maps to U+00DF since UTS #46 for Unicode 15.1 (to \"ss\" before)"},
    {0x10A0, 0x10C5,
     "Georgian capitals are mapped since UTS #46 for Unicode 16.0 (disallowed before)"},
    {0x10C7, 0x10C7,
     "Georgian capitals are mapped since UTS #46 for Unicode 16.0 (disallowed before)"},
    {0x10CD, 0x10CD,
     "Georgian capitals are mapped since UTS #46 for Unicode 16.0 (disallowed before)"},
    {0x04C0, 0x04C0, "U+04C0 maps to U+04CF since UTS #46 for Unicode 16.0 (disallowed before)"},
    {0x2132, 0x2132, "U+2132 maps to U+214E since UTS #46 for Unicode 16.0 (disallowed before)"},
    {0x2183, 0x2183, "U+2183 maps to U+2184 since UTS #46 for Unicode 16.0 (disallowed before)"},
    {0x115F, 0x1160,
     "Hangul fillers are ignored since UTS #46 for Unicode 16.0 (disallowed before)"},
    {0x3164, 0x3164,
     "Hangul fillers are ignored since UTS #46 for Unicode 16.0 (disallowed before)"},
    {0xFFA0, 0xFFA0,
     "Hangul fillers are ignored since UTS #46 for Unicode 16.0 (disallowed before)"},
    {0x17B4, 0x17B5, "Khmer inherent vowels are ignored since UTS #46 for Unicode 16.0"},
    {0x180E, 0x180E, "U+180E is ignored since UTS #46 for Unicode 16.0 (disallowed before)"},
    {0x206A, 0x206F, "deprecated format characters are ignored since UTS #46 for Unicode 16.0"},
    {0x1D173, 0x1D17A, "musical format characters are ignored since UTS #46 for Unicode 16.0"},
    {0x2F868, 0x2F868,
     "five CJK compatibility ideographs are mapped since UTS #46 for Unicode 16.0"},
    {0x2F874, 0x2F874,
     "five CJK compatibility ideographs are mapped since UTS #46 for Unicode 16.0"},
    {0x2F91F, 0x2F91F,
     "five CJK compatibility ideographs are mapped since UTS #46 for Unicode 16.0"},
    {0x2F95F, 0x2F95F,
     "five CJK compatibility ideographs are mapped since UTS #46 for Unicode 16.0"},
    {0x2F9BF, 0x2F9BF,
     "five CJK compatibility ideographs are mapped since UTS #46 for Unicode 16.0"},
};

std::u32string code_points(const std::string& utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const int n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
    for (int k = 1; k < n && i + static_cast<std::size_t>(k) < utf8.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3f);
    }
    out += c;
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// Why a differing result is not this parser's fault, or nullopt when it is.
std::optional<std::string> icu_gap(const std::string& input, const json& output) {
  for (char32_t c : code_points(input)) {
    for (const IcuGap& gap : kIcuGaps) {
      if (c >= gap.first && c <= gap.last) return std::string(gap.reason);
    }
    // A code point assigned after ICU's Unicode version is disallowed by it; a case that
    // expects success with one cannot pass.
    if (!output.is_null() && u_charType(static_cast<UChar32>(c)) == U_UNASSIGNED &&
        !u_isdefined(static_cast<UChar32>(c))) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "U+%04X is not assigned in ICU %s (Unicode %s)",
                    static_cast<unsigned>(c), U_ICU_VERSION, U_UNICODE_VERSION);
      return std::string(buf);
    }
  }
  return std::nullopt;
}

class SkipLog {
 public:
  void add(const std::string& what, const std::string& reason) {
    lines_.push_back(what + ": " + reason);
  }
  ~SkipLog() {
    if (lines_.empty()) return;
    // Not gtest's "[  SKIPPED ]" mark: ctest would take the whole test for skipped.
    std::printf("%zu cases skipped: they differ for the known reason given\n", lines_.size());
    for (const std::string& line : lines_) std::printf("    %s\n", line.c_str());
  }

 private:
  std::vector<std::string> lines_;
};

// The part of toascii.window.js and IdnaTestV2.window.js that goes through the constructor.
// Returns what differs, if anything.
std::optional<std::string> host_through_constructor(const std::string& input, const json& output) {
  auto url = parse_url("https://" + input + "/x");
  if (output.is_null()) {
    if (url.ok()) return "parsed with host " + url->host() + ", expected failure";
    return std::nullopt;
  }
  const std::string expected = output.get<std::string>();
  if (!url.ok()) return "failed with " + url.error() + ", expected " + expected;
  if (url->host_with_port() != expected || url->hostname() != expected || url->pathname() != "/x" ||
      url->href() != "https://" + expected + "/x") {
    return "href " + url->href() + ", expected host " + expected;
  }
  return std::nullopt;
}

// The part of toascii.window.js that uses the setters; a failing one leaves the host "x".
std::optional<std::string> host_through_setters(const std::string& input, const json& output) {
  const std::string expected = output.is_null() ? "x" : output.get<std::string>();
  Url by_host = *parse_url("https://x/x");
  by_host.set_host(input);
  if (by_host.host_with_port() != expected) {
    return "the host setter gives " + by_host.host_with_port() + ", expected " + expected;
  }
  Url by_hostname = *parse_url("https://x/x");
  by_hostname.set_hostname(input);
  if (by_hostname.hostname() != expected) {
    return "the hostname setter gives " + by_hostname.hostname() + ", expected " + expected;
  }
  return std::nullopt;
}

void check_host_case(const std::string& input, const json& output,
                     const std::optional<std::string>& difference, SkipLog& skipped) {
  if (!difference) return;
  if (auto reason = icu_gap(input, output)) {
    skipped.add("<" + printable(input) + ">", *reason);
    return;
  }
  ADD_FAILURE() << "input <" << printable(input) << ">: " << *difference;
}

TEST(UrlWpt, ToAscii) {
  const json tests = load_wpt("toascii.json");
  SkipLog skipped;
  int checked = 0;
  for (const json& test : tests) {
    if (test.is_string()) continue;
    ++checked;
    const std::string input = test["input"].get<std::string>();
    check_host_case(input, test["output"], host_through_constructor(input, test["output"]),
                    skipped);
    check_host_case(input, test["output"], host_through_setters(input, test["output"]), skipped);
  }
  EXPECT_EQ(checked, 87) << "toascii.json changed; update its README";
}

TEST(UrlWpt, IdnaTestV2) {
  const json tests = load_wpt("IdnaTestV2.json");
  SkipLog skipped;
  int checked = 0;
  for (const json& test : tests) {
    if (test.is_string()) continue;
    const std::string input = test["input"].get<std::string>();
    // As in WPT: the empty domain cannot be put through a URL ("https:///x" has another host).
    if (input.empty()) continue;
    ++checked;
    check_host_case(input, test["output"], host_through_constructor(input, test["output"]),
                    skipped);
  }
  EXPECT_EQ(checked, 2670) << "IdnaTestV2.json changed; update its README";
}

}  // namespace
}  // namespace plenfold
