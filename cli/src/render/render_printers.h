// The printers of render and export.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "output/output_mode.h"
#include "output/records.h"

namespace plotvane::cli {

// "Rendered {target} [{format}] -> {output_path} ({size_bytes} bytes, {time_ms}ms)".
void print_render_result(OutputMode mode, const RenderResult& result);

// "Exported {format} to {output_path}".
void print_export_result(OutputMode mode, const RenderResult& result);

// The downloaded remote export: {"exported": true, "path", "response"} in the machine
// forms, "Exported {format} to {out}" for people.
void print_remote_export_result(OutputMode mode, const nlohmann::json& response,
                                const std::string& format, const std::string& out);

}  // namespace plotvane::cli
