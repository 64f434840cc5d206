#pragma once
// libcurl, opened at the first exchange rather than linked: the library and the ones it
// brings (TLS, LDAP, SSH, RTMP) take 5-10 ms to map and relocate, which every start would
// otherwise pay before the launcher's window can even be made. Opened once per process and
// initialised once; every later call answers the same table, or the same error.

#include <curl/curl.h>

#include <string>

#include "core/result.hpp"

namespace plenfold::fw::gtk {

// The libcurl functions the HTTP client calls.
struct CurlLibrary {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_reset)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
  CURLSHcode (*share_cleanup)(CURLSH*);
};

// The installed libcurl ("libcurl.so.4"), opened and initialised on first use; an error that
// names what is missing when it cannot be opened, lacks a function or does not start.
Result<const CurlLibrary*> curl_library();

// The same for the library file `soname`, opened anew (not kept): for tests.
Result<CurlLibrary> open_curl_library(const std::string& soname);

}  // namespace plenfold::fw::gtk
