// The demo service as its users meet it: the catalog it serves passes the shell's own checks,
// and the program, started on port 0, answers through its proxy with its own CA.

#include <curl/curl.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/catalog_cache.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/presentation.hpp"
#include "core/url.hpp"
#include "tools/demo-service/analytics.hpp"
#include "tools/demo-service/certs.hpp"
#include "tools/demo-service/dpop.hpp"
#include "tools/demo-service/proxy.hpp"
#include "tools/demo-service/site.hpp"

namespace fs = std::filesystem;
using namespace plenfold;
using namespace plenfold::demo;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// mkdtemp replaces the XXXXXX in place, which is why templ passes its writable buffer. The
// returned "state" subdirectory does not exist yet, so the code under test must create it. An
// empty path means mkdtemp failed.
fs::path fresh_dir(const std::string& name) {
  std::string templ = (fs::path(::testing::TempDir()) / (name + "-XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) return {};
  return fs::path(templ) / "state";
}

// Real time in seconds, used where the service checks a proof's time against its own clock.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const fs::path& p) {
  // If stat fails, st stays zeroed and the result is 0, so an expectation of 0600 or 0700 fails
  // rather than passes by chance.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// ---- The catalog -------------------------------------------------------------------------

TEST(DemoCatalog, PassesTheShellsCatalogCheckWhole) {
  const Hosts hosts = configured_hosts();
  auto body = demo_catalog_body(hosts);
  ASSERT_TRUE(body) << body.error();
  // dropped == 0 means every entry survived the shell's check, not only enough of them for the
  // body to pass.
  auto checked = check_catalog_body(*body, hosts.apps_domain);
  ASSERT_TRUE(checked) << checked.error().text();
  EXPECT_EQ(checked->dropped, 0u);

  const json catalog = json::parse(*body);
  std::size_t tools = 0, updates = 0;
  // Every entry must pass the single-entry check and parse as a presentation. Exactly one entry
  // must be web-installable (and a tool), and exactly one must open as an update.
  for (const auto& entry : catalog["entries"]) {
    SCOPED_TRACE(entry.dump());
    EXPECT_TRUE(check_catalog_entry(entry, hosts.apps_domain));
    auto record = parse_presentation(entry);
    ASSERT_TRUE(record.has_value());
    if (record->web_installable) {
      ++tools;
      EXPECT_EQ(record->presentation.kind, AppKind::kTool);
    }
    if (entry.value("opens", "") == "update") ++updates;
  }
  EXPECT_EQ(tools, 1u);
  EXPECT_EQ(updates, 1u);
  // The notes app's tabs and menu survive the presentation rules.
  auto notes = lookup_catalog_entry(*body, "notes");
  ASSERT_TRUE(notes.entry);
  auto record = parse_presentation(*notes.entry);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->presentation.tabs.size(), 2u);
  EXPECT_EQ(record->presentation.menu.size(), 1u);
}

// ---- Certificates ------------------------------------------------------------------------

TEST(DemoCertificates, MadeOnceThenReusedFromTheDirectory) {
  const fs::path dir = fresh_dir("certs");
  const Hosts hosts = configured_hosts();
  const auto names = hosts.certificate_names();
  // A fixed instant keeps the validity arithmetic independent of the machine's clock.
  const std::int64_t now = 1'750'000'000;

  auto first = ensure_certificates(dir, names, "Plenfold", now);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->made_ca);
  EXPECT_TRUE(first->made_server);
  EXPECT_EQ(mode_of(dir), 0700u);
  for (auto file : {kCaKeyFile, kServerKeyFile, kCaCertFile, kServerCertFile}) {
    EXPECT_EQ(mode_of(dir / file), 0600u) << file;
  }
  EXPECT_EQ(read_text(first->ca_file), first->ca_pem);

  // One day later, both certificates are still valid 31 days ahead, so nothing is made and all
  // three PEM texts come back unchanged.
  auto second = ensure_certificates(dir, names, "Plenfold", now + 86400);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->made_ca);
  EXPECT_FALSE(second->made_server);
  EXPECT_EQ(second->ca_pem, first->ca_pem);
  EXPECT_EQ(second->server_pem, first->server_pem);
  EXPECT_EQ(second->server_key_pem, first->server_key_pem);
}

