// update-drawing: submit a JSON patch and, unless --no-wait, wait for its job.
#include <cerrno>
#include <fstream>
#include <sstream>

#include "commands/command_table.h"
#include "commands/service_client.h"
#include "common/stdin_text.h"
#include "errors/messages.h"
#include "output/printers.h"
#include "plotvane/platform/json/outside_text.h"
#include "plotvane/platform/utf8.h"
#include "remote/job_polling.h"
#include "remote/remote_messages.h"

namespace plotvane::cli {
namespace {

// Takes "-" as standard input and anything else as a path. Missing piped text becomes an empty
// string, which is left to the JSON parser to judge.
CliResult<std::string> read_patch_text(const std::string& patch) {
  if (patch == "-") {
    auto piped = read_stdin_text();
    if (!piped) return fail(piped.error());
    return piped->value_or(std::string());
  }
  std::ifstream in(patch, std::ios::binary);
  if (!in) return fail(CliError::io(errno != 0 ? errno : ENOENT));
  std::ostringstream text;
  // An empty file inserts nothing, which sets failbit on `text` alone; str() still gives an empty
  // string.
  text << in.rdbuf();
  if (in.bad()) return fail(CliError::io(errno != 0 ? errno : EIO));
  std::string bytes = std::move(text).str();
  if (!platform::utf8::is_valid(bytes)) return fail(messages::stdin_not_utf8());
  return bytes;
}

// Returns the fallback for a non-object record, a missing key or a value of another type, so
// printing and error reporting need no checks of their own.
std::string string_or(const nlohmann::json& record, const char* key, std::string fallback) {
  if (record.is_object()) {
    const auto it = record.find(key);
    if (it != record.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// A record {"jobId": "j7"} without a status reads "Drawing update job j7: unknown".
void print_update_job(OutputMode mode, const nlohmann::json& record) {
  if (print_machine_form(mode, record)) return;
  stdout_writer().line("Drawing update job " + string_or(record, "jobId", "") + ": " +
                       string_or(record, "status", "unknown"));
}

}  // namespace

// The patch is read and parsed before the client is built, so a bad path or malformed JSON is
// reported without needing a token.
CliResult<void> run_update_drawing(const UpdateDrawing& args, Context& ctx) {
  auto text = read_patch_text(args.patch);
  if (!text) return fail(text.error());
  auto parsed = platform::json::parse_outside(*text);
  if (!parsed) return fail(CliError::json_from_exception_text(parsed.error().message));
  nlohmann::json patch = std::move(*parsed);
  auto client = build_api_client(ctx.cli);
  if (!client) return fail(client.error());
  auto submitted =
      api_request(*client, "drawings/update", {{"drawingId", args.target}, {"patch", patch}});
  if (!submitted) return fail(submitted.error());
  // With --no-wait the submit answer itself serves as the record. Only the chosen branch is
  // evaluated, so the move cannot empty what wait_for_job reads.
  auto record = args.no_wait ? CliResult<nlohmann::json>(std::move(*submitted))
                             : wait_for_job(*client, *submitted);
  if (!record) return fail(record.error());
  // Applies to both kinds of record. A string "error" becomes the message; if it is missing or not
  // a string, the general text is used.
  if (is_failed_job(*record)) {
    return fail(CliError::general(
        string_or(*record, "error", std::string(messages::drawing_update_failed()))));
  }
  print_update_job(ctx.output, *record);
  return {};
}

}  // namespace plotvane::cli
