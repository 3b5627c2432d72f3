// Binds this concern's IPC handlers: sync_release_skills.
// Nothing is bound yet, so these commands answer "not built yet: <name>".
#include "ipc/handler_registry.h"

namespace plotvane::app {

void bind_skills_commands(HandlerRegistry& registry) { (void)registry; }

}  // namespace plotvane::app
