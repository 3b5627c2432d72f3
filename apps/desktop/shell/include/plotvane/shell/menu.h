// The shell's menu model: custom items (id, label, accelerator), separators, submenus
// and predefined items that do a standard action with the shell's default label and
// shortcut. The window backend shows no native menu bar, so accelerators are data only
// and never take keys from the page.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plotvane::shell {

enum class Predefined { undo, redo, cut, copy, paste, select_all, minimize, close_window };

struct MenuItem {
  enum class Kind { custom, separator, submenu, predefined };
  Kind kind = Kind::custom;
  std::string id;
  std::string label;
  std::string accelerator;
  bool enabled = true;
  Predefined predefined = Predefined::undo;
  std::vector<MenuItem> items;  // of a submenu

  static MenuItem custom(std::string id, std::string label, std::string accelerator);
  static MenuItem separator();
  static MenuItem submenu(std::string label, std::vector<MenuItem> items);
  static MenuItem standard(Predefined which);
};

struct Menu {
  std::vector<MenuItem> items;

  // The item with this id anywhere in the tree.
  const MenuItem* find(std::string_view id) const;
  MenuItem* find(std::string_view id);
  nlohmann::ordered_json to_json() const;
};

// The shell's default label ("&" marks the access key) and shortcut of a predefined item.
std::string_view predefined_label(Predefined which);
std::string_view predefined_accelerator(Predefined which);
std::string_view predefined_name(Predefined which);

}  // namespace plotvane::shell
