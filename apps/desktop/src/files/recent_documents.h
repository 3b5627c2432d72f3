// The four drawings reported most recently, in memory and in recent-documents.json.
#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "errors/desktop_error.h"
#include "plotvane/platform/json/record_reader.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

inline constexpr std::string_view kRecentFile = "recent-documents.json";
inline constexpr size_t kRecentLimit = 4;

struct RecentDocument {
  std::string path;
  std::string name;
};

// Managed state, the most recent first.
struct RecentDocuments {
  std::mutex mutex;
  std::vector<RecentDocument> entries;
};

Result<void> record_recent_document(const shell::App& app, std::string_view file_path);
// Loads the list (a damaged file is an empty list), allows its paths in the scope and
// manages the state.
Result<void> load_recent_documents(const shell::App& app);
// The set-up hook's document lists: the recent documents, then the dock workspace.
Result<void> load_document_lists(const shell::App& app);

std::string recent_documents_json(const std::vector<RecentDocument>& entries);
std::vector<RecentDocument> parse_recent_documents(std::string_view text);

}  // namespace plotvane::app

template <>
struct plotvane::platform::json::Record<plotvane::app::RecentDocument> {
  static constexpr std::string_view name = "RecentDocument";
  static constexpr auto fields = std::tuple{field("path", &plotvane::app::RecentDocument::path),
                                            field("name", &plotvane::app::RecentDocument::name)};
};
