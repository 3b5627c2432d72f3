/*
 * Lists, creates and changes the issues of a drawing, locally or through the service. Listing
 * opens the store for reading, while creating and changing open it under a lock. The four changing
 * commands differ only in the request they build and share apply_issue_update. Requests and titles
 * are validated before the target is looked at, so both kinds of target refuse the same input.
 */
#include "commands/command_table.h"
#include "commands/remote_arms.h"
#include "common/targets.h"
#include "local/drawing_store.h"
#include "local/issues.h"
#include "local/local_printers.h"
#include "output/printers.h"
#include "output/record_json.h"

namespace plotvane::cli {

namespace {

// The shared flow of update, close, reopen and dismiss.
CliResult<void> apply_issue_update(Context& ctx, const std::string& target,
                                   const std::string& issue_id, const IssueUpdateRequest& request) {
  if (auto valid = validate_issue_update(request); !valid) return fail(std::move(valid).error());
  if (!is_local_target(target)) return remote_issues_update(target, issue_id, request, ctx);
  // Declared outside the block so that it outlives the store: the locked store is destroyed at the
  // closing brace, before anything is printed.
  nlohmann::json value;
  {
    auto store = open_local_drawing_locked(target, lock_notice_for(ctx.output));
    if (!store) return fail(std::move(store).error());
    auto issue = update_local_issue_status(*store, issue_id, request);
    if (!issue) return fail(std::move(issue).error());
    // The issue is local to this block, so its JSON form is taken now for the printing below.
    value = record_generic(*issue);
  }
  print_issue_updated(ctx.output, value, issue_id);
  return {};
}

}  // namespace

CliResult<void> run_issues_list(const IssuesListArgs& args, Context& ctx) {
  if (!is_local_target(args.target)) return remote_issues_list(args, ctx);
  auto store = open_local_drawing_to_read(args.target);
  if (!store) return fail(std::move(store).error());
  auto printer = issue_list_printer(ctx.output);
  // Both callbacks take the same store and status filter, so the check and the walk are about the
  // same selection.
  return print_local_listing(
      *store, printer, [&] { return check_local_issues(*store, args.status); },
      [&](const RecordVisitor<IssueSummary>& visit) {
        return for_each_local_issue(*store, args.status, visit);
      });
}

CliResult<void> run_issues_create(const IssuesCreateArgs& args, Context& ctx) {
  if (auto valid = validate_issue_title(args.title); !valid) return fail(std::move(valid).error());
  if (!is_local_target(args.target)) return remote_issues_create(args, ctx);
  IssueSummary issue;
  {
    auto store = open_local_drawing_locked(args.target, lock_notice_for(ctx.output));
    if (!store) return fail(std::move(store).error());
    auto created = create_local_issue(*store, args.title, args.content);
    if (!created) return fail(std::move(created).error());
    // Moved out because `created` and the store both end with this block, while printing follows
    // it.
    issue = std::move(*created);
  }
  print_issue_created(ctx.output, issue);
  return {};
}

CliResult<void> run_issues_update(const IssuesUpdateArgs& args, Context& ctx) {
  // Title, status and reason go on just as given; whether the combination is acceptable is left to
  // validate_issue_update.
  return apply_issue_update(ctx, args.target, args.issue_id,
                            IssueUpdateRequest{args.title, args.status, args.reason});
}

CliResult<void> run_issues_close(const IssuesCloseArgs& args, Context& ctx) {
  // Title and reason stay unset, so the request carries the status "closed" alone.
  return apply_issue_update(ctx, args.target, args.issue_id,
                            IssueUpdateRequest{std::nullopt, "closed", std::nullopt});
}

CliResult<void> run_issues_reopen(const IssuesReopenArgs& args, Context& ctx) {
  return apply_issue_update(ctx, args.target, args.issue_id,
                            IssueUpdateRequest{std::nullopt, "open", std::nullopt});
}

CliResult<void> run_issues_dismiss(const IssuesDismissArgs& args, Context& ctx) {
  // Of the three fixed-status commands this one alone passes a reason on.
  return apply_issue_update(ctx, args.target, args.issue_id,
                            IssueUpdateRequest{std::nullopt, "dismissed", args.reason});
}

}  // namespace plotvane::cli
