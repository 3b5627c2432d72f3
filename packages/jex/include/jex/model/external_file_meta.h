// The summary of one external file that listing a document gives (no bytes, no locator).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace jex {

struct ExternalFileMeta {
  std::string id;
  std::optional<std::string> active_revision_id;  // absent in the older flat layout
  std::string mime_type;                          // of the active revision (flat: the file)
  std::int64_t created = 0;                       // of the active revision (flat: the file)
  std::optional<std::int64_t> last_retrieved;
  std::optional<std::int32_t> version;
  bool operator==(const ExternalFileMeta&) const = default;
};

}  // namespace jex
