/*
 * Reads or renames a drawing's charter, locally or through the matching remote arm. Reading opens
 * the local store without the lock that renaming takes, and both commands return the first error
 * before printing anything.
 */
#include "commands/command_table.h"
#include "commands/remote_arms.h"
#include "common/targets.h"
#include "local/drawing_store.h"
#include "local/local_printers.h"
#include "local/local_queries.h"
#include "local/rename.h"

namespace plotvane::cli {

CliResult<void> run_charter_get(const CharterGetArgs& args, Context& ctx) {
  if (!is_local_target(args.target)) return remote_charter_get(args, ctx);
  auto store = open_local_drawing_to_read(args.target);
  if (!store) return fail(std::move(store).error());
  auto charter = read_local_charter(*store);
  if (!charter) return fail(std::move(charter).error());
  print_charter(ctx.output, *charter);
  return {};
}

CliResult<void> run_charter_rename(const CharterRenameArgs& args, Context& ctx) {
  // The name is checked before the target is looked at, so a bad name fails alike for local and
  // remote drawings, with nothing opened or locked.
  auto name = checked_drawing_name(args.new_name);
  if (!name) return fail(std::move(name).error());
  if (!is_local_target(args.target)) return remote_charter_rename(args, ctx);
  // Declared outside the block so that it outlives the store, which is destroyed at the block's
  // end, before the result is printed.
  nlohmann::json result;
  {
    // Locked like every other changing command, so a desktop save in between cannot
    // undo the rename.
    auto store = open_local_drawing_locked(args.target, lock_notice_for(ctx.output));
    if (!store) return fail(std::move(store).error());
    if (auto renamed = rename_local_drawing(*store, *name); !renamed) {
      return fail(std::move(renamed).error());
    }
    result = {{"drawingId", args.target}, {"name", *name}, {"success", true}};
  }
  print_rename_result(ctx.output, result, *name);
  return {};
}

}  // namespace plotvane::cli