// Each case starts from a fresh directory, makes both pairs at now, alters the directory or the
// inputs, and runs again at now + later_s. It then checks which halves were made anew.
TEST(DemoCertificates, RemakesWhatNoLongerFits) {
  const Hosts hosts = configured_hosts();
  const auto names = hosts.certificate_names();
  const std::int64_t now = 1'750'000'000;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::vector<std::string> names;
    std::int64_t later_s;
    bool new_ca, new_server;
  };
  auto extra = names;
  extra.push_back("extra.plenfold.example");
  const Case cases[] = {
      {"another served name", [](const fs::path&) {}, extra, 0, false, true},
      {"server certificate near its end", [](const fs::path&) {}, names,
       (kServerDays - kRenewBeforeDays + 1) * 86400, false, true},
      {"server key of another pair",
       [](const fs::path& d) { fs::copy_file(d / kCaKeyFile, d / kServerKeyFile, fs::copy_options::overwrite_existing); },
       names, 0, false, true},
      {"authority key unreadable",
       [](const fs::path& d) { std::ofstream(d / kCaKeyFile, std::ios::trunc) << "not a key"; }, names, 0, true, true},
      {"authority missing", [](const fs::path& d) { fs::remove(d / kCaCertFile); }, names, 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = fresh_dir("remake");
    auto first = ensure_certificates(dir, names, "Plenfold", now);
    ASSERT_TRUE(first) << first.error();
    c.change(dir);
    auto again = ensure_certificates(dir, c.names, "Plenfold", now + c.later_s);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->made_ca, c.new_ca);
    EXPECT_EQ(again->made_server, c.new_server);
    // The authority's PEM stays the same exactly when no new authority was made.
    EXPECT_EQ(again->ca_pem == first->ca_pem, !c.new_ca);
    // The file on disk must match the returned server PEM, whether the certificate was reused or
    // rewritten.
    EXPECT_EQ(read_text(dir / kServerCertFile), again->server_pem);
    EXPECT_EQ(mode_of(dir / kServerKeyFile), 0600u);
  }
}

// ---- The proxy's request line ------------------------------------------------------------

