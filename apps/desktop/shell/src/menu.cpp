/*
 * Builds menu trees, finds items in them by id, and turns them into JSON. The static makers fill
 * the fields that belong to one kind of item and leave the rest at their defaults, so kind decides
 * which fields have meaning. Searching and JSON output both walk submenus recursively. The
 * predefined_* tables supply the text for standard entries.
 */
#include "plotvane/shell/menu.h"

namespace plotvane::shell {

MenuItem MenuItem::custom(std::string id, std::string label, std::string accelerator) {
  MenuItem item;
  item.kind = Kind::custom;
  item.id = std::move(id);
  item.label = std::move(label);
  item.accelerator = std::move(accelerator);
  return item;
}

MenuItem MenuItem::separator() {
  MenuItem item;
  item.kind = Kind::separator;
  return item;
}

MenuItem MenuItem::submenu(std::string label, std::vector<MenuItem> items) {
  MenuItem item;
  item.kind = Kind::submenu;
  item.label = std::move(label);
  item.items = std::move(items);
  return item;
}

MenuItem MenuItem::standard(Predefined which) {
  MenuItem item;
  item.kind = Kind::predefined;
  item.predefined = which;
  // Label and accelerator are copied into the item, so a caller can change them for one menu
  // without touching the tables.
  item.label = std::string(predefined_label(which));
  item.accelerator = std::string(predefined_accelerator(which));
  return item;
}

namespace {

// Searches depth first and returns the first match, so a duplicate id further on is not reached.
// Items with an empty id never match, even when the id sought is empty. The pointer refers into
// the vectors and is valid only until they change.
template <class Item>
Item* find_in(std::vector<Item>& items, std::string_view id) {
  for (auto& item : items) {
    if (item.kind != MenuItem::Kind::separator && !item.id.empty() && item.id == id) return &item;
    if (item.kind == MenuItem::Kind::submenu) {
      // For "open" inside a "File" submenu with no id, the submenu itself fails the test above and
      // the search goes on among its children.
      if (auto* found = find_in(item.items, id)) return found;
    }
  }
  return nullptr;
}

nlohmann::ordered_json item_json(const MenuItem& item) {
  // The ordered type keeps keys in the order they are added here. A standard cut item gives kind
  // "predefined", predefined "cut", label "Cu&t" and accelerator "Ctrl+X".
  nlohmann::ordered_json out;
  switch (item.kind) {
    case MenuItem::Kind::custom:
      out["kind"] = "custom";
      out["id"] = item.id;
      out["label"] = item.label;
      out["accelerator"] = item.accelerator;
      out["enabled"] = item.enabled;
      break;
    case MenuItem::Kind::separator:
      out["kind"] = "separator";
      break;
    case MenuItem::Kind::submenu: {
      out["kind"] = "submenu";
      out["label"] = item.label;
      auto items = nlohmann::ordered_json::array();
      // Children keep their order, and nested submenus recurse to any depth.
      for (const auto& child : item.items) items.push_back(item_json(child));
      out["items"] = std::move(items);
      break;
    }
    case MenuItem::Kind::predefined:
      out["kind"] = "predefined";
      out["predefined"] = predefined_name(item.predefined);
      out["label"] = item.label;
      out["accelerator"] = item.accelerator;
      break;
  }
  return out;
}

}  // namespace

const MenuItem* Menu::find(std::string_view id) const {
  // The cast lets both overloads share one search; find_in() changes nothing, and the result is
  // const again.
  return find_in(const_cast<std::vector<MenuItem>&>(items), id);
}

MenuItem* Menu::find(std::string_view id) {
  return find_in(items, id);
}

nlohmann::ordered_json Menu::to_json() const {
  auto out = nlohmann::ordered_json::array();
  for (const auto& item : items) out.push_back(item_json(item));
  return out;
}

// The "&" is part of the returned text and reaches the JSON unchanged. The empty string after the
// switch is for a value outside the enumerators.
std::string_view predefined_label(Predefined which) {
  switch (which) {
    case Predefined::undo:
      return "Undo";
    case Predefined::redo:
      return "Redo";
    case Predefined::cut:
      return "Cu&t";
    case Predefined::copy:
      return "&Copy";
    case Predefined::paste:
      return "&Paste";
    case Predefined::select_all:
      return "Select &All";
    case Predefined::minimize:
      return "&Minimize";
    case Predefined::close_window:
      return "Close";
  }
  return "";
}

std::string_view predefined_accelerator(Predefined which) {
  switch (which) {
    case Predefined::undo:
      return "Ctrl+Z";
    case Predefined::redo:
      return "Ctrl+Y";
    case Predefined::cut:
      return "Ctrl+X";
    case Predefined::copy:
      return "Ctrl+C";
    case Predefined::paste:
      return "Ctrl+V";
    case Predefined::select_all:
      return "Ctrl+A";
    case Predefined::minimize:
      return "Ctrl+M";
    case Predefined::close_window:
      return "Alt+F4";
  }
  return "";
}

// These names go into the JSON, so whatever reads it depends on the exact spelling, with hyphens
// where the enumerators have underscores.
std::string_view predefined_name(Predefined which) {
  switch (which) {
    case Predefined::undo:
      return "undo";
    case Predefined::redo:
      return "redo";
    case Predefined::cut:
      return "cut";
    case Predefined::copy:
      return "copy";
    case Predefined::paste:
      return "paste";
    case Predefined::select_all:
      return "select-all";
    case Predefined::minimize:
      return "minimize";
    case Predefined::close_window:
      return "close-window";
  }
  return "";
}

}  // namespace plotvane::shell
