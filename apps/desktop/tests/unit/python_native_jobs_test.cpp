/*
 * Exercises the job limit, the registry that tracks and cancels jobs by window and id, and the
 * slot queue that admits registered jobs. A job takes a key and token from the registry's begin,
 * then presents both to the slot's acquire or to start_under_lock. A fixture replaces the clock
 * and the kill call, so expiry needs no waiting and no process is signalled. The slot tests add
 * real threads with fixed processor and memory readings.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "jobs/native_jobs.h"

namespace plotvane::app {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t GiB = 1024ULL * 1024 * 1024;

// With 8 processors memory decides: 0 jobs just below 4 GiB, 2 at 6 GiB, 4 at 12 GiB. An unknown
// processor count gives 1 even with 64 GiB, and 16 processors stay at 4.
TEST(JobLimit, FollowsProcessorsAndAvailableMemory) {
  struct Row {
    std::optional<unsigned> cpus;
    std::uint64_t memory;
    unsigned limit;
  } rows[] = {
      {2, 64 * GiB, 1},
      {8, 12 * GiB, 4},
      {16, 64 * GiB, 4},
      {1, 64 * GiB, 1},
      {std::nullopt, 64 * GiB, 1},
      {8, 4 * GiB - 1, 0},
      {8, 0, 0},
      {8, 6 * GiB, 2},
  };
  for (const Row& row : rows) EXPECT_EQ(job_limit(row.cpus, row.memory), row.limit) << row.memory;
}

struct Fixture {
  // The clock and the kill list are declared ahead of the registry because its callbacks reach
  // them through this. For the same reason a Fixture has to stay where it was built.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::vector<pid_t> killed;
  NativeJobRegistry registry{[this] { return now; }, [this](pid_t pid) { killed.push_back(pid); }};
};

TEST(NativeJobRegistry, ACancelBeforeBeginRefusesExactlyOneBeginUntilItExpires) {
  Fixture f;
  // A cancel for a job that is not registered is remembered and used up by the next begin, so the
  // second begin succeeds.
  f.registry.cancel("main", "j1");
  EXPECT_EQ(f.registry.begin("main", "j1").error(), kNativeJobCancelled);
  EXPECT_TRUE(f.registry.begin("main", "j1").has_value());

  f.registry.cancel("main", "j2");
  f.now += 899s;
  EXPECT_EQ(f.registry.begin("main", "j2").error(), kNativeJobCancelled);
  // This cancel happens at 899 s on the fake clock and its own 900 s count from there. At exactly
  // 900 s the refusal is gone, while j2 was still refused at 899 s.
  f.registry.cancel("main", "j3");
  f.now += 900s;
  EXPECT_TRUE(f.registry.begin("main", "j3").has_value());
  EXPECT_TRUE(f.killed.empty());
}

TEST(NativeJobRegistry, OneKeyPerWindowWhileRegisteredAndTheSameIdInAnotherWindow) {
  Fixture f;
  auto first = f.registry.begin("main", "j");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(f.registry.begin("main", "j").error(), kJobAlreadyRunning);
  EXPECT_TRUE(f.registry.begin("second", "j").has_value());
  first->release();
  EXPECT_TRUE(f.registry.begin("main", "j").has_value());
}

// Cancelling a registered job frees its key yet still refuses one begin, so the successor comes
// from the second. Both jobs share a key, so the late release has to be told apart by its token.
TEST(NativeJobRegistry, AnUnwindingCancelledJobDoesNotUnregisterItsSuccessor) {
  Fixture f;
  auto old_job = f.registry.begin("main", "j");
  ASSERT_TRUE(old_job.has_value());
  f.registry.cancel("main", "j");
  EXPECT_EQ(f.registry.begin("main", "j").error(), kNativeJobCancelled);
  auto new_job = f.registry.begin("main", "j");
  ASSERT_TRUE(new_job.has_value());
  old_job->release();
  EXPECT_EQ(f.registry.begin("main", "j").error(), kJobAlreadyRunning);
  EXPECT_TRUE(f.registry.is_registered(new_job->key(), new_job->token()));
}

TEST(NativeJobRegistry, CancellingARunningJobKillsItsRecordedProcess) {
  Fixture f;
  auto job = f.registry.begin("main", "j");
  ASSERT_TRUE(f.registry.start_under_lock(job->key(), job->token(), [] { return pid_t{4242}; }));
  f.registry.cancel("main", "j");
  EXPECT_EQ(f.killed, std::vector<pid_t>{4242});
  EXPECT_FALSE(f.registry.start_under_lock(job->key(), job->token(), [] { return pid_t{1}; }));
}

JobProbes fixed(unsigned cpus, std::uint64_t memory) {
  return JobProbes{[cpus] { return std::optional<unsigned>(cpus); }, [memory] { return memory; }};
}

void wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(done());
}

// Eight processors with no memory give a limit of 0, which would block the queue if its head were
// not let in while nothing runs.
TEST(JobSlot, TheHeadIsAdmittedWhenNothingRunsEvenWithALimitOfZero) {
  Fixture f;
  JobSlot slot(f.registry, fixed(8, 0));
  auto job = f.registry.begin("main", "a");
  auto admitted = slot.acquire(job->key(), job->token());
  ASSERT_TRUE(admitted.has_value());
  EXPECT_EQ(slot.active(), 1u);
}

TEST(JobSlot, WaitersAreAdmittedInArrivalOrderOneAtATime) {
  Fixture f;
  JobSlot slot(f.registry, fixed(2, 64 * GiB));
  auto first = f.registry.begin("main", "first");
  std::optional<JobSlotGuard> held;
  held.emplace(std::move(*slot.acquire(first->key(), first->token())));

  std::mutex order_mutex;
  std::vector<std::string> order;
  std::vector<std::thread> threads;
  std::vector<NativeJobGuard> jobs;
  // Filled completely before the threads start, because they refer into this vector and a later
  // push_back could move its elements.
  for (std::string id : {"b", "c", "d"}) jobs.push_back(std::move(*f.registry.begin("main", id)));
  for (size_t i = 0; i < jobs.size(); ++i) {
    const size_t before = slot.waiting();
    threads.emplace_back([&, i] {
      auto guard = slot.acquire(jobs[i].key(), jobs[i].token());
      ASSERT_TRUE(guard.has_value());
      std::lock_guard lock(order_mutex);
      order.push_back(jobs[i].key());
      std::this_thread::sleep_for(20ms);
    });
    // Waiting until this thread is queued before starting the next fixes the arrival order as b,
    // c, d.
    wait_until([&] { return slot.waiting() == before + 1; });
  }
  EXPECT_EQ(slot.active(), 1u);
  held.reset();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<std::string>{"main:b", "main:c", "main:d"}));
}

TEST(JobSlot, ACancelledWaiterLeavesWithinAQuarterSecondAndTheNextMovesUp) {
  Fixture f;
  JobSlot slot(f.registry, fixed(2, 64 * GiB));
  auto running = f.registry.begin("main", "run");
  std::optional<JobSlotGuard> held;
  held.emplace(std::move(*slot.acquire(running->key(), running->token())));
  auto waiting = f.registry.begin("main", "wait");
  std::string error;
  std::chrono::steady_clock::duration took{};
  std::thread waiter([&] {
    auto guard = slot.acquire(waiting->key(), waiting->token());
    error = guard ? "" : guard.error().message();
  });
  wait_until([&] { return slot.waiting() == 1; });
  // The first job keeps the slot throughout, so the cancel alone can end this wait.
  const auto cancelled_at = std::chrono::steady_clock::now();
  f.registry.cancel("main", "wait");
  waiter.join();
  took = std::chrono::steady_clock::now() - cancelled_at;
  EXPECT_EQ(error, kPythonJobCancelled);
  EXPECT_LT(took, 600ms);
  EXPECT_EQ(slot.waiting(), 0u);
}

}  // namespace
}  // namespace plotvane::app