TEST(DemoProxy, ReadsConnectTargets) {
  struct Case {
    const char* head;
    bool ok;
    const char* host;
    std::uint16_t port;
  };
  // Host names come back in lower case. The cases show a rejected head for a non-CONNECT method, a
  // missing port, port 0, a port over 65535, a non-digit port, user information before the host
  // and a version other than HTTP.
  const Case cases[] = {
      {"CONNECT api.plenfold.example:443 HTTP/1.1\r\nHost: x\r\n\r\n", true, "api.plenfold.example", 443},
      {"CONNECT Notes.Apps.Plenfold.Example:443 HTTP/1.0\r\n\r\n", true, "notes.apps.plenfold.example", 443},
      {"GET http://plenfold.example/ HTTP/1.1\r\n\r\n", false, "", 0},
      {"CONNECT plenfold.example HTTP/1.1\r\n\r\n", false, "", 0},
      {"CONNECT plenfold.example:0 HTTP/1.1\r\n\r\n", false, "", 0},
      {"CONNECT plenfold.example:65536 HTTP/1.1\r\n\r\n", false, "", 0},
      {"CONNECT plenfold.example:44a HTTP/1.1\r\n\r\n", false, "", 0},
      {"CONNECT user@plenfold.example:443 HTTP/1.1\r\n\r\n", false, "", 0},
      {"CONNECT plenfold.example:443 SPDY/3\r\n\r\n", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    auto t = parse_connect_head(c.head);
    ASSERT_EQ(t.has_value(), c.ok);
    if (t) {
      EXPECT_EQ(t->host, c.host);
      EXPECT_EQ(t->port, c.port);
    }
  }
}

// ---- The program -------------------------------------------------------------------------

struct Running {
  // pid -1 and proxy_port 0 mark a program that did not start or printed no usable ready line.
  // SetUp checks the port.
  pid_t pid = -1;
  std::uint16_t proxy_port = 0;
  std::string ca;
};

// Starts the program on port 0 and reads its ready line.
Running start_program(const fs::path& dir) {
  // The child's standard output goes into a pipe. The child closes both original ends after dup2,
  // and the parent closes the write end. If the child dies before printing, read then sees end of
  // file instead of waiting forever.
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const std::string d = dir.string();
    ::execl(PLENFOLD_DEMO_SERVICE_EXE, "demo-service", "--dir", d.c_str(), "--port", "0", "--print-ready",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  // Reading one byte at a time stops exactly at the newline, so nothing after the ready line is
  // consumed.
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  Running r;
  r.pid = pid;
  // The ready line must be a JSON object with proxy_port and ca. Anything else leaves proxy_port
  // at 0.
  const json ready = json::parse(line, nullptr, false);
  if (ready.is_object() && ready.contains("proxy_port") && ready.contains("ca")) {
    r.proxy_port = ready["proxy_port"].get<std::uint16_t>();
    r.ca = ready["ca"].get<std::string>();
  }
  return r;
}

int stop_program(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program killed by a signal gives -1, so an expectation of 0 also requires a normal exit
  // after SIGTERM.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  // When a header repeats, the last value overwrites the earlier ones.
  std::map<std::string, std::string> headers;  // names in lower case; the last value
  std::string body;
};

struct Call {
  std::string url;
  std::vector<std::string> headers = {};
  std::string method = "GET";
  std::optional<std::string> body = std::nullopt;
};

// Returning size * n tells curl that every byte was taken. Any other count would abort the
// transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The status line and the blank line that ends the headers have no colon and are skipped. Values
// lose their leading spaces and their trailing CR/LF.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* out) {
  std::string line(data, size * n);
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * n;
}

// Every request goes through the service's proxy as a CONNECT tunnel, and TLS to the URL's host is
// checked against the service's own CA file. The host name travels in the CONNECT line, so the
// demo host names need no local name resolution.
Answer fetch(const Running& service, const Call& call) {
  Answer a;
  CURL* curl = curl_easy_init();
  const std::string proxy = "http://127.0.0.1:" + std::to_string(service.proxy_port);
  curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
  curl_easy_setopt(curl, CURLOPT_CAINFO, service.ca.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  // Without signals, curl's 20-second timeout cannot interrupt the rest of the process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  if (call.body) {
    // CURLOPT_POSTFIELDS does not copy the body. It must stay alive until curl_easy_perform
    // returns, which holds because call is borrowed for the whole function.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body->size()));
  }
  curl_slist* list = nullptr;
  for (const auto& h : call.headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &a.headers);
  a.code = curl_easy_perform(curl);
  // The status stays 0 when no response arrived, for example when the tunnel was refused.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return a;
}

class DemoProgram : public ::testing::Test {
 protected:
  // One program serves the whole suite, so state such as the event count carries from test to
  // test. Tests that depend on such state compare against a snapshot taken first.
  static void SetUpTestSuite() {
    dir_ = fresh_dir("program");
    service_ = start_program(dir_);
  }
  static void TearDownTestSuite() {
    if (service_.pid > 0) {
      EXPECT_EQ(stop_program(service_.pid), 0);
    }
  }
  // Each test stops at once when the suite's program failed to start, instead of failing on every
  // request.
  void SetUp() override { ASSERT_NE(service_.proxy_port, 0) << "the program printed no ready line"; }

  static Answer get(const std::string& url, std::vector<std::string> headers = {}) {
    return fetch(service_, Call{url, std::move(headers)});
  }

  static inline fs::path dir_;
  static inline Running service_;
  const Hosts hosts_ = configured_hosts();
};

TEST_F(DemoProgram, ReadyLineNamesTheAuthorityInItsDirectory) {
  EXPECT_EQ(fs::path(service_.ca), dir_ / kCaCertFile);
  EXPECT_THAT(read_text(service_.ca), HasSubstr("BEGIN CERTIFICATE"));
}

// The catalog's first answer gives the tag. The cases then show that a matching If-None-Match gets
// an empty 304 carrying the same tag, whether the tag is exact, weak, in a list or "*". A
// different tag or the same text unquoted gets the full body.
TEST_F(DemoProgram, CatalogCarriesItsTagAndAnswers304ToIt) {
  const std::string url = hosts_.api_origin() + "/v1/catalog";
  Answer first = get(url);
  ASSERT_EQ(first.code, CURLE_OK) << curl_easy_strerror(first.code);
  ASSERT_EQ(first.status, 200);
  const std::string etag = first.headers["etag"];
  EXPECT_TRUE(check_etag(etag)) << etag;
  EXPECT_EQ(parse_cache_control(first.headers["cache-control"]), (CacheLifetimes{300, 86400}));
  EXPECT_TRUE(check_catalog_body(first.body, hosts_.apps_domain));

  struct Case {
    std::string if_none_match;
    long status;
  };
  const Case cases[] = {
      {etag, 304},
      {"W/" + etag, 304},
      {"\"other\", " + etag, 304},
      {"*", 304},
      {"\"other\"", 200},
      {etag.substr(1, etag.size() - 2), 200},  // the same text unquoted is another tag
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.if_none_match);
    Answer a = get(url, {"If-None-Match: " + c.if_none_match});
    ASSERT_EQ(a.code, CURLE_OK);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.headers["etag"], etag);
    EXPECT_EQ(a.body.empty(), c.status == 304);
  }
}

