// The printers every command ends with. A printer takes the output mode and the result,
// writes it to standard output and reports nothing:
//   JSON mode: the envelope {"success": true, "data": <result>} as indented JSON;
//   raw mode:  a JSON string bare, anything else as compact JSON;
//   human:     the printer's own text form.
// Failures are printed by print_command_error only.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "errors/cli_error.h"
#include "output/json_text.h"
#include "output/output_mode.h"
#include "output/record_json.h"
#include "output/stdout_writer.h"

namespace plotvane::cli {

// How print_json_result shows a free-form value in human mode.
enum class HumanForm {
  IndentedJson,  // the value as indented JSON
  CompactLine,   // the value as compact JSON on one line
};

// The generic printer of free-form JSON values (service answers, small result objects
// built by a command). Objects print with their members in ascending byte order.
void print_json_result(OutputMode mode, const nlohmann::json& value,
                       HumanForm human = HumanForm::IndentedJson);

// JSON and raw output of any JSON value (free-form or a record's declared-order form);
// returns false in human mode, when the caller prints its own form.
template <typename BasicJson>
bool print_machine_form(OutputMode mode, const BasicJson& value);

// A typed record, or a list of records: JSON and raw mode from its declaration, human
// mode through `human`.
template <typename T>
void print_record_result(OutputMode mode, const T& value, const std::function<void()>& human) {
  if (!print_machine_form(mode, record_json(value))) human();
}

// The envelope text for a successful result: `data` is indented one level.
template <typename BasicJson>
std::string success_envelope_text(const BasicJson& data) {
  std::string out = "{\n  \"success\": true,\n  \"data\": ";
  append_json(out, data, JsonLayout::Indented, 2);
  out += "\n}";
  return out;
}

template <typename BasicJson>
bool print_machine_form(OutputMode mode, const BasicJson& value) {
  switch (mode) {
    case OutputMode::Json:
      emit_stdout_line(success_envelope_text(value));
      return true;
    case OutputMode::Raw:
      if (value.is_string())
        emit_stdout_line(value.template get_ref<const std::string&>());
      else
        emit_stdout_line(json_text(value, JsonLayout::Compact));
      return true;
    case OutputMode::Human:
      break;
  }
  return false;
}

// The one failure report: with `json` the four-line envelope on standard output,
// otherwise "Error: {display}" on standard error. --raw has no failure form of its own.
void print_command_error(bool json, const CliError& error);

// The failure envelope's text (four lines, no final line feed).
std::string failure_envelope_text(std::string_view message);

// The error text of a remote job result: `explicit_message` when given, else the string
// member `result.error` of `output`, else nothing.
std::optional<std::string> job_error_text(const std::optional<std::string>& explicit_message,
                                          const nlohmann::json& output);

}  // namespace plotvane::cli
