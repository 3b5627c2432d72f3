// Binds this concern's IPC handlers: cancel_python_job, cancel_python_runtime, dispose_model_thumbnail, dispose_python_outputs, execute_python_job, prepare_model_thumbnail, prepare_python_outputs, prepare_python_runtime, python_runtime_status, render_model_thumbnail (and the decoders of PythonJobRequest and ThumbnailRequest).
// Nothing is bound yet, so these commands answer "not built yet: <name>".
#include "ipc/handler_registry.h"

namespace plotvane::app {

void bind_python_commands(HandlerRegistry& registry) { (void)registry; }

}  // namespace plotvane::app
