/*
 * Answers both files subcommands with a not_built_yet failure naming the command, so extract
 * writes no file.
 */
#include "arms/arms.h"
#include "errors/messages.h"

namespace plotvane::cli {

CliResult<void> run_files_list(const FilesListArgs&, Context&) { return fail(messages::not_built_yet("files list")); }

CliResult<void> run_files_extract(const FilesExtractArgs&, Context&) { return fail(messages::not_built_yet("files extract")); }

}  // namespace plotvane::cli
