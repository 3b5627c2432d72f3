// The application's folders, from the platform's known folders joined with the
// application identifier. A folder that cannot be determined is "unknown path".
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "plotvane/shell/shell_error.h"

namespace plotvane::shell {

inline constexpr std::string_view kUnknownPath = "unknown path";

class PathResolver {
 public:
  explicit PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

  Result<std::filesystem::path> app_data_dir() const;        // roaming
  Result<std::filesystem::path> app_local_data_dir() const;  // local
  Result<std::filesystem::path> app_log_dir() const;         // .../logs
  Result<std::filesystem::path> app_cache_dir() const;
  Result<std::filesystem::path> temp_dir() const;
  // "<executable's folder>/resources", or $PLOTVANE_RESOURCE_DIR.
  Result<std::filesystem::path> resource_dir() const;

 private:
  std::string identifier_;
};

}  // namespace plotvane::shell
