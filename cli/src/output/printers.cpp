/*
 * Turns results, failures and remote job answers into the text a command ends with. Free-form
 * results are offered to the machine form first and get a human layout only when it declines.
 * Failure text is redacted before the output path is chosen, so the envelope and the plain line
 * both carry the redacted form.
 */
#include "output/printers.h"

#include "plotvane/http/client.h"

namespace plotvane::cli {

void print_json_result(OutputMode mode, const nlohmann::json& value, HumanForm human) {
  if (print_machine_form(mode, value)) return;
  auto& out = stdout_writer();
  out.line(json_text(
      value, human == HumanForm::IndentedJson ? JsonLayout::Indented : JsonLayout::Compact));
}

std::string failure_envelope_text(std::string_view message) {
  std::string out = "{\n  \"success\": false,\n  \"error\": ";
  // Dumping through the JSON library escapes quotes and line feeds, so a message of several lines
  // still fills one line of the envelope.
  append_json(out, nlohmann::json(std::string(message)), JsonLayout::Compact);
  out += "\n}";
  return out;
}

void print_command_error(bool json, const CliError& error) {
  // A server may echo the bearer token in any text it sends back.
  const std::string text = http::redact_known_secrets(error.display());
  if (json) {
    emit_stdout_line(failure_envelope_text(text));
  } else {
    write_stderr_line("Error: " + text);
  }
}

std::optional<std::string> job_error_text(const std::optional<std::string>& explicit_message,
                                          const nlohmann::json& output) {
  if (explicit_message) return explicit_message;
  if (output.is_object()) {
    auto result = output.find("result");
    if (result != output.end() && result->is_object()) {
      // A number or object under `error` gives nothing; get<std::string>() would throw on it.
      auto error = result->find("error");
      if (error != result->end() && error->is_string()) return error->get<std::string>();
    }
  }
  return std::nullopt;
}

}  // namespace plotvane::cli
