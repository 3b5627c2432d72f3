// Binds sync_release_skills: a forced reconciliation; null on success, its error text
// rejects the call.
#include "ipc/handler_registry.h"
#include "release_skills/skills_reconcile.h"

namespace plotvane::app {

void bind_skills_commands(HandlerRegistry& registry) {
  registry.bind("sync_release_skills", [](Call& call) -> Outcome {
    if (auto done = reconcile_release_skills(call.app(0), true); !done)
      return fail_with(done.error());
    return null_answer();
  });
}

}  // namespace plotvane::app
