// The owner types of the shared tables: fills, strokes, hatch-pattern lines, 3D viewer
// states and block metadata name their owner by one of these texts and an owner id instead
// of a foreign key. Writer and reader both take them from here.
#pragma once

#include <string_view>

namespace jex::tables::owner {
// Fills and strokes.
inline constexpr std::string_view kElement = "element";
inline constexpr std::string_view kPathOverride = "path_override";  // id: decimal row key
inline constexpr std::string_view kLayer = "layer";
inline constexpr std::string_view kLocalState = "local_state";  // id: kLocalStateId
inline constexpr std::string_view kLocalStateId = "1";
// Hatch-pattern lines (owner id: the integer key of the background or stroke row).
inline constexpr std::string_view kBackground = "background";
inline constexpr std::string_view kStroke = "stroke";
// 3D viewer states (owner id: the element id, or the id of the issue owning the anchor).
inline constexpr std::string_view kIssueAnchor = "issue_anchor";
// Block metadata.
inline constexpr std::string_view kBlock = "block";
inline constexpr std::string_view kCollection = "collection";
}  // namespace jex::tables::owner
