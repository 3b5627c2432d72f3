// Finding the renderer program plotvane-render and starting it on a job file.
//
// Candidates, first existing regular file wins: $PLOTVANE_RENDERER_PATH, plotvane-render
// beside the running executable, then the development build's renderer (a path fixed at
// build time, empty in release builds). The renderer gets the job file as its only
// argument, inherits the environment and working folder, reads nothing, has its output
// discarded and its error output captured; it is waited for without a time-out.
#pragma once

#include <filesystem>
#include <string>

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
  std::string stderr_text;  // the whole error output, bytes as written
};

// Runs `renderer` on `job_file` and waits for it. A start or wait failure is Io.
CliResult<RendererOutcome> run_renderer(const std::filesystem::path& renderer,
                                        const std::filesystem::path& job_file);

}  // namespace plotvane::cli
