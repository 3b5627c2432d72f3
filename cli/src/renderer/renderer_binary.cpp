/*
 * Locates the renderer program and runs it as a child process on a job file. run_renderer_job
 * covers the whole path: find_renderer_binary picks the program, run_renderer starts it and waits,
 * and the exit status is judged last. run_renderer hands back a non-zero exit as an ordinary
 * outcome, so a direct caller must check the status itself.
 */
#include "renderer/renderer_binary.h"

#include <cstdlib>
#include <system_error>

#include "plotvane/platform/process_list.h"
#include "process/child_failure.h"
#include "process/child_io.h"

namespace plotvane::cli {

namespace fs = std::filesystem;

namespace {

// The development build's renderer; empty unless the build names one.
#ifdef PLOTVANE_DEV_RENDERER_PATH
constexpr const char* kDevelopmentRenderer = PLOTVANE_DEV_RENDERER_PATH;
#else
constexpr const char* kDevelopmentRenderer = "";
#endif

bool is_regular_candidate(const fs::path& p) {
  std::error_code ec;
  // The error code overload makes a path that cannot be examined count as no candidate instead of
  // throwing.
  return !p.empty() && fs::is_regular_file(p, ec);
}

constexpr std::size_t kRendererStderrTailBytes = 1048576;

CliError renderer_missing() {
  return CliError::render(
      "Bundled renderer missing. Reinstall the Plotvane app or set PLOTVANE_RENDERER_PATH.");
}

}  // namespace

CliResult<fs::path> find_renderer_binary() {
  // A variable that is set but empty counts as unset. One that names no regular file is passed
  // over without an error, and the search goes on beside the executable.
  if (const char* env = std::getenv(kRendererPathVariable); env && *env) {
    if (is_regular_candidate(env)) return fs::path(env);
  }
  if (auto exe = platform::own_executable_path()) {
    fs::path beside = exe->parent_path() / kRendererProgramName;
    if (is_regular_candidate(beside)) return beside;
  }
  if (is_regular_candidate(kDevelopmentRenderer)) return fs::path(kDevelopmentRenderer);
  return fail(renderer_missing());
}

CliResult<RendererOutcome> run_renderer(const fs::path& renderer, const fs::path& job_file) {
  platform::ChildOptions options;
  // A bare name gets "./" in front, so "plotvane-render" becomes "./plotvane-render". It then
  // names the file in the working folder, the same one that find_renderer_binary tested, and not a
  // program to look up on PATH.
  options.program = renderer.is_absolute() || renderer.string().find('/') != std::string::npos
                        ? renderer.string()
                        : (fs::path(".") / renderer).string();
  options.args = {job_file.string()};
  options.stdin_mode = platform::StreamMode::null;
  options.stdout_mode = platform::StreamMode::null;
  options.stderr_mode = platform::StreamMode::pipe;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return fail(CliError::io(IoError{child.error().message(), std::nullopt}));
  ChildBounds bounds;
  // Standard output already goes to the null device, so there is nothing to collect; only the end
  // of the error output is kept, which bounds the memory used.
  bounds.keep_stdout = false;
  bounds.stderr_tail_bytes = kRendererStderrTailBytes;
  ChildOutcome outcome = feed_and_collect(*child, {}, bounds);
  if (outcome.end == ChildOutcome::End::wait_failed) {
    // An error number of 0 means there is no system code to report, so a fixed text takes its
    // place.
    return fail(outcome.os_error != 0 ? CliError::io(outcome.os_error)
                                      : CliError::io_message("failed to wait for the renderer"));
  }
  return RendererOutcome{outcome.status, std::move(outcome.stderr_tail)};
}

CliResult<void> run_renderer_job(const fs::path& job_file, std::string_view label) {
  auto renderer = find_renderer_binary();
  if (!renderer) return fail(std::move(renderer).error());
  auto outcome = run_renderer(*renderer, job_file);
  if (!outcome) return fail(std::move(outcome).error());
  // This is where a failed exit turns into a Render error, with the kept error output as its
  // explanation.
  if (!outcome->status.success()) {
    return fail(
        CliError::render(process_failure_message(label, outcome->status, outcome->stderr_text)));
  }
  return {};
}

}  // namespace plotvane::cli