// Each app is served on its own origin, chosen by host name. Paths outside an app, unknown apps
// and tools asked for on an app origin get 404.
TEST_F(DemoProgram, ServesAppPagesOnTheirOwnOrigins) {
  Answer notes = get(hosts_.app_origin("notes") + "/");
  ASSERT_EQ(notes.code, CURLE_OK) << curl_easy_strerror(notes.code);
  EXPECT_EQ(notes.status, 200);
  EXPECT_THAT(notes.headers["content-type"], HasSubstr("text/html"));
  EXPECT_THAT(notes.body, HasSubstr("<title>Notes</title>"));

  // Pages are filled in with the configured host names.
  Answer config = get(hosts_.app_origin("timer") + "/config.js");
  EXPECT_EQ(config.status, 200);
  EXPECT_THAT(config.body, HasSubstr("'" + hosts_.api_origin() + "'"));
  EXPECT_THAT(config.body, Not(HasSubstr("{{")));

  Answer icon = get(hosts_.app_origin("notes") + "/icon-192.png");
  EXPECT_EQ(icon.status, 200);
  // The bytes checked are the PNG file signature, and the size bound keeps the icon small.
  EXPECT_TRUE(icon.body.starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_LE(icon.body.size(), 358400u);
  // One app serves its icon only where its manifest says.
  EXPECT_EQ(get(hosts_.app_origin("star-chart") + "/icon-192.png").status, 404);
  const json manifest = json::parse(get(hosts_.app_origin("star-chart") + "/manifest.webmanifest").body);
  EXPECT_EQ(manifest["icons"][0]["src"], "/icons/192.png");
  EXPECT_EQ(get(hosts_.app_origin("star-chart") + "/icons/192.png").status, 200);

  Answer csv = get(hosts_.app_origin("exporter") + "/export.csv");
  EXPECT_THAT(csv.headers["content-disposition"], HasSubstr("attachment"));
  Answer report = get(hosts_.app_origin("exporter") + "/report");
  EXPECT_EQ(report.status, 200);
  EXPECT_THAT(report.headers["content-disposition"], HasSubstr("filename*=UTF-8''..%2F..%2Fweek%E2%80%AEvsc.exe"));

  EXPECT_EQ(get(hosts_.app_origin("no-such-app") + "/").status, 404);
  EXPECT_EQ(get(hosts_.app_origin("notes") + "/../catalog.json").status, 404);
  EXPECT_EQ(get(hosts_.app_origin("unit-converter") + "/").status, 404);  // a tool is a web page
  EXPECT_EQ(get(hosts_.web_origin() + "/unit-converter").status, 200);
  EXPECT_EQ(get(hosts_.web_origin() + "/pricing").status, 200);
}

// A host the service does not serve, a served host on another port and the bare apps domain all
// fail at the tunnel. A plain request sent to the proxy without a tunnel gets 405.
TEST_F(DemoProgram, ProxyTunnelsOnlyTheServedHostsOnPort443) {
  for (const std::string& url : std::vector<std::string>{"https://example.org/", "https://" + hosts_.api + ":8443/v1/catalog",
                                                          "https://" + hosts_.apps_domain + "/"}) {
    SCOPED_TRACE(url);
    Answer a = get(url);
    EXPECT_NE(a.code, CURLE_OK);
  }
  // A plain proxy request is refused.
  CURL* curl = curl_easy_init();
  std::string body;
  const std::string proxy = "http://127.0.0.1:" + std::to_string(service_.proxy_port);
  curl_easy_setopt(curl, CURLOPT_URL, ("http://" + hosts_.api + "/v1/catalog").c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  // Without CURLOPT_HTTPPROXYTUNNEL, curl sends an http URL to the proxy as an ordinary request
  // with the absolute URL, not as a CONNECT.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  EXPECT_EQ(status, 405);
}

TEST_F(DemoProgram, SignInFromConsentPageToTheOwnApps) {
  const std::string verifier = "a-verifier-of-forty-three-characters-or-more-0123";
  // Builds the S256 challenge by hand: SHA-256 of the verifier in base64 with the '=' padding
  // removed, '+' changed to '-' and '/' changed to '_'.
  std::string challenge = base64_encode(sha256_raw(verifier));
  while (challenge.back() == '=') challenge.pop_back();
  for (char& c : challenge) c = c == '+' ? '-' : c == '/' ? '_' : c;
  const std::string redirect = hosts_.app_origin("timer") + "/auth/callback";
  const std::vector<FormField> request{{"response_type", "code"}, {"client_id", "timer"},
                                       {"redirect_uri", redirect}, {"scope", "reminders"},
                                       {"state", "st-1"},           {"code_challenge", challenge},
                                       {"code_challenge_method", "S256"}};
  const std::string authorize = hosts_.web_origin() + "/api/auth/oauth2/authorize";

  Answer consent = get(authorize + "?" + form_urlencoded_serialize(request));
  ASSERT_EQ(consent.code, CURLE_OK) << curl_easy_strerror(consent.code);
  EXPECT_EQ(consent.status, 200);
  EXPECT_THAT(consent.body, HasSubstr("Sign in to Timer"));
  EXPECT_THAT(consent.body, HasSubstr("Demo Person"));

  // A redirect address that is not the app's own is never answered with a redirect.
  auto foreign = request;
  // Index 2 is redirect_uri in the request built above.
  foreign[2].value = "https://evil.example/cb";
  Answer refused = get(authorize + "?" + form_urlencoded_serialize(foreign));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.headers.count("location"), 0u);

  auto allow = request;
  allow.push_back({"decision", "allow"});
  Answer allowed = fetch(service_, Call{authorize, {}, "POST", form_urlencoded_serialize(allow)});
  ASSERT_EQ(allowed.status, 302);
  auto back = parse_url(allowed.headers["location"]);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->origin(), hosts_.app_origin("timer"));
  std::map<std::string, std::string> q;
  // search() starts with '?', which substr(1) drops before the fields are parsed.
  for (auto& f : form_urlencoded_parse(back->search().substr(1))) q[f.name] = f.value;
  EXPECT_EQ(q["state"], "st-1");
  ASSERT_FALSE(q["code"].empty());

  const std::string token_url = hosts_.api_origin() + "/oauth2/token";
  auto exchange = [&](const std::string& v) {
    const std::vector<FormField> form{{"grant_type", "authorization_code"}, {"code", q["code"]},
                                      {"redirect_uri", redirect}, {"client_id", "timer"},
                                      {"code_verifier", v}};
    return fetch(service_, Call{token_url, {"Content-Type: application/x-www-form-urlencoded"}, "POST",
                                form_urlencoded_serialize(form)});
  };
  // The wrong verifier spends the code.
  EXPECT_EQ(exchange(verifier + "x").status, 400);
  // The correct verifier also gets 400 because the failed exchange above already spent the code.
  // The order of the two calls matters.
  EXPECT_EQ(exchange(verifier).status, 400);
}

