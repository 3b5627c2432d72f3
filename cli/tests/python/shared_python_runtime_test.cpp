// One runtime resolution shared by overlapping Python runs: resolved once, the same
// outcome for every caller, the leases kept by the shared value.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plotvane/platform/file_lock.h"
#include "plotvane/platform/temp_files.h"
#include "python/python_messages.h"
#include "python/runtime_resolution.h"

namespace plotvane::cli {
namespace {

namespace fs = std::filesystem;

// Exercises SharedPythonRuntime through resolver lambdas that count their calls or take a real
// file lock. Callers ask interpreter() together or in turn, and whatever the resolver returned
// first, value or error, has to reach every one of them without the resolver running again. The
// lease test also shows that the lock's life is tied to the shared object, not to a caller's
// result.
TEST(SharedPythonRuntime, ThreadsAskingAtOnceResolveOnceAndGetTheSameInterpreter) {
  std::atomic<int> resolutions{0};
  SharedPythonRuntime shared([&]() -> CliResult<ReadyRuntime> {
    ++resolutions;
    ReadyRuntime ready;
    ready.interpreter_path = "/opt/python/bin/python3";
    return ready;
  });
  // Sized before the threads start, so the slot references they hold stay valid; the fifth entry
  // is added only after the inner block has joined every jthread.
  std::vector<std::optional<CliResult<ReadyRuntime>>> got(4);
  {
    std::vector<std::jthread> threads;
    for (auto& slot : got) threads.emplace_back([&] { slot.emplace(shared.interpreter()); });
  }
  got.emplace_back(shared.interpreter());
  EXPECT_EQ(resolutions.load(), 1);
  for (auto& outcome : got) {
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->interpreter_path, "/opt/python/bin/python3");
    EXPECT_FALSE((*outcome)->environment_lease);
  }
}

TEST(SharedPythonRuntime, AFailedResolutionIsEveryCallersErrorAndIsNotRepeated) {
  int resolutions = 0;
  SharedPythonRuntime shared([&]() -> CliResult<ReadyRuntime> {
    ++resolutions;
    return fail(python_messages::setup_profile_missing());
  });
  // The second pass would raise the count to 2 if an error were treated as "not resolved yet" and
  // tried again.
  for (int call = 0; call < 2; ++call) {
    auto outcome = shared.interpreter();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(),
              "Python setup profile is missing. Install the Plotvane CLI with the bundled runtime "
              "profile.");
    EXPECT_EQ(outcome.error().exit_code(), 1);
  }
  EXPECT_EQ(resolutions, 1);
}

TEST(SharedPythonRuntime, KeepsTheEnvironmentLeaseUntilItIsDestroyed) {
  auto dir = platform::TempDir::create(PLOTVANE_CLI_TEST_TMP, "leaseXXXXXX");
  ASSERT_TRUE(dir);
  const fs::path lease = dir->path() / ".lease";
  auto exclusive = [&] {
    return platform::FileLock::acquire(lease, platform::LockKind::exclusive,
                                       platform::LockWait::try_once);
  };
  {
    SharedPythonRuntime shared([&]() -> CliResult<ReadyRuntime> {
      ReadyRuntime ready;
      ready.environment_lease.emplace(*platform::FileLock::acquire(
          lease, platform::LockKind::shared, platform::LockWait::try_once));
      ready.interpreter_path = "/env/bin/python";
      return ready;
    });
    {
      // This result dies at the end of its block, so the lock seen below can only be held by
      // shared.
      auto run = shared.interpreter();
      ASSERT_TRUE(run);
    }
    auto blocked = exclusive();
    ASSERT_FALSE(blocked);
    // Tells a lock held elsewhere from a failure to open the lease file.
    EXPECT_TRUE(blocked.error().is_would_block());
  }
  EXPECT_TRUE(exclusive());
}

}  // namespace
}  // namespace plotvane::cli
