// Files the user granted to the front end, kept across restarts in
// local-file-grants.json, and the check for files a drawing links to.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "errors/desktop_error.h"
#include "ipc/call.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

inline constexpr std::string_view kGrantsFile = "local-file-grants.json";

// Records one file the scope already allows; a file granted before is not written again.
Result<void> grant_local_file(const shell::App& app, std::string_view path_text);
// Allows every listed file that still exists; the list itself is left as it is.
Result<void> restore_local_file_grants(const shell::App& app);
// The LocalExternalFileStatus record as compact JSON.
JsonAnswer read_local_external_file(const shell::App& app, std::string_view file_path,
                                    std::string_view owning_jex_path);

}  // namespace plotvane::app
