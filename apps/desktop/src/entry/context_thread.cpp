#include "entry/context_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace plotvane::app {

namespace {

struct ContextJob {
  const std::function<Result<shell::Context>()>* job;
  std::optional<Result<shell::Context>> context;
};

void* run_context_job(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "gen-context");
  try {
    job->context.emplace((*job->job)());
  } catch (...) {
    job->context.reset();  // an exception must not leave this thread
  }
  return nullptr;
}

}  // namespace

Result<shell::Context> build_context_on_thread(const std::function<Result<shell::Context>()>& job) {
  ContextJob state{&job, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  int error = pthread_create(&thread, &attr, run_context_job, &state);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n",
                 std::strerror(error), error);
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!state.context || !*state.context)
    return fail(DesktopError::failed(std::string(kContextFailed)));
  return std::move(**state.context);
}

}  // namespace plotvane::app
