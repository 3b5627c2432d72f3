// The remote halves of the commands that take a local or remote target. The command's
// arm checks its arguments, decides with is_local_target and, for a remote drawing,
// calls the function here, which builds the service client, sends the requests and
// prints the result. Each returns its failure unchanged and prints nothing then.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "commands/command_table.h"
#include "errors/cli_error.h"
#include "output/records.h"
#include "remote/api_client.h"

namespace plotvane::cli {

// drawing
CliResult<void> remote_drawing_get(const DrawingGetArgs& args, Context& ctx);
CliResult<void> remote_drawing_list(const DrawingListArgs& args, Context& ctx);
// Without --out; --organization goes out as organizationId.
CliResult<void> remote_drawing_create(const DrawingCreateArgs& args, Context& ctx);

// charter; the arm has checked the new name already, this sends it trimmed.
CliResult<void> remote_charter_get(const CharterGetArgs& args, Context& ctx);
CliResult<void> remote_charter_rename(const CharterRenameArgs& args, Context& ctx);

// issues; the arm has validated the title or the update request already.
CliResult<void> remote_issues_list(const IssuesListArgs& args, Context& ctx);
CliResult<void> remote_issues_create(const IssuesCreateArgs& args, Context& ctx);
// The shared road of update, close, reopen and dismiss.
CliResult<void> remote_issues_update(const std::string& target, const std::string& issue_id,
                                     const IssueUpdateRequest& request, Context& ctx);

// run-sql on a remote drawing; `sql` is the text the arm took from QUERY or standard input.
// With --server the service runs the query ("sqlite/run"); without it the service prepares
// a job that `run_here` executes on this machine, returning the job's final record.
using SqlJobRunner =
    std::function<CliResult<nlohmann::json>(ApiClient& client, const nlohmann::json& body)>;
CliResult<void> remote_run_sql(const RunSqlArgs& args, std::string_view sql, Context& ctx,
                               const SqlJobRunner& run_here);

// elements, cat, ls
CliResult<void> remote_elements_list(const ElementsListArgs& args, Context& ctx);
CliResult<void> remote_elements_get(const ElementsGetArgs& args, Context& ctx);
CliResult<void> remote_cat(const CatArgs& args, Context& ctx);
// A remote target, or none (the user's drawings).
CliResult<void> remote_ls(const LsArgs& args, Context& ctx);

// files
CliResult<void> remote_files_list(const FilesListArgs& args, Context& ctx);
CliResult<void> remote_files_extract(const FilesExtractArgs& args, Context& ctx);

// diff: the two paths to compare. Local arguments come back unchanged; each remote one
// is exported by the service and downloaded into `work_dir` as "0.jex" or "1.jex"
// (FILE_A, FILE_B), one after the other. The caller owns and removes `work_dir`.
CliResult<std::pair<std::string, std::string>> fetch_diff_inputs(
    const DiffArgs& args, const std::filesystem::path& work_dir, Context& ctx);

}  // namespace plotvane::cli
