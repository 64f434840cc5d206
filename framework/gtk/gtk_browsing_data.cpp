// Cookies and the shared browsing data of the GTK backend's web context.
#include "gobject_ref.hpp"
#include "gtk_web_common.hpp"
#include "plenfold/framework/addresses.hpp"

namespace plenfold::fw::gtk {

namespace {

// Copies a libsoup cookie into the framework's Cookie field by field, reading each string through
// text_of. When the same-site policy is none of the three listed values, same_site keeps whatever
// the Cookie default is.
Cookie cookie_of(SoupCookie* c) {
  Cookie out;
  out.name = text_of(soup_cookie_get_name(c));
  out.value = text_of(soup_cookie_get_value(c));
  out.domain = text_of(soup_cookie_get_domain(c));
  out.path = text_of(soup_cookie_get_path(c));
  out.secure = soup_cookie_get_secure(c);
  out.http_only = soup_cookie_get_http_only(c);
  switch (soup_cookie_get_same_site_policy(c)) {
    case SOUP_SAME_SITE_POLICY_NONE: out.same_site = SameSite::kNone; break;
    case SOUP_SAME_SITE_POLICY_LAX: out.same_site = SameSite::kLax; break;
    case SOUP_SAME_SITE_POLICY_STRICT: out.same_site = SameSite::kStrict; break;
  }
  // A null expiry means a session cookie, so expires_unix_s stays empty; otherwise the date
  // becomes seconds since the Unix epoch.
  if (GDateTime* e = soup_cookie_get_expires(c)) out.expires_unix_s = g_date_time_to_unix(e);
  return out;
}

// The inverse of the switch in cookie_of. An enum value outside the three cases falls through to
// Lax.
SoupSameSitePolicy soup_same_site(SameSite s) {
  switch (s) {
    case SameSite::kNone: return SOUP_SAME_SITE_POLICY_NONE;
    case SameSite::kLax: return SOUP_SAME_SITE_POLICY_LAX;
    case SameSite::kStrict: return SOUP_SAME_SITE_POLICY_STRICT;
  }
  return SOUP_SAME_SITE_POLICY_LAX;
}

// Builds a new SoupCookie that the caller frees with soup_cookie_free. The -1 max-age makes it a
// session cookie unless an expiry is set below. An expiry that GLib cannot represent yields a null
// GDateTime and is skipped here, leaving a session cookie; add_cookie refuses such a value before
// it gets this far.
SoupCookie* soup_cookie_of(const Cookie& cookie) {
  SoupCookie* c = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                  cookie.path.c_str(), -1);
  soup_cookie_set_secure(c, cookie.secure);
  soup_cookie_set_http_only(c, cookie.http_only);
  soup_cookie_set_same_site_policy(c, soup_same_site(cookie.same_site));
  if (cookie.expires_unix_s) {
    GDateTime* t = g_date_time_new_from_unix_utc(*cookie.expires_unix_s);
    if (t) {
      soup_cookie_set_expires(c, t);
      g_date_time_unref(t);
    }
  }
  return c;
}

// Frees the list together with every SoupCookie in it. The cast adapts soup_cookie_free to the
// GDestroyNotify signature.
void free_cookies(GList* list) { g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free)); }

// The deletions of one delete_cookies call: `done` runs when the last one has answered.
struct Deletions {
  // Called exactly once, when pending reaches zero.
  std::function<void(Status)> done;
  // Outstanding answers, plus one held by the listing pass that starts the deletions.
  int pending = 0;
  // Keeps only the first failure text; later failures do not replace it.
  std::optional<std::string> error;
  // Example: two matching cookies set pending to 3. The two delete answers bring it to 1, and the
  // listing pass's own call brings it to 0, so done runs once, failing if either deletion failed.
  void one_done() {
    if (--pending > 0) return;
    if (done) done(error ? Status(fail(*error)) : Status{});
  }
};

}  // namespace

// Null when the data manager is unavailable; each caller below reports that as a failure.
WebKitCookieManager* GtkBackend::cookie_manager() {
  WebKitWebsiteDataManager* m = data_manager();
  return m ? webkit_website_data_manager_get_cookie_manager(m) : nullptr;
}

// Runs on the main thread and answers through done asynchronously. The expiry is checked first,
// then the cookie is built and handed to the manager.
void GtkBackend::add_cookie(const Cookie& cookie, std::function<void(Status)> done) {
  post_to_main([this, cookie, done = std::move(done)]() mutable {
    WebKitCookieManager* cm = cookie_manager();
    if (!cm) {
      // When a toolkit start error was recorded, that error is reported instead of the generic
      // text; the other methods follow the same rule.
      if (done) done(fail(toolkit_error_.empty() ? "no web context" : toolkit_error_));
      return;
    }
    if (cookie.expires_unix_s) {
      // A date the toolkit cannot hold would store a session cookie instead: refuse it.
      GDateTime* t = g_date_time_new_from_unix_utc(*cookie.expires_unix_s);
      if (!t) {
        if (done) done(fail("the cookie's expiry is not a date"));
        return;
      }
      g_date_time_unref(t);
    }
    SoupCookie* c = soup_cookie_of(cookie);
    webkit_cookie_manager_add_cookie(cm, c, nullptr, async_done,
                                     async_data([done = std::move(done)](GObject* src, GAsyncResult* res) {
                                       GError* err = nullptr;
                                       const bool ok = webkit_cookie_manager_add_cookie_finish(
                                           WEBKIT_COOKIE_MANAGER(src), res, &err);
                                       const std::string text = ok ? "" : error_text(err, "the cookie was not stored");
                                       if (done) done(ok ? Status{} : Status(fail(text)));
                                     }));
    // The local cookie is freed as soon as the add has started; the completion callback does not
    // use it.
    soup_cookie_free(c);
  });
}

