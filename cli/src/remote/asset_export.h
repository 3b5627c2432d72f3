// Asking the service to export a drawing, model or element as a file
// ("assets/export"); the answer carries the download address at export.download.url.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/cli_error.h"
#include "remote/api_client.h"

namespace plotvane::cli {

// `request_asset_export`: drawingId, target, format, exportMode "plot", and
// elementIds / meshOptions only when given. The answer comes back unchanged.
CliResult<nlohmann::json> request_asset_export(
    ApiClient& client, std::string_view drawing_id, std::string_view target,
    std::string_view format, const std::optional<std::vector<std::string>>& element_ids,
    const std::optional<nlohmann::json>& mesh_options);

// The text at `pointer` ("/export/download/url"), when it is a string.
std::optional<std::string> string_at(const nlohmann::json& answer, const char* pointer);

}  // namespace plotvane::cli
