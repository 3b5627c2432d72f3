/*
 * Gathers the paged answers of "elements/list" into one array and, for the summary listing,
 * reduces each element to a fixed set of keys. Both listings build a request body and leave the
 * paging to one loop, which adds the offset and repeats until a page is no longer marked
 * truncated. The lookup helpers treat a value that is not an object like one without the key, so
 * an odd element gives nulls instead of an exception.
 */
#include "remote/element_listing.h"

#include "remote/remote_messages.h"

namespace plotvane::cli {
namespace {

using nlohmann::json;

// The result points into `value` and is valid only while that value lives unchanged.
const json* member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

json member_or_null(const json& value, const char* key) {
  const json* found = member(value, key);
  return found != nullptr ? *found : json();
}

// The value of `key`, else of `fallback`, when the chosen one exists; a null `key`
// is kept, not replaced by `fallback`.
const json* first_present(const json& value, const char* key, const char* fallback) {
  if (const json* found = member(value, key)) return found;
  return member(value, fallback);
}

}  // namespace

CliResult<json> fetch_element_pages(ApiClient& client, json body) {
  // Starts as an array rather than null, so a drawing without elements gives [].
  json collected = json::array();
  for (;;) {
    // The offset is the number of elements received, not a page number times the page size, so
    // short pages leave no gap: pages of 500 and 120 elements lead to offsets 0, 500 and 620.
    body["offset"] = collected.size();
    auto page = api_request(client, "elements/list", body);
    if (!page) return fail(page.error());
    const json* elements = member(*page, "elements");
    if (elements == nullptr || !elements->is_array()) {
      return fail(CliError::general(std::string(messages::missing_elements())));
    }
    for (const json& element : *elements) collected.push_back(element);
    const json* truncated = member(*page, "truncated");
    // A missing or non-boolean `truncated` counts as the last page.
    if (truncated == nullptr || !truncated->is_boolean() || !truncated->get<bool>())
      return collected;
    // An empty page leaves the offset where it was, so the same request would be repeated without
    // end.
    if (elements->empty())
      return fail(CliError::general(std::string(messages::pagination_stalled())));
  }
}

CliResult<json> list_remote_elements(ApiClient& client, std::string_view drawing_id,
                                     const std::optional<std::string>& element_type,
                                     const std::optional<std::string>& search,
                                     const std::optional<std::string>& layer_id) {
  json body = {
      {"drawingId", drawing_id},
      {"limit", kElementPageSize},
      {"detail", "summary"},
      {"fields", {"id", "type", "label", "x", "y", "width", "height", "modelType", "code"}}};
  if (element_type) body["element_type"] = *element_type;
  if (layer_id) body["layerId"] = *layer_id;
  if (search) body["search"] = *search;
  auto elements = fetch_element_pages(client, std::move(body));
  if (!elements) return elements;
  json summaries = json::array();
  for (const json& element : *elements) summaries.push_back(parse_element_summary(element));
  return summaries;
}

CliResult<json> list_full_remote_elements(ApiClient& client, std::string_view drawing_id) {
  // nlohmann::json makes an object of a braced list whose items are all pairs starting with a
  // string, so this argument is the request body and not an array.
  return fetch_element_pages(
      client, {{"detail", "full"}, {"drawingId", drawing_id}, {"limit", kElementPageSize}});
}

json parse_element_summary(const json& element) {
  json summary = {{"id", member_or_null(element, "id")},
                  {"x", member_or_null(element, "x")},
                  {"y", member_or_null(element, "y")},
                  {"width", member_or_null(element, "width")},
                  {"height", member_or_null(element, "height")}};
  // An element {"type": "wall"} gives element_type "wall", while {"element_type": null, "type":
  // "wall"} gives null, because the first key wins once it is present.
  const json* type = first_present(element, "element_type", "type");
  summary["element_type"] = type != nullptr ? *type : json();
  if (const json* label = member(element, "label"); label != nullptr && !label->is_null())
    summary["label"] = *label;
  // A null `model_type` hides a filled `modelType`: first_present returns the null, the test then
  // rejects it, and the summary has no model_type at all.
  if (const json* model = first_present(element, "model_type", "modelType");
      model != nullptr && !model->is_null()) {
    summary["model_type"] = *model;
  }
  if (const json* code = member(element, "code"); code != nullptr && !code->is_null())
    summary["code"] = *code;
  return summary;
}

}  // namespace plotvane::cli
