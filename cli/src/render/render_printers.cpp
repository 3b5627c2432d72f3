/*
 * Prints finished renders and exports, passing the machine form and the line for people to shared
 * output helpers that choose by mode.
 */
#include "render/render_printers.h"

#include <fmt/format.h>

#include "output/printers.h"
#include "output/stdout_writer.h"

namespace plotvane::cli {

void print_render_result(OutputMode mode, const RenderResult& result) {
  // The record goes in whole, while the lambda builds the text line from the same result.
  print_record_result(mode, result, [&] {
    emit_stdout_line(fmt::format("Rendered {} [{}] -> {} ({} bytes, {}ms)", result.target,
                                 result.format, result.output_path, result.size_bytes,
                                 result.time_ms));
  });
}

void print_export_result(OutputMode mode, const RenderResult& result) {
  print_record_result(mode, result, [&] {
    emit_stdout_line(fmt::format("Exported {} to {}", result.format, result.output_path));
  });
}

void print_remote_export_result(OutputMode mode, const nlohmann::json& response,
                                const std::string& format, const std::string& out) {
  // Keys print in insertion order, so these assignments fix the order of the output.
  nlohmann::ordered_json value;
  value["exported"] = true;
  value["path"] = out;
  value["response"] = response;
  // A false return means nothing was printed for machines, so the text line follows.
  if (!print_machine_form(mode, value))
    emit_stdout_line(fmt::format("Exported {} to {}", format, out));
}

}  // namespace plotvane::cli