TEST_F(DemoProgram, LauncherTokenGetsCodesAndReadsTheOwnApps) {
  // The launcher's own sign-in: consent, then the code for "home" exchanged for a token.
  const std::string verifier = "launcher-verifier-0123456789-0123456789-abcdef";
  std::string challenge = base64_encode(sha256_raw(verifier));
  while (challenge.back() == '=') challenge.pop_back();
  for (char& c : challenge) c = c == '+' ? '-' : c == '/' ? '_' : c;
  auto request = [&](const std::string& client, const std::string& redirect) {
    return std::vector<FormField>{{"response_type", "code"}, {"client_id", client},
                                  {"redirect_uri", redirect}, {"scope", "all"},
                                  {"state", "s"},            {"code_challenge", challenge},
                                  {"code_challenge_method", "S256"}};
  };
  const std::string authorize = hosts_.web_origin() + "/api/auth/oauth2/authorize";
  auto form = request("home", "plenfold://auth/callback");
  form.push_back({"decision", "allow"});
  Answer allowed = fetch(service_, Call{authorize, {}, "POST", form_urlencoded_serialize(form)});
  ASSERT_EQ(allowed.status, 302);
  const std::string location = allowed.headers["location"];
  ASSERT_TRUE(location.starts_with("plenfold://auth/callback?")) << location;
  std::string code;
  for (auto& f : form_urlencoded_parse(location.substr(location.find('?') + 1))) {
    if (f.name == "code") code = f.value;
  }
  const std::vector<FormField> exchange{{"grant_type", "authorization_code"}, {"code", code},
                                        {"redirect_uri", "plenfold://auth/callback"},
                                        {"client_id", "home"}, {"code_verifier", verifier}};
  auto key = DpopKey::make();
  ASSERT_TRUE(key);
  int n = 0;
  // Each proof gets a new jti ("own-apps-1", "own-apps-2", ...) because the service refuses a
  // proof it has already seen.
  auto proof = [&](const std::string& method, const std::string& url, const std::string& token) {
    return "DPoP: " + key->proof(method, url, token, now_seconds(), "own-apps-" + std::to_string(++n));
  };
  const std::string token_url = hosts_.api_origin() + "/oauth2/token";
  Answer tokens = fetch(service_, Call{token_url, {proof("POST", token_url, "")}, "POST",
                                       form_urlencoded_serialize(exchange)});
  ASSERT_EQ(tokens.status, 200) << tokens.body;
  EXPECT_EQ(json::parse(tokens.body)["token_type"], "DPoP");
  const std::string token = json::parse(tokens.body)["access_token"];

  const std::string apps_url = hosts_.api_origin() + "/v1/me/apps";
  EXPECT_EQ(get(apps_url).status, 401);
  Answer apps = get(apps_url, {"Authorization: DPoP " + token, proof("GET", apps_url, token)});
  ASSERT_EQ(apps.status, 200);
  EXPECT_EQ(json::parse(apps.body)["apps"][0]["id"], "u-k7m2p9qr-x4t8v2w6n3zc");

  // With the launcher's token an app's authorize request is answered with a code at once.
  auto for_app = request("notes", hosts_.app_origin("notes") + "/auth/callback");
  // Carrying the launcher's token, an app's authorize request skips the consent page and redirects
  // straight to the app's callback with a code.
  Answer direct = get(authorize + "?" + form_urlencoded_serialize(for_app),
                      {"Authorization: DPoP " + token, proof("GET", authorize, token)});
  EXPECT_EQ(direct.status, 302);
  EXPECT_TRUE(direct.headers["location"].starts_with(hosts_.app_origin("notes") + "/auth/callback?code="));

  // Tool sessions: a cookie the tool page recognises.
  const std::string session_url = hosts_.web_origin() + "/api/shell/tool-session";
  // A proof that is not a signed token is refused even with a valid access token.
  Answer refused = fetch(service_, Call{session_url, {"Authorization: DPoP " + token, "DPoP: a.b.c"}, "POST", "{}"});
  EXPECT_EQ(refused.status, 401);
  Answer session = fetch(service_, Call{session_url,
                                        {"Authorization: DPoP " + token, proof("POST", session_url, token),
                                         "Content-Type: application/json"},
                                        "POST",
                                        "{}"});
  ASSERT_EQ(session.status, 200) << session.body;
  const json s = json::parse(session.body);
  EXPECT_EQ(s["name"], std::string(kSessionCookie));
  Answer tool = get(hosts_.web_origin() + "/unit-converter",
                    {"Cookie: " + std::string(kSessionCookie) + "=" + s["value"].get<std::string>()});
  EXPECT_THAT(tool.body, HasSubstr("Signed in as Demo Person"));

  // Schedules put by the launcher's token are listed for the launcher.
  const std::string timer_url = hosts_.api_origin() + "/v1/me/shell-schedules/timer";
  Answer put = fetch(service_, Call{timer_url,
                                    {"Authorization: DPoP " + token, proof("PUT", timer_url, token),
                                     "Content-Type: application/json"},
                                    "PUT",
                                    R"({"schedules":[{"id":"a"}]})"});
  EXPECT_EQ(put.status, 204);
  const std::string list_url = hosts_.api_origin() + "/v1/me/shell-schedules";
  Answer listed = get(list_url, {"Authorization: DPoP " + token, proof("GET", list_url, token)});
  EXPECT_EQ(json::parse(listed.body), json::parse(R"([{"app":"timer","schedules":[{"id":"a"}]}])"));
}

