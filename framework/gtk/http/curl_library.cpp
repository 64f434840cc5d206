/*
 * Loads libcurl at run time with dlopen and fills a CurlLibrary table by looking up each function
 * by name. curl_library opens the installed libcurl.so.4 once and runs its global initialisation,
 * then gives every caller the same table or the same error text.
 */
#include "http/curl_library.hpp"

#include <dlfcn.h>

#include <mutex>
#include <optional>

namespace plenfold::fw::gtk {

namespace {

// Stores the symbol cast to the field's pointer type. Only the first name that fails is kept in
// missing, so the error names one function even though every later lookup still runs.
template <typename F>
bool take(void* lib, const char* name, F& out, std::string& missing) {
  out = reinterpret_cast<F>(::dlsym(lib, name));
  if (!out && missing.empty()) missing = name;
  return out != nullptr;
}

}  // namespace

Result<CurlLibrary> open_curl_library(const std::string& soname) {
  // RTLD_LOCAL: its symbols stay out of the program's namespace, so nothing else binds to it.
  void* lib = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    return fail("libcurl could not be opened: " + std::string(why ? why : soname));
  }
  CurlLibrary c{};
  std::string missing;
  take(lib, "curl_global_init", c.global_init, missing);
  take(lib, "curl_easy_init", c.easy_init, missing);
  take(lib, "curl_easy_setopt", c.easy_setopt, missing);
  take(lib, "curl_easy_perform", c.easy_perform, missing);
  take(lib, "curl_easy_getinfo", c.easy_getinfo, missing);
  take(lib, "curl_easy_reset", c.easy_reset, missing);
  take(lib, "curl_easy_cleanup", c.easy_cleanup, missing);
  take(lib, "curl_easy_strerror", c.easy_strerror, missing);
  take(lib, "curl_slist_append", c.slist_append, missing);
  take(lib, "curl_slist_free_all", c.slist_free_all, missing);
  take(lib, "curl_share_init", c.share_init, missing);
  take(lib, "curl_share_setopt", c.share_setopt, missing);
  take(lib, "curl_share_cleanup", c.share_cleanup, missing);
  if (!missing.empty()) {
    ::dlclose(lib);
    return fail("libcurl (" + soname + ") has no " + missing);
  }
  // Kept open for the rest of the process: a library that has started threads or TLS state
  // is never unloaded.
  return c;
}

Result<const CurlLibrary*> curl_library() {
  static std::once_flag once;
  static std::optional<CurlLibrary> library;
  static std::string error;
  // call_once runs the open and global_init once, even with concurrent first callers. A failure is
  // kept in error, so later calls return it without trying again.
  std::call_once(once, [] {
    auto opened = open_curl_library("libcurl.so.4");
    if (!opened) {
      error = opened.error();
      return;
    }
    if (const CURLcode code = opened->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      error = "libcurl did not start: " + std::string(opened->easy_strerror(code));
      return;
    }
    library = *opened;
  });
  if (!library) return fail(error);
  return &*library;
}

}  // namespace plenfold::fw::gtk
