/*
 * Turns one catalog entry (a JSON object) into an AppRecord holding the app's name, declared
 * device strings, web-installable flag and window presentation. parse_presentation reads the
 * entry's top-level fields, and kind_of picks the kind from a recognised "presentation.kind", else
 * from "installable" and "category". default_presentation then builds the full set of defaults for
 * that kind, and apply_members overlays each recognised value from the "presentation" object on
 * top of them. The defaults must come first, because apply_members reads p.kind and p.splash. Tabs
 * and menu items share the validators below; an item that fails any rule is dropped on its own,
 * and the rest are kept in order.
 */
#include "core/presentation.hpp"

#include <array>

#include "core/text.hpp"

namespace plenfold {

namespace {

// clang-format off
constexpr std::array<std::string_view, 161> kIconNames = {
    "book", "help", "info", "star", "repeat", "plus", "list", "grid", "settings", "globe", "chart",
    "copy", "trash", "pen", "search", "sparkle", "clock", "calendar", "user", "heart", "tag",
    "bolt", "camera", "music", "eye", "home", "play", "check", "alert", "share", "chevron-right",
    "mic", "map-pin", "lock", "menu", "more", "close", "filter", "sort", "undo", "redo", "refresh",
    "download", "upload", "history", "bell", "sidebar", "chat", "note", "image", "folder", "users",
    "bookmark", "mail", "link", "drop", "target", "pause", "file", "archive", "slow", "stop",
    "speaker", "star-filled", "bookmark-filled", "chevron-left", "chevron-down", "chevron-up",
    "swap", "eye-off", "flame", "cards", "expand", "wave", "hand", "utensils", "bag", "bed",
    "medical", "barcode", "hash", "compass", "heart-filled", "smile", "coffee", "train", "basket",
    "briefcase", "body", "shirt", "palette", "leaf", "paw", "building", "puzzle", "scale", "coin",
    "phone", "plane", "minus", "sliders", "grip", "external", "inbox", "circle", "check-circle",
    "unlock", "crown", "cloud", "sun", "moon", "contrast", "keyboard", "glass", "bottle", "receipt",
    "wallet", "walk", "stretch", "spark", "pill", "marker", "eraser", "thermometer", "snowflake",
    "fridge", "apple", "hourglass", "timer", "dumbbell", "run", "ruler", "clipboard", "columns",
    "trophy", "card", "calculator", "car", "suitcase", "gift", "printer", "bulb", "pin", "wrench",
    "quote", "code", "list-ordered", "arrow-up", "arrow-down", "paperclip", "brush", "bucket",
    "rect", "line", "type", "select", "layers", "spray", "backspace", "key", "wind",
};
// clang-format on


const std::string* string_member(const json& obj, std::string_view key) {
  // Returns a pointer into `obj` rather than a copy, so it is valid only while `obj` lives. A
  // missing key and a non-string value both give null, so callers treat a wrong type exactly like
  // absence.
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// A present but non-boolean value (0, "true", null) gives nullopt, so the caller keeps its
// default.
std::optional<bool> bool_member(const json& obj, std::string_view key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Checks decoded code points rather than bytes, so a multi-byte control such as U+0085 is caught
// as well as ASCII ones.
bool has_control(std::string_view s) {
  for (char32_t c : utf8_decode(s)) {
    if (is_control(c)) return true;
  }
  return false;
}

// Only ASCII A-Z change; every other byte, including UTF-8 continuation bytes, passes through.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Called only on text that passed is_valid_colour, so the result is "#rrggbb" in lower case as
// AppPresentation's fields expect.
std::string lower_colour(std::string_view c) {
  std::string out(c);
  for (auto& ch : out) ch = lower_ascii(ch);
  return out;
}

// An item id: 1 to 32 of a-z, 0-9 and "-", starting with a letter.
bool is_item_id(std::string_view id) {
  // Only ASCII is accepted, so the byte size equals the character count: 32 passes and 33 fails.
  if (id.empty() || id.size() > kMaxItemIdChars) return false;
  if (id[0] < 'a' || id[0] > 'z') return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// The trimmed label when it has 1 to `max_chars` characters and no control character.
std::optional<std::string> item_label(std::string_view label, std::size_t max_chars) {
  // The label is trimmed before it is counted, so "  Home \t" counts 4. A label of only spaces
  // trims to empty and fails the n == 0 test.
  std::string trimmed = trim_space(label);
  const std::size_t n = utf8_length(trimmed);
  if (n == 0 || n > max_chars || has_control(trimmed)) return std::nullopt;
  return trimmed;
}

// Kind and href of a tab or menu item: "link" needs an in-app link in "href"; the other
// kinds must have no "href" member at all.
bool kind_and_href(const json& item, std::string_view kind, bool allow_section, ItemKind& out_kind,
                   std::optional<std::string>& out_href) {
  // The href member is looked up once. For any kind other than link, its mere presence rejects the
  // item, even when its value is null.
  const auto href = item.find("href");
  if (kind == "link") {
    if (href == item.end() || !href->is_string()) return false;
    const auto& h = href->get_ref<const std::string&>();
    if (!is_in_app_link(h)) return false;
    out_kind = ItemKind::kLink;
    out_href = h;
    return true;
  }
  if (href != item.end()) return false;
  if (kind == "event") {
    out_kind = ItemKind::kEvent;
    return true;
  }
  // Tabs pass false and menus pass true, so "section" is accepted only for menu items.
  if (allow_section && kind == "section") {
    out_kind = ItemKind::kSection;
    return true;
  }
  // Any other kind string, such as "button", rejects the item.
  return false;
}

// Linear scan over the items kept so far. The first item with an id wins, and a later item with
// the same id is dropped even when it is otherwise valid.
template <class Item>
bool id_taken(const std::vector<Item>& kept, std::string_view id) {
  for (const auto& k : kept) {
    if (k.id == id) return true;
  }
  return false;
}

// The presentation's kind is matched case-sensitively, so "Tool" or any unknown value falls
// through to the entry fields. "installable":"web" is tested before the game category, so an entry
// with both becomes a tool.
AppKind kind_of(const json& entry, const json* presentation) {
  if (presentation) {
    if (const auto* k = string_member(*presentation, "kind")) {
      if (*k == "app") return AppKind::kApp;
      if (*k == "tool") return AppKind::kTool;
      if (*k == "game") return AppKind::kGame;
    }
  }
  if (const auto* inst = string_member(entry, "installable"); inst && *inst == "web") return AppKind::kTool;
  if (const auto* cat = string_member(entry, "category"); cat && *cat == "game") return AppKind::kGame;
  return AppKind::kApp;
}

// `p` must already hold default_presentation's result. Each member overwrites only when its value
// is recognised, so an unknown string or a wrong type keeps the default. `game` is true for a game
// category even when the kind is not game.
void apply_members(AppPresentation& p, const json& pres, bool game) {
  // Unrecognised chrome strings such as "Bar" leave the default chrome untouched.
  if (const auto* v = string_member(pres, "chrome")) {
    if (*v == "bar") {
      p.chrome = WindowChrome::kBar;
    } else if (*v == "row") {
      p.chrome = WindowChrome::kRow;
    } else if (*v == "none") {
      // Only a tool, or a presentation that names its kind, may go without chrome.
      p.chrome = (p.kind == AppKind::kTool || pres.contains("kind")) ? WindowChrome::kNone : WindowChrome::kRow;
    }
  }
  if (const auto* v = string_member(pres, "back")) {
    if (*v == "history") p.back = BackBehaviour::kHistory;
    if (*v == "close") p.back = BackBehaviour::kClose;
  }
  if (const auto* v = string_member(pres, "orientation")) {
    if (*v == "landscape") p.orientation = Orientation::kLandscape;
    if (*v == "portrait") p.orientation = Orientation::kPortrait;
    if (*v == "any") p.orientation = Orientation::kAny;
  }
  // An invalid splash keeps the default, which is the theme colour or kDefaultSplash.
  if (const auto* v = string_member(pres, "splash"); v && is_valid_colour(*v)) p.splash = lower_colour(*v);
  // For games, splash_dark always follows the final splash and any "splashDark" is ignored.
  // Otherwise it is recomputed from the possibly new splash whenever "splashDark" is missing or
  // invalid.
  if (game) {
    p.splash_dark = p.splash;
  } else if (const auto* v = string_member(pres, "splashDark"); v && is_valid_colour(*v)) {
    p.splash_dark = lower_colour(*v);
  } else {
    p.splash_dark = darken_splash(p.splash);
  }
  // Pausing depends on the kind, not on the category, so a game-category entry whose kind is "app"
  // cannot pause.
  if (const auto v = bool_member(pres, "pause")) p.pause = p.kind == AppKind::kGame && *v;
  if (const auto v = bool_member(pres, "adBanner")) p.ad_banner = *v;
  if (const auto v = bool_member(pres, "fullscreen")) p.fullscreen = *v;
  if (const auto v = bool_member(pres, "secure")) p.secure = *v;
  if (const auto* v = string_member(pres, "title")) {
    if (*v == "name") p.title = TitleStyle::kName;
    if (*v == "none") p.title = TitleStyle::kNone;
    if (*v == "icon-name") p.title = TitleStyle::kIconName;
  }
  // A valid array replaces the default list wholesale, so "menu":[] clears a tool's default
  // sections. A non-array value keeps them.
  if (const auto it = pres.find("tabs"); it != pres.end() && it->is_array()) p.tabs = parse_tabs(*it);
  if (const auto it = pres.find("menu"); it != pres.end() && it->is_array()) p.menu = parse_menu(*it);
}

}  // namespace

std::string_view wire_name(AppKind v) {
  switch (v) {
    case AppKind::kApp: return "app";
    case AppKind::kTool: return "tool";
    case AppKind::kGame: return "game";
  }
  // Reached only for a value outside the enumerators; it gives an empty view.
  return {};
}
std::string_view wire_name(WindowChrome v) {
  switch (v) {
    case WindowChrome::kBar: return "bar";
    case WindowChrome::kRow: return "row";
    case WindowChrome::kNone: return "none";
  }
  return {};
}
// Every value other than kHistory maps to "close".
std::string_view wire_name(BackBehaviour v) { return v == BackBehaviour::kHistory ? "history" : "close"; }
std::string_view wire_name(Orientation v) {
  switch (v) {
    case Orientation::kLandscape: return "landscape";
    case Orientation::kPortrait: return "portrait";
    case Orientation::kAny: return "any";
  }
  return {};
}
std::string_view wire_name(TitleStyle v) {
  switch (v) {
    case TitleStyle::kName: return "name";
    case TitleStyle::kNone: return "none";
    case TitleStyle::kIconName: return "icon-name";
  }
  return {};
}
std::string_view wire_name(ItemKind v) {
  switch (v) {
    case ItemKind::kLink: return "link";
    case ItemKind::kEvent: return "event";
    case ItemKind::kSection: return "section";
  }
  return {};
}

bool is_valid_colour(std::string_view s) {
  // The check is bytewise: exactly 7 bytes, "#" and six hex digits; three-digit shorthand fails.
  if (s.size() != 7 || s[0] != '#') return false;
  for (char c : s.substr(1)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// The weights 299, 587 and 114 sum to 1000, so luma is 1000 times the weighted brightness, at most
// 255000. Below 41000 the input comes back as given, case included. Otherwise each channel is
// scaled by 24/d, which brings the weighted brightness to about 24. Example: #ff0000 gives luma
// 76245 and d 76; 255 * 24 / 76 = 80, so the result is #500000.
std::string darken_splash(std::string_view colour) {
  if (!is_valid_colour(colour)) return std::string(colour);
  unsigned rgb[3];
  for (int i = 0; i < 3; ++i) {
    unsigned v = 0;
    for (char c : colour.substr(1 + 2 * i, 2)) {
      const char l = lower_ascii(c);
      v = v * 16 + static_cast<unsigned>(l <= '9' ? l - '0' : l - 'a' + 10);
    }
    rgb[i] = v;
  }
  const unsigned luma = 299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2];
  if (luma < 41000) return std::string(colour);
  const unsigned d = luma / 1000;
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "#";
  for (unsigned v : rgb) {
    const unsigned scaled = v * 24 / d;  // at most 255: d >= 41
    out.push_back(kHex[scaled >> 4]);
    out.push_back(kHex[scaled & 15]);
  }
  return out;
}

// Length is counted in bytes, up to kMaxHrefBytes. A leading "//", any backslash, or any control
// character rejects the link.
bool is_in_app_link(std::string_view href) {
  if (href.empty() || href.size() > kMaxHrefBytes || href[0] != '/') return false;
  if (href.substr(0, 2) == "//" || href.find('\\') != std::string_view::npos) return false;
  return !has_control(href);
}

// A view over the static array, valid for the whole program.
std::span<const std::string_view> icon_names() { return kIconNames; }

// Exact, case-sensitive match against all 161 names, with no trimming.
bool is_icon_name(std::string_view name) {
  for (auto n : kIconNames) {
    if (n == name) return true;
  }
  return false;
}

// Built once on first use and returned by reference; default_presentation copies it into a tool's
// menu.
const std::vector<PresentationMenuItem>& tool_sections() {
  static const std::vector<PresentationMenuItem> kSections = {
      {"how-to", "How to use", ItemKind::kSection, std::nullopt, "book"},
      {"faq", "Questions", ItemKind::kSection, std::nullopt, "help"},
      {"about", "About this tool", ItemKind::kSection, std::nullopt, "info"},
      {"rate", "Rate this tool", ItemKind::kSection, std::nullopt, "star"},
  };
  return kSections;
}

std::vector<PresentationTab> parse_tabs(const json& tabs) {
  std::vector<PresentationTab> kept;
  if (!tabs.is_array()) return kept;
  for (const auto& t : tabs) {
    // Only kept tabs count toward kMaxTabs, so invalid entries earlier in the array do not use up
    // slots.
    if (kept.size() == kMaxTabs) break;
    if (!t.is_object()) continue;
    const auto* id = string_member(t, "id");
    const auto* label = string_member(t, "label");
    const auto* icon = string_member(t, "icon");
    const auto* kind = string_member(t, "kind");
    // All four members must be strings. Unlike a menu item, a tab with no valid icon is dropped.
    if (!id || !label || !icon || !kind) continue;
    PresentationTab tab;
    if (!kind_and_href(t, *kind, false, tab.kind, tab.href)) continue;
    if (!is_item_id(*id)) continue;
    auto clean = item_label(*label, kMaxTabLabelChars);
    if (!clean || !is_icon_name(*icon) || id_taken(kept, *id)) continue;
    tab.id = *id;
    tab.label = std::move(*clean);
    tab.icon = *icon;
    kept.push_back(std::move(tab));
  }
  // A single tab makes no tab bar.
  if (kept.size() < 2) kept.clear();
  return kept;
}

// Same filter as parse_tabs, except that sections are allowed, the icon is optional, labels may
// have up to 28 characters, and a single item is kept.
std::vector<PresentationMenuItem> parse_menu(const json& menu) {
  std::vector<PresentationMenuItem> kept;
  if (!menu.is_array()) return kept;
  for (const auto& m : menu) {
    if (kept.size() == kMaxMenuItems) break;
    if (!m.is_object()) continue;
    const auto* id = string_member(m, "id");
    const auto* label = string_member(m, "label");
    const auto* kind = string_member(m, "kind");
    if (!id || !label || !kind) continue;
    PresentationMenuItem item;
    if (!kind_and_href(m, *kind, true, item.kind, item.href)) continue;
    if (!is_item_id(*id)) continue;
    auto clean = item_label(*label, kMaxMenuLabelChars);
    if (!clean || id_taken(kept, *id)) continue;
    // A missing or unknown icon leaves the item without one.
    if (const auto* icon = string_member(m, "icon"); icon && is_icon_name(*icon)) item.icon = *icon;
    item.id = *id;
    item.label = std::move(*clean);
    kept.push_back(std::move(item));
  }
  return kept;
}

// The game flag comes from either the category or the kind, but pause comes from the kind alone. A
// tool gets bar chrome, close-on-back and the four tool sections. The theme colour is lower-cased
// when it is valid, otherwise kDefaultSplash is used.
AppPresentation default_presentation(AppKind kind, std::string_view theme_color, bool game_category) {
  const bool tool = kind == AppKind::kTool;
  const bool game = game_category || kind == AppKind::kGame;
  AppPresentation p;
  p.kind = kind;
  p.chrome = tool ? WindowChrome::kBar : WindowChrome::kRow;
  p.back = tool ? BackBehaviour::kClose : BackBehaviour::kHistory;
  p.orientation = Orientation::kAny;
  p.splash = is_valid_colour(theme_color) ? lower_colour(theme_color) : std::string(kDefaultSplash);
  p.splash_dark = game ? p.splash : darken_splash(p.splash);
  p.title = TitleStyle::kIconName;
  p.ad_banner = true;
  p.fullscreen = game;
  p.secure = false;
  p.pause = kind == AppKind::kGame;
  if (tool) p.menu = tool_sections();
  return p;
}

// Only a non-object entry or a non-string "name" yields nothing. Every other field falls back to a
// default.
std::optional<AppRecord> parse_presentation(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto* name = string_member(entry, "name");
  if (!name) return std::nullopt;

  AppRecord rec;
  // The name is kept exactly as given, without trimming.
  rec.name = *name;
  // Device strings are kept in order, including duplicates. Non-string elements are skipped, and a
  // non-array "device" is ignored.
  if (const auto it = entry.find("device"); it != entry.end() && it->is_array()) {
    for (const auto& d : *it) {
      if (d.is_string()) rec.declared.push_back(d.get<std::string>());
    }
  }
  const auto* installable = string_member(entry, "installable");
  rec.web_installable = installable && *installable == "web";
  const auto* category = string_member(entry, "category");
  const bool game_category = category && *category == "game";
  const auto* theme = string_member(entry, "themeColor");

  const auto pres_it = entry.find("presentation");
  // A "presentation" that is not an object, such as an array, is treated as absent.
  const json* pres = (pres_it != entry.end() && pres_it->is_object()) ? &*pres_it : nullptr;
  const AppKind kind = kind_of(entry, pres);
  // A missing theme becomes an empty view, which fails is_valid_colour, so the default splash is
  // used.
  rec.presentation = default_presentation(kind, theme ? std::string_view(*theme) : std::string_view(), game_category);
  // The game flag is passed on so that apply_members keeps a game's splash_dark equal to its
  // splash.
  if (pres) apply_members(rec.presentation, *pres, game_category || kind == AppKind::kGame);
  return rec;
}

}  // namespace plenfold
