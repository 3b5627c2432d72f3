// Small pieces shared by the local render, the thumbnail cache, model previews and exports:
// paths as job text, JSON literals for generated Python, job files, publishing a result
// over the user's output path, and a streaming SHA-256.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "errors/cli_error.h"

namespace plotvane::cli {

// The path as job text; a path that is not valid UTF-8 cannot travel in JSON and is the
// I/O error "Path is not valid Unicode: {path}".
CliResult<std::string> job_path_text(const std::filesystem::path& path);

// `text` as a JSON string literal (also a valid Python literal); invalid UTF-8 becomes
// U+FFFD so that generated code never carries raw bytes.
std::string json_string_literal(std::string_view text);

// Compact JSON with members in ascending key order; a value that cannot be written is
// the JSON error.
CliResult<std::string> compact_json_text(const nlohmann::json& value);

// Serialises `job` and writes it to `path` (JSON error, then I/O error).
CliResult<void> write_job_file(const std::filesystem::path& path, const nlohmann::json& job);

// How a failed final rename is reported by publish_file.
enum class RenameFailure { io, render_persist };

// Publishes `source`'s content at `out`: a ".tmpXXXXXX" file in the folder of `out`
// ("." when it names none) gets the bytes and is renamed over `out`. The replaced file's
// mode is kept; a new file gets 0666 under the umask. Any failure leaves `out` as it
// was and removes the temporary file; a failed rename is Render "failed to persist
// temporary file: {}" with `render_persist`, else Io.
CliResult<void> publish_bytes(const std::filesystem::path& out, std::string_view bytes,
                              RenameFailure rename_failure);
// As publish_bytes, streaming the content of `source`.
CliResult<void> publish_file_copy(const std::filesystem::path& out,
                                  const std::filesystem::path& source,
                                  RenameFailure rename_failure);

// Whole milliseconds since `start`.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start);

}  // namespace plotvane::cli
