// The folder of one native job: <app data>/<kind's folder>/<window label>/<job id>, where
// the front end writes a job's inputs and reads its outputs. It is made when the front
// end prepares the job and removed, with all it holds, when the front end disposes of it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "errors/desktop_error.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

// What tells one kind of job's folders from another's.
struct JobKind {
  std::string_view folder;      // below the app data folder ("python-jobs")
  std::string_view invalid_id;  // the refusal of an id that is not one
};

// 1 to 64 characters of A-Z, a-z, 0-9 and "-".
bool is_valid_job_id(std::string_view job_id);

// The job's folder; nothing is created.
Result<std::filesystem::path> job_folder(const shell::App& app, const JobKind& kind,
                                         std::string_view window_label, std::string_view job_id);

// Makes the folder and those above it.
Result<void> make_job_folder(const std::filesystem::path& folder);

// Removes a job folder with all it holds; a folder that cannot be looked at is left.
Result<void> remove_job_folder(const std::filesystem::path& folder);

}  // namespace plotvane::app
