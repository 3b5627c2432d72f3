// Binds the managed runtime's commands: prepare_python_runtime, cancel_python_runtime and
// python_runtime_status. The job and thumbnail commands are not bound yet and answer
// "not built yet: <name>".
#include "ipc/handler_registry.h"
#include "plotvane/runtime/progress.h"
#include "python_jobs/runtime_setup.h"

namespace plotvane::app {

namespace {

Outcome progress_answer(std::expected<runtime::SetupProgress, std::string> status) {
  if (!status) return std::unexpected(status.error());
  return JsonAnswer{runtime::setup_progress_json(*status)};
}

}  // namespace

void bind_python_commands(HandlerRegistry& registry) {
  registry.bind("prepare_python_runtime",
                [](Call& call) -> Outcome { return progress_answer(prepare_python_runtime(call.app(0))); });
  registry.bind("cancel_python_runtime", [](Call& call) -> Outcome {
    cancel_python_runtime(call.app(0));
    return null_answer();
  });
  registry.bind("python_runtime_status",
                [](Call& call) -> Outcome { return progress_answer(python_runtime_status(call.app(0))); });
}

}  // namespace plotvane::app
