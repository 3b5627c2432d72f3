// The usable CPUs, a thread with a chosen stack and name, and the calling thread's stack.
#include "plotvane/platform/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <string>
#include <thread>

namespace plotvane::platform {
namespace {

TEST(Threads, CountsTheCpusOfTheAffinityMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask is the reference, not the machine's CPU total: pinned to two of eight CPUs,
  // the test expects 2. A pid of 0 means the calling thread.
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  auto count = usable_cpu_count();
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, static_cast<unsigned>(CPU_COUNT(&set)));
  EXPECT_GE(*count, 1u);
}

TEST(Threads, RunsTheBodyOnANamedThreadWithTheStackAsked) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  std::thread::id ran_on;
  std::string name;
  std::optional<ThreadStack> stack;
  std::uintptr_t frame = 0;
  // The body fills the locals by reference and they are read without a lock, which relies on the
  // call returning only after the body has finished.
  auto ran = run_on_thread_with_stack(kStack, "a-long-thread-name", [&] {
    ran_on = std::this_thread::get_id();
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    stack = current_thread_stack();
    frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  });
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(name, "a-long-thread-n");  // the system keeps 15 bytes
  ASSERT_TRUE(stack);
  // At least the size asked for, as the system may round it up.
  EXPECT_GE(stack->size, kStack);
  // low is the lowest address and the stack reaches size bytes up from it, so a live frame must
  // lie in between.
  EXPECT_GT(frame, stack->low);
  EXPECT_LT(frame, stack->low + stack->size);
}

TEST(Threads, RefusesAStackTooSmallWithoutRunningTheBody) {
  bool ran_body = false;
  // One byte is below the smallest stack that pthreads accept, hence EINVAL.
  auto ran = run_on_thread_with_stack(1, "tiny", [&] { ran_body = true; });
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "Invalid argument (os error 22)");
  EXPECT_FALSE(ran_body);
}

TEST(Threads, FindsTheCallingThreadsOwnStack) {
  // This thread was not started by run_on_thread_with_stack, so its bounds have to come from the
  // system.
  auto stack = current_thread_stack();
  ASSERT_TRUE(stack);
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  EXPECT_GT(frame, stack->low);
  EXPECT_LT(frame, stack->low + stack->size);
}

}  // namespace
}  // namespace plotvane::platform
