// Work folders and small file helpers of the local execution layer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "errors/cli_error.h"
#include "plotvane/platform/error.h"
#include "plotvane/platform/temp_files.h"

namespace plotvane::cli {

// A new ".tmpXXXXXX" folder in the system's temporary folder, removed with its contents
// when the owner goes away (and by the interrupt watcher on a signal).
CliResult<platform::TempDir> create_work_folder();

// A new "plotvane_python_XXXXXX-{pid}" folder in the system's temporary folder for one
// Python run (the worker package, a drawing's snapshot), removed as create_work_folder's
// is. A run killed outright cannot remove its own: the next one first removes this user's
// folders of that name whose owner process is gone.
CliResult<platform::TempDir> create_python_work_folder();

// The system's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path system_temp_dir();

// Creates or truncates `path` and writes `bytes` whole.
CliResult<void> write_new_file(const std::filesystem::path& path, std::string_view bytes);

// The whole file.
CliResult<std::string> read_file_bytes(const std::filesystem::path& path);

CliError io_error_of(const platform::PlatformError& error);

}  // namespace plotvane::cli
