#pragma once
// The page a window shows in place of one that could not be loaded: the app's name, what
// happened in plain words, and a "Try again" button that loads the address again. It follows
// the window's light or dark appearance through the page's colour-scheme preference.

#include <string>
#include <string_view>

namespace plenfold {

// Why the page's own load failed, as a person would tell it.
enum class LoadFailure {
  kOffline,   // no network: the address's host could not be looked up or reached at all
  kNoAnswer,  // the service was reached but did not answer (refused, timed out, broke off)
  kRefused,   // the address itself was refused (its certificate, or a kind the window cannot show)
};
const char* load_failure_name(LoadFailure why);

// The sentence that says what happened, naming the app ("This app" when the name is empty).
std::string load_failure_text(std::string_view app_name, LoadFailure why);

// The whole page. `address` is what "Try again" loads; the name and address are escaped, so
// neither can add markup or leave the script's string.
std::string failed_load_page(std::string_view app_name, LoadFailure why, std::string_view address);

}  // namespace plenfold
