// Differential test: a few thousand generated inputs (fixed seed) parsed here and by Node's
// URL class must agree on success and on href, host, hostname, pathname, search, hash and
// origin. Node runs once, over all inputs, through tests/url/node_url_oracle.js.
//
// Node 20's URL predates a few recent changes to the WHATWG URL Standard that WPT's data
// already holds (and this parser follows), and has a few faults of its own. A difference is
// forgiven only when it is exactly one of those (see explain() and kNodeLags); anything else
// fails the test. The forgiven ones are counted in the test's output.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

constexpr std::uint64_t kSeed = 0x5eed'2024'0f01;
constexpr int kGeneratedCases = 4000;

// splitmix64: the same sequence with every compiler and standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }

 private:
  std::uint64_t state_;
};

struct Case {
  std::string input;  // bytes, possibly invalid UTF-8
  std::optional<std::string> base;
};

std::string source_path(const std::string& relative) {
  return std::string(PLENFOLD_SOURCE_DIR) + "/" + relative;
}

// Seeds: the WPT inputs and the addresses the shell deals with.
std::vector<Case> seed_cases() {
  std::vector<Case> seeds;
  std::ifstream in(source_path("tests/data/url/urltestdata.json"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  for (const json& test : json::parse(text.str())) {
    if (test.is_string()) continue;
    Case c{test["input"].get<std::string>(), std::nullopt};
    if (test["base"].is_string()) c.base = test["base"].get<std::string>();
    seeds.push_back(std::move(c));
  }

  const std::vector<std::string> slugs = {"notes", "calc-2",    "my_app", "team.board", "x",
                                          "UPPER", "caf%C3%A9", "a--b",   "0x1f",       "123"};
  const std::vector<std::string> paths = {
      "/",         "/index.html", "/docs/a/b.html",   "/a/../b/./c",
      "/%7Euser/", "/search",     "/api/v1/items/42", ""};
  for (const std::string& slug : slugs) {
    for (const std::string& path : paths) {
      seeds.push_back(
          {"https://" + slug + ".apps.plenfold.example" + path + "?q=1&r=two#top", std::nullopt});
    }
    seeds.push_back({"plenfold://open/" + slug + "?path=%2Fx", std::nullopt});
    seeds.push_back(
        {"plenfold://open/" + slug + "?path=%2Fdocs%2F1%3Fa%3Db&via=link#frag", std::nullopt});
  }
  const std::vector<std::string> service = {
      "https://plenfold.example/",
      "https://plenfold.example/account/settings#billing",
      "https://plenfold.example:443/api/v1/apps?limit=20&cursor=abc%3D%3D",
      "http://plenfold.example:80/download",
      "https://user:secret@plenfold.example:8443/x?y#z",
      "https://api.plenfold.example/v1/session",
      "https://plenfold.example/api/auth/oauth2/authorize?client_id=desktop-shell"
      "&redirect_uri=plenfold%3A%2F%2Fauth%2Fcallback&response_type=code"
      "&scope=openid%20profile%20offline_access&state=Zm9vYmFy%2Bx%2Fy%3D"
      "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256"
      "&nonce=n-0S6_WzA2Mj&prompt=consent",
      "https://plenfold.example/api/auth/oauth2/authorize?client_id=app%20one"
      "&redirect_uri=https%3A%2F%2Fnotes.apps.plenfold.example%2Fcb%3Fx%3D1&response_type=code"
      "&scope=openid+email&state=%E2%9C%93&code_challenge=abc&code_challenge_method=S256"
      "&nonce=%00&login_hint=a%40b.example",
      "plenfold://open/notes?path=%2Fx",
      "plenfold:open/notes",
      "plenfold:///open/notes",
      "plenfold://OPEN/notes/../calc?path=%2F#x",
  };
  for (const std::string& s : service) seeds.push_back({s, std::nullopt});
  // Relative references against the shell's own addresses.
  for (const char* rel : {"../x?y#z", "//other.example/p", "?path=%2Fy", "#f", "/abs", "notes/..",
                          "\\\\server\\share", "%2e%2E/up", ""}) {
    seeds.push_back({std::string(rel), "https://notes.apps.plenfold.example/a/b/c?q#f"});
    seeds.push_back({std::string(rel), "plenfold://open/notes/x?path=%2Fx"});
  }
  return seeds;
}

// Pieces inserted by the mutator: URL syntax, escapes, and text that trips host parsing.
const std::vector<std::string> kPieces = {
    ":",
    "/",
    "//",
    "\\",
    "?",
    "#",
    "@",
    ":@",
    "[",
    "]",
    "[::1]",
    "%",
    "%2e",
    "%2E%2e",
    "%41",
    "%zz",
    "%00",
    "%C3%A9",
    "%ff",
    ".",
    "..",
    "/./",
    "/../",
    ";",
    "=",
    "&",
    "+",
    " ",
    "\t",
    "\n",
    "\x01",
    "\x7f",
    "^",
    "`",
    "{",
    "}",
    "|",
    "<",
    ">",
    "\"",
    "'",
    "~",
    "0x",
    "0",
    "255",
    "256",
    "4294967295",
    "1.2.3.4",
    "0x7f.1",
    ":8080",
    ":0",
    ":65536",
    ":443",
    "xn--",
    "C:",
    "c|",
    "file:",
    "http:",
    "https:",
    "ws:",
    "blob:",
    "data:",
    "plenfold:",
    "mailto:",
    "\xc3\xa9",
    "\xc3\x9f",
    "\xe2\x84\x82",
    "\xe3\x80\x82",
    "\xef\xbc\x90",
    "\xe2\x80\x8d",
    "\xf0\x9f\x92\xa9",
    "\xef\xbf\xbd",
    "\xff",
    "\xc3",
    "\xed\xa0\x80",
    "a",
    "Z",
    "9",
};

std::vector<std::string> split_code_points(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 1;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0xc0) n = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
    n = std::min(n, s.size() - i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string mutate(const std::string& input, const std::vector<Case>& seeds, Random& rng) {
  std::vector<std::string> cps = split_code_points(input);
  const int rounds = 1 + static_cast<int>(rng.below(4));
  for (int r = 0; r < rounds; ++r) {
    const std::size_t at = rng.below(cps.size() + 1);
    switch (rng.below(7)) {
      case 0:
      case 1:
        cps.insert(cps.begin() + static_cast<long>(at), rng.pick(kPieces));
        break;
      case 2:
        if (at < cps.size()) cps[at] = rng.pick(kPieces);
        break;
      case 3: {  // delete a run
        const std::size_t len = std::min(cps.size() - std::min(at, cps.size()), 1 + rng.below(4));
        cps.erase(cps.begin() + static_cast<long>(std::min(at, cps.size())),
                  cps.begin() + static_cast<long>(std::min(at, cps.size()) + len));
        break;
      }
      case 4:  // change case
        if (at < cps.size() && cps[at].size() == 1) {
          char& c = cps[at][0];
          c = static_cast<char>((c >= 'a' && c <= 'z')   ? c - 32
                                : (c >= 'A' && c <= 'Z') ? c + 32
                                                         : c);
        }
        break;
      case 5: {  // splice the tail of another input
        const std::vector<std::string> other = split_code_points(rng.pick(seeds).input);
        const std::size_t from = rng.below(other.size() + 1);
        cps.resize(std::min(at, cps.size()));
        cps.insert(cps.end(), other.begin() + static_cast<long>(from), other.end());
        break;
      }
      default:  // duplicate a run
        if (at < cps.size()) {
          const std::size_t len = std::min(cps.size() - at, 1 + rng.below(6));
          std::vector<std::string> run(cps.begin() + static_cast<long>(at),
                                       cps.begin() + static_cast<long>(at + len));
          cps.insert(cps.begin() + static_cast<long>(at), run.begin(), run.end());
        }
        break;
    }
  }
  std::string out;
  for (const std::string& cp : cps) out += cp;
  return out;
}

std::vector<Case> generate_cases() {
  const std::vector<Case> seeds = seed_cases();
  const std::vector<std::string> bases = {"https://notes.apps.plenfold.example/a/b?q#f",
                                          "plenfold://open/notes?path=%2Fx",
                                          "file:///C:/dir/file",
                                          "http://example.org/foo/bar",
                                          "sc://host/dir/",
                                          "sc:opaque"};
  Random rng(kSeed);
  std::vector<Case> cases = seeds;  // every seed unchanged, then mutations
  while (cases.size() < seeds.size() + kGeneratedCases) {
    Case c = rng.pick(seeds);
    c.input = mutate(c.input, seeds, rng);
    if (rng.chance(15)) c.base = rng.pick(bases);
    if (rng.chance(5)) c.base.reset();
    cases.push_back(std::move(c));
  }
  return cases;
}

std::optional<std::string> find_node() {
  if (const char* path = std::getenv("PATH")) {
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      const std::filesystem::path candidate = std::filesystem::path(dir) / "node";
      if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
  }
  if (access("/usr/bin/node", X_OK) == 0) return "/usr/bin/node";
  return std::nullopt;
}

struct Fields {
  bool ok = false;
  std::map<std::string, std::string>
      values;  // href, host, hostname, pathname, search, hash, origin
};

struct Ours {
  Fields fields;
  std::optional<Url> url;
  std::optional<Url> base;
};

Ours ours(const Case& c) {
  Ours o;
  if (c.base) {
    auto parsed = parse_url(*c.base);
    if (!parsed) return o;
    o.base = std::move(*parsed);
  }
  auto url = parse_url(c.input, o.base ? &*o.base : nullptr);
  if (!url) return o;
  o.url = std::move(*url);
  o.fields.ok = true;
  o.fields.values = {{"href", o.url->href()},         {"host", o.url->host_with_port()},
                     {"hostname", o.url->hostname()}, {"pathname", o.url->pathname()},
                     {"search", o.url->search()},     {"hash", o.url->hash()},
                     {"origin", o.url->origin()}};
  return o;
}

Fields from_node(const json& result) {
  Fields f;
  f.ok = result["ok"].get<bool>();
  if (!f.ok) return f;
  for (const char* key : {"href", "host", "hostname", "pathname", "search", "hash", "origin"}) {
    f.values[key] = result[key].get<std::string>();
  }
  return f;
}

// ---------------------------------------------------------------------------------------------
// Where Node 20 (ada 2.9) and the current Standard part: changes to the Standard newer than
// Node 20, and a few faults of its own. Each entry either recognises a
// failure/success disagreement, or rewrites Node's path the way the current Standard writes it;
// a difference is forgiven only if what remains is no difference at all.

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

bool ends_with_ignoring_case(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         starts_with_ignoring_case(s.substr(s.size() - suffix.size()), suffix);
}

// The input as the parser reads it: tabs and newlines gone, C0 controls and spaces trimmed.
std::string cleaned(std::string_view input) {
  std::string out;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!out.empty() && is_c0_or_space(out.back())) out.pop_back();
  const auto first = std::find_if_not(out.begin(), out.end(), is_c0_or_space);
  return std::string(first, out.end());
}

// Node 20 fails ASCII domains with an "xn--" label that is not valid Punycode ("xn--", "xn--a");
// the Standard now takes ASCII domains as they are.
bool node_rejects_ascii_xn_label(const Ours& mine, const Fields& node) {
  if (!mine.fields.ok || node.ok || mine.url->host_type() != HostType::kDomain) return false;
  std::stringstream labels(mine.url->hostname());
  std::string label;
  while (std::getline(labels, label, '.')) {
    if (label.starts_with("xn--")) return true;
  }
  return false;
}

// Node 20 resolves some relative references against a base with an opaque path ("<#x" against
// "about:blank" gives "about:blank/%3C#x"); the Standard allows only a lone fragment there.
bool node_resolves_against_opaque_base(const Case& c, const Ours& mine, const Fields& node) {
  return !mine.fields.ok && node.ok && mine.base && mine.base->has_opaque_path() &&
         !cleaned(c.input).starts_with("#");
}

// Rewrites Node's pathname (and the same characters of its href) with `rewrite`.
bool rewrite_node_path(const Ours& mine, Fields& node,
                       const std::function<std::string(const std::string&)>& rewrite) {
  const Url& url = *mine.url;
  const std::string& href = node.values["href"];
  const std::string& path = node.values["pathname"];
  const std::size_t tail = (url.query() ? url.query()->size() + 1 : 0) +
                           (url.fragment() ? url.fragment()->size() + 1 : 0);
  if (href.size() < path.size() + tail) return false;
  const std::size_t start = href.size() - tail - path.size();
  if (href.compare(start, path.size(), path) != 0) return false;
  const std::string rewritten = rewrite(path);
  if (rewritten == path) return false;
  node.values["href"] = href.substr(0, start) + rewritten + href.substr(start + path.size());
  node.values["pathname"] = rewritten;
  return true;
}

// The Standard added '^' to the path percent-encode set after Node 20's parser was written.
bool node_leaves_caret_in_path(const Case&, const Ours& mine, Fields& node) {
  if (mine.url->has_opaque_path()) return false;
  return rewrite_node_path(mine, node, [](const std::string& path) {
    std::string out;
    for (char c : path) out += c == '^' ? std::string("%5E") : std::string(1, c);
    return out;
  });
}

// The Standard now encodes the last space of an opaque path followed by a query or fragment.
bool node_leaves_space_before_query(const Case&, const Ours& mine, Fields& node) {
  const Url& url = *mine.url;
  if (!url.has_opaque_path() || (!url.query() && !url.fragment())) return false;
  return rewrite_node_path(mine, node, [](const std::string& path) {
    return path.ends_with(' ') ? path.substr(0, path.size() - 1) + "%20" : path;
  });
}

// A final ".." in a non-special URL leaves an empty last segment ("sc://h/a" + ".." is
// "sc://h/"); Node 20 drops it.
bool node_drops_segment_after_double_dot(const Case& c, const Ours& mine, Fields& node) {
  if (mine.url->is_special() || mine.url->has_opaque_path()) return false;
  std::string path_part = cleaned(c.input);
  path_part = path_part.substr(0, path_part.find_first_of("?#"));
  if (!(path_part == ".." || path_part.ends_with("/..") ||
        ends_with_ignoring_case(path_part, "/.%2e") ||
        ends_with_ignoring_case(path_part, "/%2e.") ||
        ends_with_ignoring_case(path_part, "/%2e%2e") || path_part.ends_with("\\.."))) {
    return false;
  }
  if (mine.url->pathname() != node.values["pathname"] + "/") return false;
  return rewrite_node_path(mine, node, [](const std::string& path) { return path + "/"; });
}

struct NodeLag {
  const char* name;
  bool (*rewrite)(const Case&, const Ours&, Fields&);
};

constexpr NodeLag kNodeLags[] = {
    {"'^' left as is in paths", node_leaves_caret_in_path},
    {"space before ?/# left as is in opaque paths", node_leaves_space_before_query},
    {"empty segment after a final '..' dropped", node_drops_segment_after_double_dot},
};

// Why Node's answer differs from ours without fault here, or nullopt.
std::optional<std::string> explain(const Case& c, const Ours& mine, Fields node) {
  if (node_rejects_ascii_xn_label(mine, node)) return "ASCII domain with an xn-- label rejected";
  if (node_resolves_against_opaque_base(c, mine, node)) {
    return "relative reference resolved against an opaque-path base";
  }
  if (!mine.fields.ok || !node.ok) return std::nullopt;
  std::string applied;
  for (const NodeLag& lag : kNodeLags) {
    if (lag.rewrite(c, mine, node)) applied += std::string(applied.empty() ? "" : " + ") + lag.name;
  }
  if (applied.empty() || node.values != mine.fields.values) return std::nullopt;
  return applied;
}

std::string printable(const std::string& s) { return url_testing::printable(s, true); }

std::string describe(const Case& c, const Fields& mine, const Fields& node) {
  std::string out = "input <" + printable(c.input) + ">";
  if (c.base) out += " base <" + printable(*c.base) + ">";
  if (mine.ok != node.ok) {
    out += mine.ok ? " parses here (" + mine.values.at("href") + ") but not in Node"
                   : " fails here but Node gives " + node.values.at("href");
    return out;
  }
  for (const auto& [key, value] : mine.values) {
    if (node.values.at(key) != value) {
      out += "\n  " + key + ": here <" + printable(value) + "> Node <" +
             printable(node.values.at(key)) + ">";
    }
  }
  return out;
}

TEST(UrlDifferential, AgreesWithNode) {
  const std::optional<std::string> node = find_node();
  if (!node)
    GTEST_SKIP() << "node is not installed: the differential test against Node's URL needs it";

  const std::vector<Case> cases = generate_cases();
  json batch = json::array();
  for (const Case& c : cases) {
    // Node receives the string a browser would make of these bytes.
    batch.push_back({to_valid_utf8(c.input), c.base ? json(*c.base) : json(nullptr)});
  }
  const std::filesystem::path dir =
      std::filesystem::path(testing::TempDir()) / ("url_differential_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path cases_file = dir / "cases.json";
  const std::filesystem::path results_file = dir / "results.json";
  std::ofstream(cases_file, std::ios::binary) << batch.dump();
  const std::string command = "'" + *node + "' '" + source_path("tests/url/node_url_oracle.js") +
                              "' '" + cases_file.string() + "' '" + results_file.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream results_in(results_file, std::ios::binary);
  const json results = json::parse(results_in);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(results.size(), cases.size());

  std::map<std::string, int> forgiven;
  int failures = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Ours mine = ours(cases[i]);
    const Fields theirs = from_node(results[i]);
    if (mine.fields.ok == theirs.ok && mine.fields.values == theirs.values) continue;
    if (auto reason = explain(cases[i], mine, theirs)) {
      ++forgiven[*reason];
      continue;
    }
    ++failures;
    ADD_FAILURE() << describe(cases[i], mine.fields, theirs);
  }
  std::printf("compared %zu inputs with %s: %d differences", cases.size(), node->c_str(), failures);
  for (const auto& [reason, count] : forgiven) {
    std::printf("; %d forgiven (Node 20: %s)", count, reason.c_str());
  }
  std::printf("\n");
}

}  // namespace
}  // namespace plenfold
