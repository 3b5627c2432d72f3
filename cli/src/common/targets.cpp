#include "common/targets.h"

#include <sys/stat.h>

#include "errors/messages.h"

namespace plotvane::cli {

bool is_local_target(std::string_view target) {
  std::string path(target);
  struct stat st;
  if (!path.empty() && ::stat(path.c_str(), &st) == 0) return true;
  return target.ends_with(".jex");
}

CliResult<std::string> local_export_out_error(const std::optional<std::string>& out) {
  if (out) return *out;
  return fail(messages::local_exports_require_out());
}

}  // namespace plotvane::cli
