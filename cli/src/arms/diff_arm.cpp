/*
 * Compares two local drawings and prints the difference to the context's output. The work folder
 * comes first, so a failure to create it is reported ahead of any other error, and a pair with a
 * non-local side then ends in a not_built_yet failure.
 */
#include "arms/arms.h"
#include "common/targets.h"
#include "errors/messages.h"
#include "local/diff.h"
#include "local/local_messages.h"
#include "local/local_printers.h"
#include "plotvane/platform/temp_files.h"

#include <filesystem>

namespace plotvane::cli {

CliResult<void> run_diff(const DiffArgs& args, Context& ctx) {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  // The error_code overload does not throw for a missing temp folder, so the fallback can be set
  // here.
  if (ec) tmp = "/tmp";
  // The work folder for downloaded drawings; made for two local files too.
  auto work = platform::TempDir::create(tmp, ".tmpXXXXXX");
  if (!work) return fail(local_messages::io_from(work.error()));
  if (!is_local_target(args.file_a) || !is_local_target(args.file_b)) {
    return fail(messages::not_built_yet("diff"));
  }
  auto diff = diff_local_drawings(args.file_a, args.file_b);
  if (!diff) return fail(std::move(diff).error());
  // The printer gets the targets as the user typed them.
  diff->target_a = args.file_a;
  diff->target_b = args.file_b;
  print_drawing_diff(ctx.output, *diff);
  return {};
}

}  // namespace plotvane::cli
