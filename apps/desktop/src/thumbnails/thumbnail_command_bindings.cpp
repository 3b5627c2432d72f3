// Binds the model thumbnail commands and the reader of their request record.
#include "ipc/handler_registry.h"
#include "thumbnails/model_thumbnails.h"

namespace plotvane::app {

// The three commands share one argument layout: 0 is the app, 1 the calling window, whose label is
// passed on, and 2 the payload.
void bind_thumbnail_commands(HandlerRegistry& registry) {
  registry.bind_record(RecordKind::thumbnail_request, decoder_of<ThumbnailRequest>());
  registry.bind("prepare_model_thumbnail", [](Call& call) -> Outcome {
    return text_answer(prepare_model_thumbnail(call.app(0), call.window(1).label(), call.text(2)));
  });
  registry.bind("render_model_thumbnail", [](Call& call) -> Outcome {
    // The record is read as the same type whose decoder is registered above under
    // thumbnail_request. Its failure goes out as an error, its value as JSON.
    auto result = render_model_thumbnail(call.app(0), call.window(1).label(),
                                         *call.record<ThumbnailRequest>(2));
    if (!result) return fail_with(result.error());
    return JsonAnswer{thumbnail_result_json(*result)};
  });
  registry.bind("dispose_model_thumbnail", [](Call& call) -> Outcome {
    return null_or_error(
        dispose_model_thumbnail(call.app(0), call.window(1).label(), call.text(2)));
  });
}

}  // namespace plotvane::app
