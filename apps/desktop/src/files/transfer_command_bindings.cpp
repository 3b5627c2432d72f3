// Binds this concern's IPC handlers. Bound: take_pending_open_files,
// take_pending_auth_callbacks. Still answering "not built yet: <name>": fs_read_binary,
// fs_write_binary, prepare_s3_upload, send_s3_upload, close_s3_upload, open_file_preview,
// open_file_preview_bytes, sync_dock_drawings.
#include <nlohmann/json.hpp>

#include "ipc/handler_registry.h"
#include "opened/auth_callbacks.h"
#include "opened/opened_documents.h"

namespace plotvane::app {
namespace {

std::string json_array(const std::vector<std::string>& texts) {
  return nlohmann::json(texts).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void bind_transfer_commands(HandlerRegistry& registry) {
  registry.bind("take_pending_open_files", [](Call& call) -> Outcome {
    return JsonAnswer{json_array(take_pending_open_files(call.window(0)))};
  });
  registry.bind("take_pending_auth_callbacks", [](Call& call) -> Outcome {
    return JsonAnswer{json_array(take_auth_callbacks(call.app(0)))};
  });
}

}  // namespace plotvane::app
