// Binds this concern's IPC handlers: the queues of opened documents and of sign-in
// callbacks that the front end takes.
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

void bind_opened_commands(HandlerRegistry& registry) {
  registry.bind("take_pending_open_files", [](Call& call) -> Outcome {
    return JsonAnswer{json_array(take_pending_open_files(call.window(0)))};
  });
  registry.bind("take_pending_auth_callbacks", [](Call& call) -> Outcome {
    return JsonAnswer{json_array(take_auth_callbacks(call.app(0)))};
  });
}

}  // namespace plotvane::app
