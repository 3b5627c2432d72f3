// Finding the renderer program plotvane-render and starting it on a job file.
//
// Candidates, first existing regular file wins: $PLOTVANE_RENDERER_PATH, plotvane-render
// beside the running executable, then the development build's renderer (a path fixed at
// build time, empty in release builds). The renderer gets the job file as its only
// argument, inherits the environment and working folder, reads /dev/null, has its output
// discarded and the last 1 MiB of its error output kept; it is waited for without a
// time-out.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "errors/cli_error.h"
#include "plotvane/platform/child_process.h"

namespace plotvane::cli {

inline constexpr const char* kRendererPathVariable = "PLOTVANE_RENDERER_PATH";
inline constexpr const char* kRendererProgramName = "plotvane-render";

// The renderer's path, or Render "Bundled renderer missing. Reinstall the Plotvane app or
// set PLOTVANE_RENDERER_PATH.".
CliResult<std::filesystem::path> find_renderer_binary();

struct RendererOutcome {
  platform::ExitStatus status;
  std::string stderr_text;  // the last 1048576 bytes of the error output
};

// Runs `renderer` on `job_file` and waits for it. A start or wait failure is Io.
CliResult<RendererOutcome> run_renderer(const std::filesystem::path& renderer,
                                        const std::filesystem::path& job_file);

// Finds the renderer and runs it on `job_file`: a missing renderer as find_renderer_binary
// reports it, a start failure as Io, a non-zero exit (or a signal death, "exit code:
// 128 + n") as Render "{label} failed ({status}): {last 4096 characters of stderr}".
CliResult<void> run_renderer_job(const std::filesystem::path& job_file, std::string_view label);

}  // namespace plotvane::cli
