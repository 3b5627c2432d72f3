// Binds the managed runtime's commands, the Python job commands and the model thumbnail
// commands, and the readers of their two request records.
#include "ipc/handler_registry.h"
#include "plotvane/runtime/progress.h"
#include "python_jobs/python_commands.h"
#include "python_jobs/runtime_setup.h"
#include "thumbnails/model_thumbnails.h"

namespace plotvane::app {

namespace {

Outcome progress_answer(std::expected<runtime::SetupProgress, std::string> status) {
  if (!status) return std::unexpected(status.error());
  return JsonAnswer{runtime::setup_progress_json(*status)};
}

Outcome text_answer(std::expected<std::string, std::string> text) {
  if (!text) return std::unexpected(text.error());
  return JsonAnswer{nlohmann::json(*text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Outcome null_or_error(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(done.error());
  return null_answer();
}

template <class T>
RecordDecoder decoder_of() {
  return [](const platform::json::Node& node) -> std::expected<std::any, std::string> {
    T value{};
    if (auto read = platform::json::decode(node, value, platform::json::Source()); !read) {
      return std::unexpected(read.error().message);
    }
    return std::any(std::move(value));
  };
}

}  // namespace

void bind_python_commands(HandlerRegistry& registry) {
  registry.bind_record(RecordKind::python_job_request, decoder_of<PythonJobRequest>());
  registry.bind_record(RecordKind::thumbnail_request, decoder_of<ThumbnailRequest>());

  registry.bind("prepare_python_runtime",
                [](Call& call) -> Outcome { return progress_answer(prepare_python_runtime(call.app(0))); });
  registry.bind("cancel_python_runtime", [](Call& call) -> Outcome {
    cancel_python_runtime(call.app(0));
    return null_answer();
  });
  registry.bind("python_runtime_status",
                [](Call& call) -> Outcome { return progress_answer(python_runtime_status(call.app(0))); });

  registry.bind("execute_python_job", [](Call& call) -> Outcome {
    auto result = execute_python_job(call.app(0), call.window(1).label(), *call.record<PythonJobRequest>(2));
    if (!result) return std::unexpected(result.error());
    return JsonAnswer{python_job_result_json(*result)};
  });
  registry.bind("cancel_python_job", [](Call& call) -> Outcome {
    cancel_python_job(call.window(0).label(), call.text(1));
    return null_answer();
  });
  registry.bind("prepare_python_outputs", [](Call& call) -> Outcome {
    return text_answer(prepare_python_outputs(call.app(0), call.window(1).label(), call.text(2)));
  });
  registry.bind("dispose_python_outputs", [](Call& call) -> Outcome {
    return null_or_error(dispose_python_outputs(call.app(0), call.window(1).label(), call.text(2)));
  });

  registry.bind("prepare_model_thumbnail", [](Call& call) -> Outcome {
    return text_answer(prepare_model_thumbnail(call.app(0), call.window(1).label(), call.text(2)));
  });
  registry.bind("render_model_thumbnail", [](Call& call) -> Outcome {
    auto result = render_model_thumbnail(call.app(0), call.window(1).label(), *call.record<ThumbnailRequest>(2));
    if (!result) return std::unexpected(result.error());
    return JsonAnswer{thumbnail_result_json(*result)};
  });
  registry.bind("dispose_model_thumbnail", [](Call& call) -> Outcome {
    return null_or_error(dispose_model_thumbnail(call.app(0), call.window(1).label(), call.text(2)));
  });
}

}  // namespace plotvane::app