// The launcher's sign-in from the consent page to its tokens, bound to `key`.
struct LauncherTokens {
  std::string access, refresh;
};

// Runs consent and exchange for the launcher client "home". With a null key no DPoP header is
// sent. The exchange's status goes to status when it is given, and any status but 200 returns
// empty tokens.
LauncherTokens launcher_tokens(const Running& service, const Hosts& hosts, const DpopKey* key, const std::string& jti,
                               long* status = nullptr) {
  const std::string verifier = "launcher-verifier-0123456789-0123456789-bound";
  std::string challenge = base64url_encode(sha256_raw(verifier));
  const std::vector<FormField> form{{"response_type", "code"}, {"client_id", "home"},
                                    {"redirect_uri", "plenfold://auth/callback"}, {"scope", "all"},
                                    {"state", "s"}, {"code_challenge", challenge},
                                    {"code_challenge_method", "S256"}, {"decision", "allow"}};
  Answer allowed = fetch(service, Call{hosts.web_origin() + "/api/auth/oauth2/authorize", {}, "POST",
                                       form_urlencoded_serialize(form)});
  std::string code;
  const std::string location = allowed.headers["location"];
  for (auto& f : form_urlencoded_parse(location.substr(location.find('?') + 1))) {
    if (f.name == "code") code = f.value;
  }
  const std::string token_url = hosts.api_origin() + "/oauth2/token";
  std::vector<std::string> headers;
  if (key) headers.push_back("DPoP: " + key->proof("POST", token_url, "", now_seconds(), jti));
  const std::vector<FormField> exchange{{"grant_type", "authorization_code"}, {"code", code},
                                        {"redirect_uri", "plenfold://auth/callback"},
                                        {"client_id", "home"}, {"code_verifier", verifier}};
  Answer tokens = fetch(service, Call{token_url, headers, "POST", form_urlencoded_serialize(exchange)});
  if (status) *status = tokens.status;
  if (tokens.status != 200) return {};
  const json t = json::parse(tokens.body);
  return {t["access_token"], t["refresh_token"]};
}

