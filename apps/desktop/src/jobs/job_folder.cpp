/*
 * Checks job ids, builds the path of a job's folder, and makes or removes that folder. Only
 * job_folder checks the id; make_job_folder and remove_job_folder act on whatever path they get,
 * so they rely on one that came from it.
 */
#include "jobs/job_folder.h"

#include <system_error>

namespace plotvane::app {

namespace fs = std::filesystem;

bool is_valid_job_id(std::string_view job_id) {
  // Neither '.' nor '/' passes the loop, so an id is a single path component and cannot be "..".
  if (job_id.empty() || job_id.size() > 64) return false;
  for (char c : job_id) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<fs::path> job_folder(const shell::App& app, const JobKind& kind,
                            std::string_view window_label, std::string_view job_id) {
  if (!is_valid_job_id(job_id))
    return fail(DesktopError::invalid_args(std::string(kind.invalid_id)));
  auto data = app.path().app_data_dir();
  if (!data) return fail_with(data.error());
  return *data / kind.folder / fs::path(std::string(window_label)) / fs::path(std::string(job_id));
}

Result<void> make_job_folder(const fs::path& folder) {
  std::error_code ec;
  // A folder that already exists is no error, so making it twice succeeds.
  fs::create_directories(folder, ec);
  if (ec) return fail(DesktopError::os(ec.value()));
  return {};
}

Result<void> remove_job_folder(const fs::path& folder) {
  std::error_code ec;
  // Nothing to do when its metadata cannot be read (absent, or not reachable).
  const auto status = fs::status(folder, ec);
  if (ec || !fs::exists(status)) return {};
  fs::remove_all(folder, ec);
  if (ec) return fail(DesktopError::os(ec.value()));
  return {};
}

}  // namespace plotvane::app
