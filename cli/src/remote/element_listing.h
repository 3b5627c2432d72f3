// Listing the elements of a remote drawing page by page ("elements/list", 500 a page,
// the offset following what has been received), and the summary each element is
// reduced to.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "errors/cli_error.h"
#include "remote/api_client.h"

namespace plotvane::cli {

inline constexpr int kElementPageSize = 500;

// Every page of "elements/list" for `body` (which holds everything but `offset`), the
// elements in the order received. A page without an `elements` list is "Missing
// elements in response"; an empty page marked truncated (the boolean true only) is
// "Element pagination did not advance". A failure returns nothing of earlier pages.
CliResult<nlohmann::json> fetch_element_pages(ApiClient& client, nlohmann::json body);

// `list_remote_elements`: the summary listing with the optional filters.
CliResult<nlohmann::json> list_remote_elements(ApiClient& client, std::string_view drawing_id,
                                               const std::optional<std::string>& element_type,
                                               const std::optional<std::string>& search,
                                               const std::optional<std::string>& layer_id);

// The full elements of a drawing (remote `cat`).
CliResult<nlohmann::json> list_full_remote_elements(ApiClient& client, std::string_view drawing_id);

// `parse_element_summary`: id, element_type, x, y, width, height always (null when
// absent); label, model_type, code only when present and not null.
nlohmann::json parse_element_summary(const nlohmann::json& element);

}  // namespace plotvane::cli
