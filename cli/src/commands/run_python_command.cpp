/*
 * Runs Python code against a drawing, taking the code from a file, an argument or standard input.
 * A local drawing is handled by run_local_python. For a remote one the job runs on the service
 * with --server and on this machine without it, and both ways give a record that is checked for
 * failure before printing.
 */
#include <fstream>
#include <sstream>

#include "commands/command_table.h"
#include "commands/service_client.h"
#include "common/stdin_text.h"
#include "common/targets.h"
#include "jobs/local_jobs.h"
#include "jobs/python_printers.h"
#include "local/drawing_store.h"
#include "output/printers.h"
#include "plotvane/platform/utf8.h"
#include "process/work_folder.h"
#include "python/local_python.h"
#include "remote/job_polling.h"

namespace plotvane::cli {

namespace {

using nlohmann::json;

// Maps "model_bytes" and "thumbnail" to "parametric" and passes other words through unchanged, so
// the local run and the request body see the same kind.
std::string kind_word(const std::string& given) {
  if (given == "model_bytes" || given == "thumbnail") return "parametric";
  return given;
}

// Rejects bytes that are not UTF-8 here, before the text is placed in a JSON body or handed to the
// local run.
CliResult<std::string> read_code_file(const std::string& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail(std::move(bytes).error());
  if (!platform::utf8::is_valid(*bytes))
    return fail(CliError::io_message("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

// A file wins over the code argument; standard input is read only when there is no file and the
// code is missing or "-".
CliResult<std::string> code_text(const RunPythonArgs& args) {
  if (args.file) return read_code_file(*args.file);
  if (!args.code || *args.code == "-") {
    auto piped = read_stdin_text();
    if (!piped) return fail(std::move(piped).error());
    // No piped text becomes an empty string, which the caller's blank check turns into the usage
    // error.
    return piped->value_or(std::string());
  }
  return *args.code;
}

}  // namespace

CliResult<void> run_run_python(const RunPythonArgs& args, Context& ctx) {
  const std::string kind = kind_word(args.model_output_kind);
  auto code = code_text(args);
  if (!code) return fail(std::move(code).error());
  // Catches blank text from all three sources, including a file holding only white space.
  if (platform::utf8::is_blank(*code)) {
    return fail(CliError::invalid_args(
        "Must provide either Python code, --file <path>, or pipe via stdin"));
  }
  if (is_local_target(args.target)) {
    if (args.server) {
      return fail(CliError::invalid_args(
          "--server requires a remote drawing ID. Omit it to run Python on a local file."));
    }
    // The job copies the drawing as it starts: a FIFO would hold it there.
    if (auto regular = refuse_special_drawing(args.target); !regular)
      return fail(std::move(regular).error());
    auto response = run_local_python(args.target, *code, kind, true);
    if (!response) return fail(std::move(response).error());
    print_python_result(ctx.output, *response);
    return {};
  }
  auto client = cloud_sign_in_error(ctx.cli, args.server);
  if (!client) return fail(std::move(client).error());
  const json body = {{"code", *code}, {"drawingId", args.target}, {"modelOutputKind", kind}};
  // The lambda lets each way return early with its own error while the checks below are written
  // once.
  CliResult<json> record = [&]() -> CliResult<json> {
    if (args.server) {
      auto submitted = api_request(*client, kPythonRunEndpoint, body);
      if (!submitted) return fail(std::move(submitted).error());
      return wait_for_job(*client, *submitted);
    }
    return run_local_execution_job(*client, kPythonPrepareLocalEndpoint, body);
  }();
  if (!record) return fail(std::move(record).error());
  // A record can arrive successfully and still describe a failed run, so this turns it into the
  // command's error.
  if (python_job_failed(*record)) return fail(python_job_error(*record));
  print_python_job_output(ctx.output, *record);
  return {};
}

}  // namespace plotvane::cli
