/*
 * Summarises, lists and creates drawings, locally or remotely. The target decides the side for get
 * and the presence of --out decides it for create, while list is remote only; the remote side is
 * handed over whole, together with its printing.
 */
#include "commands/command_table.h"
#include "commands/remote_arms.h"
#include "common/targets.h"
#include "local/drawing_store.h"
#include "local/local_messages.h"
#include "local/local_printers.h"
#include "local/local_queries.h"
#include "output/printers.h"
#include "render/create_drawing.h"

namespace plotvane::cli {

CliResult<void> run_drawing_get(const DrawingGetArgs& args, Context& ctx) {
  if (!is_local_target(args.target)) return remote_drawing_get(args, ctx);
  auto store = open_local_drawing_to_read(args.target);
  if (!store) return fail(std::move(store).error());
  auto summary = read_local_drawing_summary(*store);
  if (!summary) return fail(std::move(summary).error());
  print_drawing_summary(ctx.output, *summary);
  return {};
}

CliResult<void> run_drawing_list(const DrawingListArgs& args, Context& ctx) {
  return remote_drawing_list(args, ctx);
}

CliResult<void> run_drawing_create(const DrawingCreateArgs& args, Context& ctx) {
  if (!args.out) return remote_drawing_create(args, ctx);
  // Reached only with --out set. Checking before create_local_drawing means that a refused command
  // leaves no file behind.
  if (args.organization) return fail(local_messages::organization_applies_to_remote());
  auto created = create_local_drawing(*args.out, args.name, args.description);
  if (!created) return fail(std::move(created).error());
  print_json_result(ctx.output, *created, HumanForm::CompactLine);
  return {};
}

}  // namespace plotvane::cli
