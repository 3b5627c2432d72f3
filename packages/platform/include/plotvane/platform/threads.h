// Threads beyond std::thread: the CPUs this process may run on, a thread with a stack of a
// chosen size, and where the calling thread's stack lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "plotvane/platform/error.h"

namespace plotvane::platform {

// The CPUs this process may run on (its affinity mask, which taskset and cgroups narrow;
// not the machine's count); nullopt when the system does not say.
std::optional<unsigned> usable_cpu_count();

// Runs `body` on a new thread named `name` (cut to 15 bytes) whose stack holds
// `stack_bytes`, and waits for it to end. `body` must not throw. Errors: the thread's
// creation errno (EAGAIN, EINVAL for a stack the system refuses); `body` did not run.
std::expected<void, PlatformError> run_on_thread_with_stack(std::size_t stack_bytes,
                                                            std::string_view name,
                                                            const std::function<void()>& body);

// The calling thread's stack: its lowest address and its size; nullopt when the system does
// not say.
struct ThreadStack {
  std::uintptr_t low = 0;
  std::size_t size = 0;
};
std::optional<ThreadStack> current_thread_stack();

}  // namespace plotvane::platform
