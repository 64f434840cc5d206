#pragma once
// Menus as plain data. Accelerators are text such as "CmdOrCtrl+Shift+H", "F11", "Alt+Left";
// "CmdOrCtrl" is Ctrl on this desktop.

#include <string>
#include <vector>

namespace plenfold::fw {

struct MenuItem {
  enum class Kind { kAction, kSeparator, kSubmenu };
  Kind kind = Kind::kAction;
  std::string id;           // reported in the menu event (actions only)
  std::string label;        // may carry a mnemonic "_" prefix letter
  std::string accelerator;  // empty for none
  bool enabled = true;
  std::vector<MenuItem> items;  // submenu entries

  static MenuItem action(std::string id, std::string label, std::string accelerator = {}) {
    MenuItem m;
    m.id = std::move(id);
    m.label = std::move(label);
    m.accelerator = std::move(accelerator);
    return m;
  }
  static MenuItem separator() {
    MenuItem m;
    m.kind = Kind::kSeparator;
    return m;
  }
  static MenuItem submenu(std::string label, std::vector<MenuItem> items) {
    MenuItem m;
    m.kind = Kind::kSubmenu;
    m.label = std::move(label);
    m.items = std::move(items);
    return m;
  }
};

// A menu bar: its top-level entries are submenus.
using Menu = std::vector<MenuItem>;

bool operator==(const MenuItem& a, const MenuItem& b);

}  // namespace plenfold::fw
