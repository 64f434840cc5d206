#pragma once
// What the demo service answers: the API origin (catalog, the person's own apps, reminder
// schedules, analytics intake, tokens), the web origin (authorize with a consent page for the
// demo account, tool sessions, the tool page, the pages the launcher opens outside itself)
// and the demo apps' pages on their own subdomains.

#include <httplib.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.hpp"
#include "core/result.hpp"
#include "tools/demo-service/dpop.hpp"
#include "tools/demo-service/hosts.hpp"

namespace plenfold::demo {

// The catalog as served: site/catalog.json with each installable app's icon address on its
// own origin, written compactly with keys in byte order.
Result<std::string> demo_catalog_body(const Hosts& hosts);

// The demo account that every sign-in continues as.
struct DemoAccount {
  std::string id = "demo-person";
  std::string name = "Demo Person";
  std::string email;  // demo@<service host>
};

inline constexpr std::size_t kMaxRequestBodyBytes = 256u << 10;
inline constexpr std::size_t kMaxSchedulesPerApp = 400;
inline constexpr std::string_view kSessionCookie = "__Secure-plenfold.session_token";

class Site {
 public:
  // Fails when the demo catalog would not pass the shell's own catalog checks whole.
  // `more_apps` more apps are served and listed in the catalog after its own, "more-1" to
  // "more-<n>" ("More 1" ...), each with the Notes app's pages (measurements that need many
  // open apps).
  static Result<std::unique_ptr<Site>> make(Hosts hosts, int more_apps = 0);

  void handle(const httplib::Request& req, httplib::Response& res);

  const std::string& catalog_body() const { return catalog_; }
  const std::string& catalog_etag() const { return etag_; }
  const Hosts& hosts() const { return hosts_; }

 private:
  struct Client {
    std::string name;
    std::string redirect_uri;
  };
  struct Code {
    std::string client_id, redirect_uri, challenge;
    std::int64_t expires_s = 0;
  };
  struct Token {
    std::string client_id;
    std::int64_t expires_s = 0;
    std::string jkt;  // the key it is bound to; empty: a bearer token
  };
  struct Session {
    std::string session_id;
    std::int64_t expires_ms = 0;
  };

  explicit Site(Hosts hosts);

  void api(const httplib::Request& req, httplib::Response& res);
  void web(const httplib::Request& req, httplib::Response& res);
  void app(std::string_view slug, const httplib::Request& req, httplib::Response& res);

  void authorize(const httplib::Request& req, httplib::Response& res);
  void token(const httplib::Request& req, httplib::Response& res);
  void tool_session(const httplib::Request& req, httplib::Response& res);
  void schedules(const httplib::Request& req, httplib::Response& res, std::string_view slug);

  // The client id a request's "Authorization: Bearer|DPoP <token>" belongs to, or "". A token
  // bound to a key counts only as "DPoP" with a proof of that key for this request.
  std::string bearer_client(const httplib::Request& req);
  std::string issue_code(const std::string& client_id, const std::string& redirect_uri, const std::string& challenge);
  json issue_tokens(const std::string& client_id, const std::string& jkt);
  void allow_origin(const httplib::Request& req, httplib::Response& res) const;
  std::string render(std::string_view text, const std::map<std::string, std::string>& values) const;
  void page(httplib::Response& res, int status, const std::string& title, const std::string& text) const;
  bool serve_file(const std::string& path, httplib::Response& res,
                  const std::map<std::string, std::string>& values) const;

  Hosts hosts_;
  DemoAccount account_;
  std::string catalog_;
  std::string etag_;
  json me_apps_;
  std::map<std::string, Client> clients_;        // "home" and every app that may sign in
  std::map<std::string, std::string> app_names_;  // every app served, by slug
  std::map<std::string, std::string> app_colours_;
  std::map<std::string, std::string> app_pages_;  // whose pages an app serves, when not its own
  std::unordered_map<std::string_view, std::string_view> files_;

  std::mutex mutex_;  // guards what follows
  std::map<std::string, Code> codes_;
  std::map<std::string, Token> tokens_;
  std::map<std::string, std::string> refresh_;  // refresh token -> client id
  std::map<std::string, std::string> refresh_keys_;  // refresh token -> key thumbprint, when bound
  DpopChecker dpop_;
  std::map<std::string, Session> sessions_;     // cookie value -> session
  std::map<std::string, json> schedules_;       // app slug -> schedule array
  std::map<std::string, std::string> icons_;    // slug -> PNG, drawn on first use
};

}  // namespace plenfold::demo
