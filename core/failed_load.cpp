/*
 * Builds the page shown in place of an app page that failed to load. It holds a short message
 * chosen by the kind of failure, the app's name as title and heading, and a button that reloads
 * the failed address. Text from outside is escaped for where it sits: html_escaped for element
 * text, and for the address script_string then html_escaped, because it is a JavaScript argument
 * inside an attribute.
 */
#include "core/failed_load.hpp"

#include <nlohmann/json.hpp>

namespace plenfold {

namespace {

// All five characters that matter in element text and quoted attributes are replaced, the single
// quote included.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A JSON string that is also safe inside an HTML <script> element and an attribute.
std::string script_string(std::string_view text) {
  const std::string json = nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string out;
  for (char c : json) {
    // Replacing <, > and & keeps "</script>" and character references from forming inside the
    // string, while the JSON value stays the same.
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

std::string shown_name(std::string_view app_name) {
  // An empty name falls back to "This app" in the title, the heading and the message.
  return app_name.empty() ? std::string("This app") : std::string(app_name);
}

}  // namespace

const char* load_failure_name(LoadFailure why) {
  switch (why) {
    case LoadFailure::kOffline: return "offline";
    case LoadFailure::kNoAnswer: return "no-answer";
    case LoadFailure::kRefused: return "refused";
  }
  // A value outside the enum is reported as "no-answer".
  return "no-answer";
}

std::string load_failure_text(std::string_view app_name, LoadFailure why) {
  const std::string name = shown_name(app_name);
  switch (why) {
    case LoadFailure::kOffline:
      return "This computer seems to be offline, so " + name +
             " could not be reached. Check the network connection, then try again.";
    case LoadFailure::kNoAnswer:
      return "The service did not answer, so " + name +
             " could not load this page. It may be busy for a moment; try again.";
    case LoadFailure::kRefused:
      return "The address was refused, so " + name + " could not open this page.";
  }
  // Values outside the enum give empty text.
  return {};
}

std::string failed_load_page(std::string_view app_name, LoadFailure why, std::string_view address) {
  const std::string name = html_escaped(shown_name(app_name));
  std::string page;
  page += "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"color-scheme\" content=\"light dark\">";
  page += "<title>" + name + "</title><style>";
  page +=
      ":root{color-scheme:light dark;--bg:#f6f6f4;--fg:#1d1d1b;--muted:#5b5b57;--accent:#2f5fb3;--on-accent:#fff}"
      "@media (prefers-color-scheme:dark){:root{--bg:#1e1f22;--fg:#ececea;--muted:#a9a9a4;--accent:#7aa2f0;"
      "--on-accent:#10131a}}"
      "html,body{height:100%;margin:0}"
      "body{background:var(--bg);color:var(--fg);font:16px/1.5 system-ui,sans-serif;display:flex;"
      "align-items:center;justify-content:center}"
      "main{max-width:32em;padding:2em;text-align:center}"
      "h1{font-size:1.6em;margin:0 0 .5em}p{color:var(--muted);margin:0 0 1.5em}"
      "button{font:inherit;padding:.5em 1.4em;border:0;border-radius:6px;background:var(--accent);"
      "color:var(--on-accent);cursor:pointer}";
  page += "</style></head><body><main data-failure=\"";
  page += load_failure_name(why);
  page += "\"><h1>" + name + "</h1><p>" + html_escaped(load_failure_text(app_name, why)) + "</p>";
  // The address becomes a JSON string and is then HTML-escaped, because the attribute parser
  // decodes &quot; back to quotes before the script runs; a quote in the address therefore cannot
  // end the attribute.
  page += "<button id=\"again\" autofocus onclick=\"location.replace(" + html_escaped(script_string(address)) +
          ")\">Try again</button></main></body></html>";
  return page;
}

}  // namespace plenfold
