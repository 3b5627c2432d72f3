// Binds this concern's IPC handlers: clear_bearer_token, get_bearer_token, store_bearer_token.
// Nothing is bound yet, so these commands answer "not built yet: <name>".
#include "ipc/handler_registry.h"

namespace plotvane::app {

void bind_auth_commands(HandlerRegistry& registry) { (void)registry; }

}  // namespace plotvane::app
