// Waiting on several pipe ends at once: readiness, the far end going away, the time-out,
// and a signal arriving in the middle of the wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

#include "plotvane/platform/pipe_reader.h"
#include "plotvane/platform/unique_fd.h"

namespace plotvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Pipe {
  UniqueFd read_end, write_end;
};

// The two descriptors pass straight into their owners, so a test can close one end early with
// reset() and the rest close by themselves.
Pipe make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

TEST(WaitForPipes, TellsWhichEndIsReadyAndWhichHungUp) {
  Pipe data = make_pipe();
  Pipe closed = make_pipe();
  Pipe quiet = make_pipe();
  ASSERT_EQ(::write(data.write_end.get(), "x", 1), 1);
  // This was the sole write end, so the read end now reports a hang-up.
  closed.write_end.reset();
  // One entry for each case: data waiting, writer gone, nothing to read, room to write. Only the
  // third is not ready, hence the count of 3.
  std::array<PipeWait, 4> pipes{{{.fd = data.read_end.get()},
                                 {.fd = closed.read_end.get()},
                                 {.fd = quiet.read_end.get()},
                                 {.fd = quiet.write_end.get(), .for_writing = true}}};
  auto ready = wait_for_pipes(pipes, 1000ms);
  ASSERT_TRUE(ready) << ready.error().message();
  EXPECT_EQ(*ready, 3u);
  EXPECT_TRUE(pipes[0].ready);
  EXPECT_FALSE(pipes[0].hung_up);
  // A hang-up counts as ready too, because a read would return end of file at once instead of
  // blocking.
  EXPECT_TRUE(pipes[1].ready);
  EXPECT_TRUE(pipes[1].hung_up);
  EXPECT_FALSE(pipes[2].ready);
  EXPECT_TRUE(pipes[3].ready);
  EXPECT_FALSE(pipes[3].hung_up);
}

TEST(WaitForPipes, AnswersNothingReadyWhenTheTimeRunsOut) {
  Pipe quiet = make_pipe();
  std::array<PipeWait, 1> pipes{{{.fd = quiet.read_end.get()}}};
  const auto start = Clock::now();
  auto ready = wait_for_pipes(pipes, 50ms);
  // Running out of time is a successful answer with a count of 0, not an error.
  ASSERT_TRUE(ready);
  EXPECT_EQ(*ready, 0u);
  EXPECT_FALSE(pipes[0].ready);
  EXPECT_GE(Clock::now() - start, 50ms);
}

TEST(WaitForPipes, KeepsWaitingThroughASignal) {
  struct sigaction quiet_handler {};
  quiet_handler.sa_handler = [](int) {};
  sigemptyset(&quiet_handler.sa_mask);  // no SA_RESTART: the poll fails with EINTR
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &quiet_handler, &old), 0);
  Pipe data = make_pipe();
  // The signals are aimed at this thread; one sent to the whole process could land on another
  // thread and leave the wait undisturbed.
  const pthread_t waiter = pthread_self();
  // Signals paced through the wait (whichever land before it starts do no harm), then data.
  std::thread interrupter([&] {
    // Twenty rounds of 5 ms put the data at least 100 ms after the first signal, far inside the 10
    // s time-out.
    for (int i = 0; i < 20; ++i) {
      pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(5ms);
    }
    (void)::write(data.write_end.get(), "x", 1);
  });
  std::array<PipeWait, 1> pipes{{{.fd = data.read_end.get()}}};
  auto ready = wait_for_pipes(pipes, 10s);
  // Joined before the old handler returns, because a late SIGUSR1 with the default action would
  // end the process. Both steps come before the assertions: leaving the test with the thread still
  // joinable would call std::terminate.
  interrupter.join();
  sigaction(SIGUSR1, &old, nullptr);
  ASSERT_TRUE(ready) << ready.error().message();
  EXPECT_EQ(*ready, 1u);
  EXPECT_TRUE(pipes[0].ready);
}

}  // namespace
}  // namespace plotvane::platform
