/*
 * Each filesystem step runs only while `ec` is clear, so the first failure is the one returned.
 */
#include "file_copy.h"

#include <system_error>

namespace plotvane::runtime::detail {

namespace fs = std::filesystem;

std::expected<void, RuntimeError> copy_replacing(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (!ec) {
    // Lookup errors go to a separate code, so a missing target does not stop the copy.
    std::error_code absent;
    auto existing = fs::symlink_status(to, absent);
    if (fs::exists(existing) && !fs::is_directory(existing)) fs::remove(to, ec);
  }
  if (!ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(RuntimeError::os(ec.value()));
  return {};
}

}  // namespace plotvane::runtime::detail
