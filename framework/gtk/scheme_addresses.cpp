/*
 * Pure string rules for the framework's schemes. origin_matches_page and asset_request_allowed
 * compare an Origin header and an asset origin against origin_of of the window's page address.
 * ipc_command_of strips the channel prefix, query and fragment, then percent_decode turns the rest
 * into a command name that must be printable ASCII. ipc_client_script is the page-side half of
 * that channel: it posts to the same prefix that ipc_command_of accepts. asset_path maps a request
 * path to the file to serve.
 */
#include "scheme_addresses.hpp"

#include "core/text.hpp"
#include "plenfold/framework/addresses.hpp"

namespace plenfold::fw::gtk {

namespace {

bool iequals(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// Answers -1 for anything that is not a hex digit; upper and lower case give the same value, so
// "%2f" and "%2F" decode alike.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool origin_matches_page(std::optional<std::string_view> origin_header, std::string_view page_url) {
  // An absent, empty or "null" Origin is refused before any parsing, so a page without an origin
  // never matches.
  if (!origin_header || origin_header->empty() || *origin_header == "null") return false;
  const auto page = origin_of(page_url);
  return page && *page == *origin_header;
}

bool asset_request_allowed(std::optional<std::string_view> origin_header, std::string_view page_url,
                           std::string_view asset_origin) {
  // The page's origin must be the asset origin itself; the header only narrows this further. For
  // example, no header on a page of the asset origin passes, while a matching header on another
  // page fails.
  const auto page = origin_of(page_url);
  if (!page || *page != asset_origin) return false;
  return !origin_header || *origin_header == asset_origin;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Needs two characters after the '%'. For "a%4": i is 1, i + 2 is 3, which is not below the
    // size of 3, so the text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "%2F": hi is 2 and lo is 15, so 2 * 16 + 15 = 47, which is '/'.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::optional<std::string> ipc_command_of(std::string_view uri) {
  constexpr std::string_view kPrefix = "ipc://localhost/";
  if (uri.size() < kPrefix.size() || !iequals(uri.substr(0, kPrefix.size()), kPrefix)) return std::nullopt;
  std::string_view path = uri.substr(kPrefix.size());
  // Cut before decoding, so an escaped "%3F" stays part of the name instead of starting a query.
  path = path.substr(0, path.find_first_of("?#"));
  auto name = percent_decode(path);
  // The 256-byte limit applies to the decoded name, not to the escaped text.
  if (!name || name->empty() || name->size() > 256) return std::nullopt;
  for (char c : *name) {
    // Bytes of 0x80 and above are refused whichever way char is signed: as negative values they
    // fail the first test, as large ones the second.
    if (c <= 0x20 || c >= 0x7f) return std::nullopt;
  }
  return name;
}

// The script returns early when the global already exists, so a second injection keeps the first
// client. An ok answer with an empty body resolves to null; a refused one rejects with its body
// text, or with a fixed message when the body is empty.
const std::string& ipc_client_script() {
  // Kept small and self-contained: it runs before any page script, keeps its own references to
  // fetch and JSON so that a page replacing them later cannot read or change the traffic, and
  // defines the client as a frozen, non-configurable property.
  static const std::string script = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__PLENFOLD_IPC__')) return;
  var post = window.fetch.bind(window);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var channel = 'ipc://localhost/';
  function invoke(name, args) {
    var body;
    try {
      body = stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject('the arguments are not JSON: ' + (e && e.message));
    }
    return post(channel + encodeURIComponent(String(name)), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body
    }).then(function (r) {
      return r.text().then(function (t) {
        if (r.ok) return t === '' ? null : parse(t);
        throw t === '' ? 'the command was refused' : t;
      });
    }, function (e) {
      throw 'the command channel is not reachable: ' + (e && e.message);
    });
  }
  Object.defineProperty(window, '__PLENFOLD_IPC__', {
    value: Object.freeze({ invoke: invoke }),
    writable: false, enumerable: false, configurable: false
  });
})();)JS";
  return script;
}

std::string asset_path(std::string_view request_path) {
  if (request_path.empty() || request_path == "/") return "/index.html";
  std::string out;
  out.reserve(request_path.size() + 1);
  // A path without a leading slash gets one, so "a.js" becomes "/a.js"; other paths are kept as
  // given.
  if (request_path[0] != '/') out.push_back('/');
  out.append(request_path);
  return out;
}

}  // namespace plenfold::fw::gtk
