/*
 * Compares two drawings in three steps that stop at the first failure: bring both arguments to
 * local inputs, diff those, print the result.
 */
#include <filesystem>

#include "commands/command_table.h"
#include "commands/remote_arms.h"
#include "local/diff.h"
#include "local/local_messages.h"
#include "local/local_printers.h"
#include "plotvane/platform/temp_files.h"

namespace plotvane::cli {

CliResult<void> run_diff(const DiffArgs& args, Context& ctx) {
  std::error_code ec;
  // The error_code overload reports failure instead of throwing, which allows the fallback below.
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  // The work folder for downloaded drawings; made for two local files too.
  auto work = platform::TempDir::create(tmp, ".tmpXXXXXX");
  if (!work) return fail(local_messages::io_from(work.error()));
  auto inputs = fetch_diff_inputs(args, work->path(), ctx);
  if (!inputs) return fail(std::move(inputs).error());
  auto diff = diff_local_drawings(inputs->first, inputs->second);
  if (!diff) return fail(std::move(diff).error());
  // Puts back the texts the user typed, so that the output does not name copies in the work
  // folder.
  diff->target_a = args.file_a;
  diff->target_b = args.file_b;
  print_drawing_diff(ctx.output, *diff);
  return {};
}

}  // namespace plotvane::cli
