/*
 * Thin wrappers that turn the platform layer's file and temporary-folder results into the command
 * line's own result type, passing each failure through io_error_of.
 */
#include "process/work_folder.h"

#include <cerrno>
#include <cstdlib>

#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/files.h"

namespace plotvane::cli {

namespace fs = std::filesystem;

fs::path system_temp_dir() {
  const char* env = std::getenv("TMPDIR");
  // Just an absolute path is accepted: TMPDIR unset, empty or relative, such as "build/tmp", gives
  // /tmp.
  if (env != nullptr && *env == '/') return fs::path(env);
  return fs::path("/tmp");
}

CliError io_error_of(const platform::PlatformError& error) {
  // A zero code means there is no system error number to report, so the message is carried
  // instead.
  if (error.code() != 0) return CliError::io(error.code());
  return CliError::io_message(error.message());
}

CliResult<platform::TempDir> create_work_folder() {
  auto dir = platform::TempDir::create(system_temp_dir(), ".tmpXXXXXX");
  if (!dir) return fail(io_error_of(dir.error()));
  // Ownership moves to the caller, whose TempDir then decides how long the folder lives.
  return std::move(*dir);
}

CliResult<platform::TempDir> create_python_work_folder() {
  auto dir = platform::TempDir::create_marked(system_temp_dir(), "plotvane_python_XXXXXX");
  if (!dir) return fail(io_error_of(dir.error()));
  return std::move(*dir);
}

CliResult<void> write_new_file(const fs::path& path, std::string_view bytes) {
  auto written = platform::write_file(path, bytes, platform::WriteOpen::truncate, 0644);
  if (!written) return fail(io_error_of(written.error()));
  return {};
}

CliResult<std::string> read_file_bytes(const fs::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return fail(io_error_of(bytes.error()));
  return std::move(*bytes);
}

}  // namespace plotvane::cli
