// Building the command's service client from the global options.
#pragma once

#include "commands/command_table.h"
#include "errors/cli_error.h"
#include "remote/api_client.h"

namespace plotvane::cli {

// Resolves the bearer token (flag, PLOTVANE_TOKEN, credential store) and builds the
// client for --api-url; fails only with the resolution's Auth error.
CliResult<ApiClient> build_api_client(const Cli& cli);

// build_api_client for a command that may need cloud execution: with `cloud` set an
// Auth failure reads "Cloud execution requires signing in to Plotvane. {}".
CliResult<ApiClient> cloud_sign_in_error(const Cli& cli, bool cloud);

}  // namespace plotvane::cli