// Answers the cookies the manager holds for url, in the order the manager returns them.
void GtkBackend::list_cookies(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) {
  post_to_main([this, url, done = std::move(done)]() mutable {
    WebKitCookieManager* cm = cookie_manager();
    if (!cm) {
      if (done) done(fail(toolkit_error_.empty() ? "no web context" : toolkit_error_));
      return;
    }
    webkit_cookie_manager_get_cookies(
        cm, url.c_str(), nullptr, async_done, async_data([done = std::move(done)](GObject* src, GAsyncResult* res) {
          GError* err = nullptr;
          GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(src), res, &err);
          // The error is tested instead of the list, because an empty cookie list is also a null
          // GList and must answer an empty vector rather than a failure.
          if (err) {
            const std::string text = error_text(err, "the cookies could not be read");
            if (done) done(fail(text));
            return;
          }
          std::vector<Cookie> out;
          for (GList* l = list; l; l = l->next) out.push_back(cookie_of(static_cast<SoupCookie*>(l->data)));
          free_cookies(list);
          if (done) done(std::move(out));
        }));
  });
}

// Reduces origin to its host, lists every stored cookie, and deletes each one whose domain
// cookie_domain_matches that host. Deletions run concurrently. done runs once after all of them
// have answered, failing with the first error if any deletion failed.
void GtkBackend::delete_cookies(const std::string& origin, std::function<void(Status)> done) {
  post_to_main([this, host = host_of(origin), done = std::move(done)]() mutable {
    WebKitCookieManager* cm = cookie_manager();
    if (!cm) {
      if (done) done(fail(toolkit_error_.empty() ? "no web context" : toolkit_error_));
      return;
    }
    // Every cookie the origin's host would be sent, whatever its path.
    webkit_cookie_manager_get_all_cookies(
        cm, nullptr, async_done,
        async_data([host, done = std::move(done)](GObject* src, GAsyncResult* res) {
          auto* cm = WEBKIT_COOKIE_MANAGER(src);
          GError* err = nullptr;
          GList* list = webkit_cookie_manager_get_all_cookies_finish(cm, res, &err);
          if (err) {
            const std::string text = error_text(err, "the cookies could not be read");
            if (done) done(fail(text));
            return;
          }
          // Shared by every deletion callback, so it lives until the last one has answered.
          auto state = std::make_shared<Deletions>();
          state->done = done;
          std::vector<SoupCookie*> doomed;
          for (GList* l = list; l; l = l->next) {
            auto* c = static_cast<SoupCookie*>(l->data);
            if (cookie_domain_matches(text_of(soup_cookie_get_domain(c)), host)) doomed.push_back(c);
          }
          // The extra count also covers the case where nothing matches: pending is then 1, and the
          // call after the loop brings it to 0, so done still runs with success.
          state->pending = static_cast<int>(doomed.size()) + 1;  // one for this pass
          for (SoupCookie* c : doomed) {
            webkit_cookie_manager_delete_cookie(
                cm, c, nullptr, async_done, async_data([state](GObject* src2, GAsyncResult* res2) {
                  GError* e2 = nullptr;
                  if (!webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(src2), res2, &e2)) {
                    const std::string text = error_text(e2, "a cookie was not deleted");
                    if (!state->error) state->error = text;
                  }
                  state->one_done();
                }));
          }
          free_cookies(list);
          state->one_done();
        }));
  });
}

// Deletes one cookie and answers with success or the manager's error text.
void GtkBackend::delete_cookie(const Cookie& cookie, std::function<void(Status)> done) {
  post_to_main([this, cookie, done = std::move(done)]() mutable {
    WebKitCookieManager* cm = cookie_manager();
    if (!cm) {
      if (done) done(fail(toolkit_error_.empty() ? "no web context" : toolkit_error_));
      return;
    }
    // The manager deletes the stored cookie with the same name, domain and path.
    SoupCookie* c = soup_cookie_of(cookie);
    webkit_cookie_manager_delete_cookie(cm, c, nullptr, async_done,
                                        async_data([done = std::move(done)](GObject* src, GAsyncResult* res) {
                                          GError* err = nullptr;
                                          const bool ok = webkit_cookie_manager_delete_cookie_finish(
                                              WEBKIT_COOKIE_MANAGER(src), res, &err);
                                          const std::string text = ok ? "" : error_text(err, "the cookie was not deleted");
                                          if (done) done(ok ? Status{} : Status(fail(text)));
                                        }));
    soup_cookie_free(c);
  });
}

// WEBKIT_WEBSITE_DATA_ALL with a timespan of 0 asks WebKit to remove every kind of website data,
// whatever its age.
void GtkBackend::clear_browsing_data(std::function<void(Status)> done) {
  post_to_main([this, done = std::move(done)]() mutable {
    WebKitWebsiteDataManager* m = data_manager();
    if (!m) {
      if (done) done(fail(toolkit_error_.empty() ? "no web context" : toolkit_error_));
      return;
    }
    webkit_website_data_manager_clear(
        m, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, async_done,
        async_data([done = std::move(done)](GObject* src, GAsyncResult* res) {
          GError* err = nullptr;
          const bool ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(src), res, &err);
          const std::string text = ok ? "" : error_text(err, "the browsing data could not be cleared");
          if (done) done(ok ? Status{} : Status(fail(text)));
        }));
  });
}

}  // namespace plenfold::fw::gtk
