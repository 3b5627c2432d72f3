// Service jobs executed on this machine: the service prepares a worker payload whose
// inputs are download addresses and a pre-signed address for the result; the tool
// downloads the inputs, runs the worker, uploads its response (or a failure result) and
// waits for the service to finish the job.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "errors/cli_error.h"
#include "remote/api_client.h"
#include "remote/downloads.h"
#include "remote/job_polling.h"

namespace plotvane::cli {

inline constexpr std::string_view kPythonPrepareLocalEndpoint = "python/prepare-local";
inline constexpr std::string_view kSqlitePrepareLocalEndpoint = "sqlite/prepare-local";

struct LocalJobSettings {
  DownloadSettings downloads{};
  JobPolling polling{};
};

// The job's final record.
CliResult<nlohmann::json> run_local_execution_job(ApiClient& client, std::string_view endpoint,
                                                  const nlohmann::json& body,
                                                  const LocalJobSettings& settings = {});

}  // namespace plotvane::cli
