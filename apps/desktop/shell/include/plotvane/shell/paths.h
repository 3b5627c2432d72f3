// The application's folders, from the platform's known folders joined with the
// application identifier. A folder that cannot be determined is "unknown path".
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace plotvane::shell {

inline constexpr std::string_view kUnknownPath = "unknown path";

class PathResolver {
 public:
  explicit PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

  std::expected<std::filesystem::path, std::string> app_data_dir() const;        // roaming
  std::expected<std::filesystem::path, std::string> app_local_data_dir() const;  // local
  std::expected<std::filesystem::path, std::string> app_log_dir() const;         // .../logs
  std::expected<std::filesystem::path, std::string> app_cache_dir() const;
  std::expected<std::filesystem::path, std::string> temp_dir() const;
  // "<executable's folder>/resources", or $PLOTVANE_RESOURCE_DIR.
  std::expected<std::filesystem::path, std::string> resource_dir() const;

 private:
  std::string identifier_;
};

}  // namespace plotvane::shell