TEST_F(DemoProgram, LauncherTokensGoOnlyWithAFreshProofOfTheirKey) {
  long status = 0;
  launcher_tokens(service_, hosts_, nullptr, "", &status);
  EXPECT_EQ(status, 400) << "the launcher's tokens are always bound to a key";

  auto key = DpopKey::make();
  auto other = DpopKey::make();
  ASSERT_TRUE(key && other);
  const LauncherTokens t = launcher_tokens(service_, hosts_, key.get(), "bind-1");
  ASSERT_FALSE(t.access.empty());
  const std::string me = hosts_.api_origin() + "/v1/me";
  const std::int64_t now = now_seconds();
  struct Case {
    std::string what;
    std::vector<std::string> headers;
    long status;
  };
  const std::string auth = "Authorization: DPoP " + t.access;
  // This proof is built once and used in two cases: the first use is accepted and the second is
  // refused as a replay. The cases therefore run in array order.
  const std::string replayed = "DPoP: " + key->proof("GET", me, t.access, now, "me-once");
  // Apart from the replay pair, each case changes one thing about a valid proof: its key, method,
  // address, token, token hash, time (600 seconds either side), signature, or how the token is
  // presented.
  const Case cases[] = {
      {"a fresh proof of its key", {auth, "DPoP: " + key->proof("GET", me, t.access, now, "me-1")}, 200},
      {"a proof used once", {auth, replayed}, 200},
      {"the same proof again", {auth, replayed}, 401},
      {"no proof", {auth}, 401},
      {"as a bearer token", {"Authorization: Bearer " + t.access, "DPoP: " + key->proof("GET", me, t.access, now, "me-2")}, 401},
      {"a proof of another key", {auth, "DPoP: " + other->proof("GET", me, t.access, now, "me-3")}, 401},
      {"a proof for another method", {auth, "DPoP: " + key->proof("POST", me, t.access, now, "me-4")}, 401},
      {"a proof for another address", {auth, "DPoP: " + key->proof("GET", me + "/apps", t.access, now, "me-5")}, 401},
      {"a proof for another token", {auth, "DPoP: " + key->proof("GET", me, "another-token", now, "me-6")}, 401},
      {"a proof without the token's hash", {auth, "DPoP: " + key->proof("GET", me, "", now, "me-7")}, 401},
      {"a stale proof", {auth, "DPoP: " + key->proof("GET", me, t.access, now - 600, "me-8")}, 401},
      {"a proof from the future", {auth, "DPoP: " + key->proof("GET", me, t.access, now + 600, "me-9")}, 401},
      {"a proof with its signature broken", {auth, "DPoP: " + key->proof("GET", me, t.access, now, "me-10") + "A"}, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(get(me, c.headers).status, c.status);
  }

  // The refresh token is bound too: another key cannot renew it; its own key can, once.
  const std::string token_url = hosts_.api_origin() + "/oauth2/token";
  const std::vector<FormField> refresh{{"grant_type", "refresh_token"}, {"refresh_token", t.refresh}, {"client_id", "home"}};
  const std::string body = form_urlencoded_serialize(refresh);
  // A refresh with another key's proof or without a proof gets 400. The right key succeeds once,
  // and the same refresh token then fails.
  EXPECT_EQ(fetch(service_, Call{token_url, {"DPoP: " + other->proof("POST", token_url, "", now, "r-1")}, "POST", body}).status, 400);
  EXPECT_EQ(fetch(service_, Call{token_url, {}, "POST", body}).status, 400);
  EXPECT_EQ(fetch(service_, Call{token_url, {"DPoP: " + key->proof("POST", token_url, "", now, "r-2")}, "POST", body}).status, 200);
  EXPECT_EQ(fetch(service_, Call{token_url, {"DPoP: " + key->proof("POST", token_url, "", now, "r-3")}, "POST", body}).status, 400);
}

TEST_F(DemoProgram, AnalyticsIntakeKeepsWhatItReceived) {
  const std::string url = hosts_.api_origin() + "/v1/events";
  // The count is taken first because the service is shared with the other tests in the suite.
  const json before = json::parse(get(url).body);
  const json first{{"type", "usage"}, {"id", "00000000000000a1"}, {"app", "notes"}, {"seconds", 61}, {"visits", 1}};
  const json second{{"type", "crash"}, {"id", "00000000000000b2"}, {"kind", "panic"}};
  struct Case {
    std::string body;
    long status;
  };
  const Case cases[] = {
      {first.dump(), 202},
      {"[1,2]", 400},
      {"not json", 400},
      {"{\"pad\":\"" + std::string(kMaxEventBytes, 'x') + "\"}", 413},
      {second.dump(), 202},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    EXPECT_EQ(fetch(service_, Call{url, {"Content-Type: application/json"}, "POST", c.body}).status, c.status);
  }
  const json after = json::parse(get(url).body);
  // Only the two 202 answers count, so the rejected bodies are neither counted nor kept. The last
  // two events are the accepted ones, in the order sent.
  EXPECT_EQ(after["received"].get<std::size_t>(), before["received"].get<std::size_t>() + 2);
  const auto& events = after["events"];
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], first);
  EXPECT_EQ(events[events.size() - 1], second);
}

TEST_F(DemoProgram, SecondStartOnTheSameDirectoryKeepsTheAuthority) {
  const std::string before = read_text(dir_ / kCaCertFile);
  const std::string server_before = read_text(dir_ / kServerCertFile);
  // A second program on the same directory runs next to the suite's program. Port 0 gives it its
  // own port, and both certificate files stay byte for byte as they were.
  Running second = start_program(dir_);
  ASSERT_NE(second.proxy_port, 0);
  EXPECT_NE(second.proxy_port, service_.proxy_port);
  EXPECT_EQ(read_text(dir_ / kCaCertFile), before);
  EXPECT_EQ(read_text(dir_ / kServerCertFile), server_before);
  Answer a = fetch(second, Call{hosts_.api_origin() + "/v1/catalog"});
  EXPECT_EQ(a.code, CURLE_OK) << curl_easy_strerror(a.code);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(stop_program(second.pid), 0);
}

}  // namespace
