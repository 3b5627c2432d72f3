/*
 * Builds the body of one "assets/export" request and reads single strings out of a JSON answer by
 * pointer, so that a caller can post the export and then pick the download address from what came
 * back.
 */
#include "remote/asset_export.h"

namespace plotvane::cli {

CliResult<nlohmann::json> request_asset_export(
    ApiClient& client, std::string_view drawing_id, std::string_view target,
    std::string_view format, const std::optional<std::vector<std::string>>& element_ids,
    const std::optional<nlohmann::json>& mesh_options) {
  nlohmann::json body = {
      {"drawingId", drawing_id}, {"target", target}, {"format", format}, {"exportMode", "plot"}};
  if (element_ids) body["elementIds"] = *element_ids;
  if (mesh_options) body["meshOptions"] = *mesh_options;
  return api_request(client, "assets/export", body);
}

std::optional<std::string> string_at(const nlohmann::json& answer, const char* pointer) {
  // The constructor throws on a non-empty pointer without a leading slash.
  const nlohmann::json::json_pointer at(pointer);
  if (!answer.contains(at)) return std::nullopt;
  const auto& value = answer.at(at);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace plotvane::cli
