// check-job: one "jobs/get", printed whatever the job's state.
#include "commands/command_table.h"
#include "commands/service_client.h"
#include "output/printers.h"

namespace plotvane::cli {

CliResult<void> run_check_job(const CheckJob& args, Context& ctx) {
  auto client = build_api_client(ctx.cli);
  if (!client) return fail(client.error());
  // The wait time travels in the request body, so there is no polling loop here. Only a failure to
  // build the client or make the request becomes an error.
  const nlohmann::json body = {{"jobId", args.job_id}, {"waitForCompletionMs", args.wait_ms}};
  auto record = api_request(*client, kJobsGetEndpoint, body);
  if (!record) return fail(record.error());
  print_json_result(ctx.output, *record);
  return {};
}

}  // namespace plotvane::cli
