/*
 * Tells local drawings from remote ones and demands an output path for local exports.
 */
#include "common/targets.h"

#include "errors/messages.h"
#include "plotvane/platform/files.h"

namespace plotvane::cli {

bool is_local_target(std::string_view target) {
  if (!target.empty() && platform::file_status(std::string(target))) return true;
  return target.ends_with(".jex");
}

// Despite its name this succeeds when a path is present, returning it.
CliResult<std::string> local_export_out_error(const std::optional<std::string>& out) {
  if (out) return *out;
  return fail(messages::local_exports_require_out());
}

}  // namespace plotvane::cli
