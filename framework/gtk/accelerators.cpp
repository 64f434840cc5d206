/*
 * Translates menu accelerator text into GTK accelerator syntax. gtk_accelerator splits the text
 * into modifiers and one key, then maps each modifier with gtk_modifier and the key with gtk_key.
 * Modifiers are emitted in the order written, each at most once, followed by the key's GTK name.
 * Any empty, unknown or repeated part fails with a message that quotes the text. Matching is ASCII
 * case-insensitive.
 */
#include "accelerators.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

#include "core/text.hpp"

namespace plenfold::fw::gtk {

namespace {

// Keys spelt in accelerator text and their GTK key names.
struct KeyName {
  std::string_view text;
  std::string_view gtk;
};
// Looked up by exact lower-cased text. Single letters and digits, and F1 to F24, are handled in
// gtk_key without this table.
constexpr std::array<KeyName, 38> kKeys{{
    {"plus", "plus"},         {"+", "plus"},          {"minus", "minus"},       {"-", "minus"},
    {"=", "equal"},           {"equal", "equal"},     {",", "comma"},           {".", "period"},
    {"/", "slash"},           {";", "semicolon"},     {"'", "apostrophe"},      {"[", "bracketleft"},
    {"]", "bracketright"},    {"\\", "backslash"},    {"`", "grave"},           {"space", "space"},
    {"tab", "Tab"},           {"enter", "Return"},    {"return", "Return"},     {"esc", "Escape"},
    {"escape", "Escape"},     {"backspace", "BackSpace"}, {"delete", "Delete"}, {"del", "Delete"},
    {"insert", "Insert"},     {"home", "Home"},       {"end", "End"},           {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"}, {"up", "Up"},          {"down", "Down"},         {"left", "Left"},
    {"right", "Right"},       {"printscreen", "Print"}, {"numlock", "Num_Lock"}, {"scrolllock", "Scroll_Lock"},
    {"capslock", "Caps_Lock"}, {"pause", "Pause"},
}};

std::optional<std::string> gtk_key(std::string_view key) {
  // A single letter or digit is its own GTK name, lower-cased; for example "H" gives "h".
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  }
  const std::string k = ascii_lower(key);
  for (const auto& n : kKeys) {
    if (k == n.text) return std::string(n.gtk);
  }
  // Function keys: "f" plus one or two digits not starting with 0, so "F0" and "F01" fail. stoi
  // sees only digits, and the range check rejects "F25".
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f' &&
      std::all_of(k.begin() + 1, k.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
      k[1] != '0') {
    const int n = std::stoi(k.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

// Several spellings share one GTK modifier, so "CmdOrCtrl+Ctrl+K" counts as a repeat in
// gtk_accelerator.
std::optional<std::string_view> gtk_modifier(std::string_view mod) {
  const std::string m = ascii_lower(mod);
  if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control") return "<Control>";
  if (m == "shift") return "<Shift>";
  if (m == "alt" || m == "option") return "<Alt>";
  if (m == "cmd" || m == "command" || m == "super" || m == "meta") return "<Super>";
  return std::nullopt;
}

}  // namespace

Result<std::string> gtk_accelerator(std::string_view text) {
  // Surrounding blanks are dropped, so " CmdOrCtrl+W " reads as "CmdOrCtrl+W".
  text = trim_blanks(text);
  if (text.empty()) return fail("empty accelerator");
  // The key is what follows the last "+", except that a trailing "++" names the plus key.
  std::string_view key;
  std::optional<std::string_view> mods;  // the text before the key's "+", when there is one
  // "CmdOrCtrl++" gives key "+" and mods "CmdOrCtrl". "++" alone gives empty mods, which then fail
  // as an empty part.
  if (text.size() >= 2 && text.substr(text.size() - 2) == "++") {
    key = "+";
    mods = text.substr(0, text.size() - 2);
  } else if (text == "+") {
    key = "+";
  } else {
    // Otherwise the last "+" splits. With no "+", the whole text is the key and no modifiers are
    // parsed, as in "F11".
    const auto plus = text.rfind('+');
    if (plus == std::string_view::npos) {
      key = text;
    } else {
      key = text.substr(plus + 1);
      mods = text.substr(0, plus);
    }
  }
  // For example "CmdOrCtrl+" leaves an empty key.
  if (key.empty()) return fail("accelerator \"" + std::string(text) + "\" names no key");
  std::string out;
  // Holds GTK names, so two spellings of one modifier are caught as a repeat.
  std::vector<std::string_view> seen;
  if (mods) {
    std::string_view rest = *mods;
    for (;;) {
      const auto plus = rest.find('+');
      const std::string_view m = rest.substr(0, plus);
      // Catches a leading or doubled "+", for example "+K" or "CmdOrCtrl++K", whose modifier part
      // ends in an empty piece.
      if (m.empty()) return fail("accelerator \"" + std::string(text) + "\" has an empty part");
      const auto g = gtk_modifier(m);
      if (!g) {
        return fail("accelerator \"" + std::string(text) + "\" has an unknown modifier \"" + std::string(m) + "\"");
      }
      if (std::find(seen.begin(), seen.end(), *g) != seen.end()) {
        return fail("accelerator \"" + std::string(text) + "\" repeats a modifier");
      }
      seen.push_back(*g);
      out += *g;
      if (plus == std::string_view::npos) break;
      rest = rest.substr(plus + 1);
    }
  }
  // The key is checked only after all modifiers, so text with both a bad modifier and a bad key
  // reports the modifier.
  const auto k = gtk_key(key);
  if (!k) return fail("accelerator \"" + std::string(text) + "\" has an unknown key \"" + std::string(key) + "\"");
  return out + *k;
}

}  // namespace plenfold::fw::gtk
