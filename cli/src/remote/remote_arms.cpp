/*
 * Answers the remote side of the drawing, charter, issues, run-sql, elements, cat, ls, files and
 * diff commands with an error. Each function ignores its parameters, hands its command name to
 * messages::not_built_yet and returns that text through fail, so a caller gets a failed CliResult
 * rather than an empty success. No request is sent from here, no state is shared, and the
 * functions may be called in any order.
 */
#include "remote/remote_arms.h"

#include "errors/messages.h"

namespace plotvane::cli {

// The parameters stay unnamed because the body reads none of them, which keeps compilers from
// warning about unused ones.
CliResult<void> remote_drawing_get(const DrawingGetArgs&, Context&) {
  return fail(messages::not_built_yet("drawing get"));
}
CliResult<void> remote_drawing_list(const DrawingListArgs&, Context&) {
  return fail(messages::not_built_yet("drawing list"));
}
CliResult<void> remote_drawing_create(const DrawingCreateArgs&, Context&) {
  return fail(messages::not_built_yet("drawing create"));
}
CliResult<void> remote_charter_get(const CharterGetArgs&, Context&) {
  return fail(messages::not_built_yet("charter get"));
}
CliResult<void> remote_charter_rename(const CharterRenameArgs&, Context&) {
  return fail(messages::not_built_yet("charter rename"));
}
CliResult<void> remote_issues_list(const IssuesListArgs&, Context&) {
  return fail(messages::not_built_yet("issues list"));
}
CliResult<void> remote_issues_create(const IssuesCreateArgs&, Context&) {
  return fail(messages::not_built_yet("issues create"));
}
CliResult<void> remote_issues_update(const std::string&, const std::string&, const IssueUpdateRequest&, Context&) {
  return fail(messages::not_built_yet("issues update"));
}
CliResult<void> remote_run_sql(const RunSqlArgs&, std::string_view, Context&) {
  return fail(messages::not_built_yet("run-sql"));
}
CliResult<void> remote_elements_list(const ElementsListArgs&, Context&) {
  return fail(messages::not_built_yet("elements list"));
}
CliResult<void> remote_elements_get(const ElementsGetArgs&, Context&) {
  return fail(messages::not_built_yet("elements get"));
}
CliResult<void> remote_cat(const CatArgs&, Context&) { return fail(messages::not_built_yet("cat")); }
CliResult<void> remote_ls(const LsArgs&, Context&) { return fail(messages::not_built_yet("ls")); }
CliResult<void> remote_files_list(const FilesListArgs&, Context&) {
  return fail(messages::not_built_yet("files list"));
}
CliResult<void> remote_files_extract(const FilesExtractArgs&, Context&) {
  return fail(messages::not_built_yet("files extract"));
}
// The success type is a pair of strings here, not void, yet the same fail call serves, since its
// result converts to a CliResult of either type.
CliResult<std::pair<std::string, std::string>> fetch_diff_inputs(const DiffArgs&, const std::filesystem::path&,
                                                                 Context&) {
  return fail(messages::not_built_yet("diff"));
}

}  // namespace plotvane::cli
