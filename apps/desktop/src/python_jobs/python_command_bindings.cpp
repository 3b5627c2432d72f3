// Binds the managed runtime's commands and the Python job commands, and the reader of
// the job request record.
#include "ipc/handler_registry.h"
#include "plotvane/runtime/progress.h"
#include "python_jobs/python_commands.h"
#include "python_jobs/runtime_setup.h"

namespace plotvane::app {

namespace {

// Writes a value with the same JSON writer as the progress event, so replies and events have one
// shape.
template <class E>
Outcome progress_answer(std::expected<runtime::SetupProgress, E> status) {
  if (!status) return fail_with(status.error());
  return JsonAnswer{runtime::setup_progress_json(*status)};
}

}  // namespace

void bind_python_commands(HandlerRegistry& registry) {
  // The decoder for the record that the "execute_python_job" handler reads as its argument 2.
  registry.bind_record(RecordKind::python_job_request, decoder_of<PythonJobRequest>());

  // The call waits for the whole preparation, unless one is already running; then it answers with
  // the last status.
  registry.bind("prepare_python_runtime",
                [](Call& call) -> Outcome { return progress_answer(prepare_python_runtime(call.app(0))); });
  registry.bind("cancel_python_runtime", [](Call& call) -> Outcome {
    // This only raises a flag, so the null answer does not mean that the preparation has stopped.
    cancel_python_runtime(call.app(0));
    return null_answer();
  });
  registry.bind("python_runtime_status",
                [](Call& call) -> Outcome { return progress_answer(python_runtime_status(call.app(0))); });

  registry.bind("execute_python_job", [](Call& call) -> Outcome {
    auto result =
        execute_python_job(call.app(0), call.window(1).label(), *call.record<PythonJobRequest>(2));
    // Only a job that could not be run fails here. A worker that exits with an error is still a
    // JSON answer, with "success" false.
    if (!result) return fail_with(result.error());
    return JsonAnswer{python_job_result_json(*result)};
  });
  registry.bind("cancel_python_job", [](Call& call) -> Outcome {
    // Cancelling needs no app, so the window is argument 0 here and not 1.
    cancel_python_job(call.window(0).label(), call.text(1));
    return null_answer();
  });
  registry.bind("prepare_python_outputs", [](Call& call) -> Outcome {
    return text_answer(prepare_python_outputs(call.app(0), call.window(1).label(), call.text(2)));
  });
  registry.bind("dispose_python_outputs", [](Call& call) -> Outcome {
    return null_or_error(dispose_python_outputs(call.app(0), call.window(1).label(), call.text(2)));
  });
}

}  // namespace plotvane::app
