/*
 * Checks the worker pool and the main loop, above all where threads meet: failures carried to the
 * waiting thread, shutdown with work still queued, growth, and calls between a pool and the loop.
 * Atomic flags hold jobs at a known point, so the tests depend on the order of steps and not on
 * sleeping. A broken guarantee may therefore show up as a test that hangs.
 */
#include "plotvane/shell/pools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "plotvane/shell/main_loop.h"

namespace plotvane::shell {
namespace {

TEST(WorkerPool, ResolvesJobsWithTheirValueOrTheirFailure) {
  WorkerPool pool("test", 2, 0);
  EXPECT_EQ(pool.spawn([] { return 41 + 1; }).wait(), 42);
  auto failed = pool.spawn([]() -> int { throw std::runtime_error("boom"); }).wait();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "task failed: boom");
  EXPECT_EQ(failed.error().kind(), ShellError::Kind::task_failed);
  // A thrown integer has no message to pass on, so a fixed text takes its place.
  auto odd = pool.spawn([]() -> int { throw 7; }).wait();
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "task failed: unknown exception");
}

TEST(WorkerPool, AHandleWaitedAsItGoesAwayHandsOverTheValueItself) {
  WorkerPool pool("test", 1, 0);
  std::atomic<const uint8_t*> made{nullptr};
  auto job = [&] {
    std::vector<uint8_t> bytes(1 << 20, 7);
    // Notes the buffer's address on the pool thread; moving a vector keeps its buffer, so an equal
    // address later proves that no copy was made.
    made = bytes.data();
    return bytes;
  };
  auto moved = pool.spawn(job).wait();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->data(), made.load()) << "the job's own buffer, not a copy";
  // A handle waited as a named value keeps its value for the next wait.
  auto handle = pool.spawn(job);
  auto first = handle.wait();
  auto second = handle.wait();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(second->size(), size_t{1} << 20);
}

TEST(WorkerPool, JobsDroppedAtShutdownAreDiscarded) {
  // With a single thread, the second job cannot start while the first one holds it.
  WorkerPool pool("test", 1, 0);
  std::atomic<bool> release{false};
  std::atomic<bool> started{false};
  auto busy = pool.spawn([&] {
    started = true;
    while (!release) std::this_thread::yield();
  });
  while (!started) std::this_thread::yield();
  auto queued = pool.spawn([] { return 1; });
  // Shutdown waits for the running job, which is released only further down, so calling it on this
  // thread would deadlock.
  std::thread stopper([&] { pool.shutdown(); });
  // The queued job is dropped as soon as shutdown starts, while the running one finishes.
  auto dropped = queued.wait();
  // Released only after the queued job's wait has returned, which shows that dropping it did not
  // depend on the running job.
  release = true;
  stopper.join();
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), "task was discarded");
  EXPECT_EQ(dropped.error().kind(), ShellError::Kind::task_failed);
  EXPECT_TRUE(busy.wait());
  // A job handed in after shutdown fails at once instead of leaving its caller waiting.
  auto late = pool.spawn([] { return 2; }).wait();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "task was discarded");
}

// No job ends before the release, so if even one of the eight had to queue behind another, the
// count would never reach 8.
TEST(WorkerPool, GrowsWhenEveryThreadIsBusy) {
  WorkerPool pool("blocking", 0, 64);
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  std::vector<JoinHandle<std::monostate>> jobs;
  for (int i = 0; i < 8; ++i) {
    jobs.push_back(pool.spawn([&] {
      ++started;
      while (!release) std::this_thread::yield();
    }));
  }
  while (started < 8) std::this_thread::yield();  // all eight wait at once
  release = true;
  for (auto& job : jobs) EXPECT_TRUE(job.wait());
}

TEST(WorkerPool, AJobMayDropTheLastOwnerOfItsOwnPool) {
  // Like an application handle captured by its own task: the pool dies on its thread.
  for (int round = 0; round < 50; ++round) {
    auto pool = std::make_shared<WorkerPool>("tasks", 2, 2);
    std::atomic<bool> release{false};
    auto done = pool->spawn([owner = pool, &release]() mutable {
      while (!release) std::this_thread::yield();
    });
    // Gives up the test's share before the release, so the job holds the last one and the pool is
    // destroyed on its own thread, where joining that thread would be impossible.
    pool.reset();
    release = true;
    EXPECT_TRUE(done.wait());
  }
}

TEST(MainLoop, PostAndWaitFromAPoolThreadRunsOnTheLoop) {
  MainLoop loop;
  std::thread runner([&] { loop.run(); });
  while (!loop.post([] {})) std::this_thread::yield();
  WorkerPool pool("test", 1, 0);
  auto seen =
      pool.spawn([&] { return loop.post_and_wait([&] { return loop.on_loop_thread(); }); }).wait();
  // Two layers are checked: the outer one says whether the pool's job succeeded, the inner one
  // whether the loop ran the call.
  ASSERT_TRUE(seen);
  ASSERT_TRUE(seen->has_value());
  EXPECT_TRUE(**seen);
  // On the loop itself it runs inline instead of deadlocking.
  auto nested =
      loop.post_and_wait([&] { return loop.post_and_wait([] { return 5; }).value_or(0); });
  EXPECT_EQ(nested, 5);
  loop.stop(3);
  runner.join();
  // After the loop ended, waiting callers get nothing instead of hanging.
  EXPECT_FALSE(loop.post_and_wait([] { return 1; }).has_value());
}

// Timers are added as 30, 10, 20 and 50 ms. The one at 20 is cancelled, so 9 must not appear, and
// the one at 50 stops the loop after the others, which gives 1, 2 and the code 7.
TEST(MainLoop, RunsTimersInDeadlineOrderAndReturnsTheStopCode) {
  MainLoop loop;
  std::vector<int> order;
  loop.post_after(std::chrono::milliseconds(30), [&] { order.push_back(2); });
  loop.post_after(std::chrono::milliseconds(10), [&] { order.push_back(1); });
  auto cancelled = loop.post_after(std::chrono::milliseconds(20), [&] { order.push_back(9); });
  loop.cancel_timer(cancelled);
  loop.post_after(std::chrono::milliseconds(50), [&] { loop.stop(7); });
  EXPECT_EQ(loop.run(), 7);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace plotvane::shell
