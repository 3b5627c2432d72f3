// Preview windows: a drawing on disk, or document bytes from the front end written to a
// private folder in the temporary folder that the window removes when it is destroyed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/call.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

inline constexpr std::string_view kFilenameHeader = "x-plotvane-filename";
inline constexpr std::string_view kOnlyJexPreviews = "Only JEX documents can be previewed";
inline constexpr std::string_view kExpectedDocumentBytes = "Expected document bytes";
inline constexpr std::string_view kMissingDocumentName = "Missing document name";
inline constexpr std::string_view kPreviewFolderPrefix = "plotvane-preview-";

// "preview?filePath=" and the path form-urlencoded.
std::string preview_page_address(std::string_view path_text);
// The document name a filename header's value gives, or why it gives none.
Result<std::string> preview_document_name(std::string_view header_value);

// Allows the path in the scope and opens the preview page for it (the start page
// without a path).
Result<void> open_preview_window(shell::App& app, const std::optional<std::string>& path_text);
// Writes the bytes as `name` in a new preview folder and opens it; on any failure the
// folder is gone again.
Result<void> open_bytes_preview_window(shell::App& app, const std::string& name,
                                       const std::vector<uint8_t>& bytes);

// The commands, run in their tasks; file work and window creation wait on the blocking pool.
Outcome open_file_preview(const shell::App& app, const std::string& file_path);
Outcome open_file_preview_bytes(const shell::App& app, RawRequest& request);

}  // namespace plotvane::app
