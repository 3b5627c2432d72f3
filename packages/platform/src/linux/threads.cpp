/*
 * Wraps the Linux thread calls for counting usable CPUs, running a function on a thread with a
 * chosen stack size and finding the current thread's stack.
 */
#include "plotvane/platform/threads.h"

#include <pthread.h>
#include <sched.h>

#include <string>

namespace plotvane::platform {

namespace {

// Lives on the starting thread's stack and only points to the body; this works because
// run_on_thread_with_stack joins before it returns.
struct ThreadJob {
  const std::function<void()>* body;
  std::string name;
};

void* run_thread_job(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  pthread_setname_np(pthread_self(), job->name.c_str());
  (*job->body)();
  return nullptr;
}

}  // namespace

std::optional<unsigned> usable_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the CPUs the calling thread may run on, so an affinity mask of 2 CPUs on a machine of
  // 16 gives 2.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

std::expected<void, PlatformError> run_on_thread_with_stack(std::size_t stack_bytes,
                                                            std::string_view name,
                                                            const std::function<void()>& body) {
  // Linux allows a thread name 15 characters and the ending null; a longer one would be refused.
  ThreadJob job{&body, std::string(name.substr(0, 15))};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int error = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attr, run_thread_job, &job);
  pthread_attr_destroy(&attr);
  // The pthread calls return the error number and do not set errno.
  if (error != 0) return std::unexpected(PlatformError::from_errno(error));
  pthread_join(thread, nullptr);
  return {};
}

std::optional<ThreadStack> current_thread_stack() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::nullopt;
  void* addr = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attr, &addr, &size) == 0;
  pthread_attr_destroy(&attr);
  if (!known || addr == nullptr) return std::nullopt;
  // addr is the lowest address of the stack, not its top.
  return ThreadStack{reinterpret_cast<std::uintptr_t>(addr), size};
}

}  // namespace plotvane::platform
