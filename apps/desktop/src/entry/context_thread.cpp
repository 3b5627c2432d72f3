/*
 * Runs the context job on a large-stack thread and carries its result back through a local the
 * thread writes by reference, which works because the call waits for the thread.
 */
#include "entry/context_thread.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "plotvane/platform/threads.h"

namespace plotvane::app {

Result<shell::Context> build_context_on_thread(const std::function<Result<shell::Context>()>& job) {
  std::optional<Result<shell::Context>> context;
  auto ran = platform::run_on_thread_with_stack(kContextStackBytes, "gen-context", [&] {
    try {
      context.emplace(job());
    } catch (...) {
      context.reset();  // an exception must not leave this thread
    }
  });
  if (!ran) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                 ran.error().message().c_str());
    std::abort();
  }
  // An empty optional means the job threw, an empty Result that it failed. Both get the same text,
  // so the job's own message is not passed on.
  if (!context || !*context) return fail(DesktopError::failed(std::string(kContextFailed)));
  return std::move(**context);
}

}  // namespace plotvane::app
