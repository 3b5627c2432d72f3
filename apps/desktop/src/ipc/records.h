// Argument records that the dispatcher reads from a payload for the file commands.
#pragma once

#include <string>
#include <tuple>

#include "plotvane/platform/json/record_reader.h"

namespace plotvane::app {

struct MkdirOptions {
  bool recursive = false;
};

struct DockDrawing {
  std::string id;
  std::string name;
  bool is_remote = false;
};

}  // namespace plotvane::app

// Stands outside plotvane::app because a specialization must be declared in a namespace that
// encloses its template.
template <>
struct plotvane::platform::json::Record<plotvane::app::MkdirOptions> {
  static constexpr std::string_view name = "MkdirOptions";
  static constexpr auto fields =
      std::tuple{field("recursive", &plotvane::app::MkdirOptions::recursive)};
};

template <>
struct plotvane::platform::json::Record<plotvane::app::DockDrawing> {
  static constexpr std::string_view name = "DockDrawing";
  // Each entry pairs a JSON key with a member pointer, so the key isRemote and the member
  // is_remote can differ. A member added to DockDrawing needs its own entry here.
  static constexpr auto fields =
      std::tuple{field("id", &plotvane::app::DockDrawing::id),
                 field("name", &plotvane::app::DockDrawing::name),
                 field("isRemote", &plotvane::app::DockDrawing::is_remote)};
};
