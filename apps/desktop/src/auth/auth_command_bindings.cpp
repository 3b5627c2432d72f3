// Binds the sign-in token commands: get_bearer_token, store_bearer_token,
// clear_bearer_token. Their answers are always a TokenCommandResult.
#include "auth/token_commands.h"
#include "ipc/handler_registry.h"

namespace plotvane::app {

void bind_auth_commands(HandlerRegistry& registry) {
  registry.bind("get_bearer_token", [](Call& call) -> Outcome {
    return JsonAnswer{to_json(get_bearer_token(call.app(0)))};
  });
  registry.bind("store_bearer_token", [](Call& call) -> Outcome {
    return JsonAnswer{to_json(store_bearer_token(call.app(0), call.text(1)))};
  });
  registry.bind("clear_bearer_token", [](Call& call) -> Outcome {
    return JsonAnswer{to_json(clear_bearer_token(call.app(0)))};
  });
}

}  // namespace plotvane::app
