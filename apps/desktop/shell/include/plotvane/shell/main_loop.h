// The shell's main loop: every window operation and run event happens on it. Other
// threads hand work to it with post (fire and forget) or post_and_wait (blocks the
// caller until the work ran; runs inline when called on the loop itself).
//
// A window backend with its own event loop (a toolkit's) drives the queue through
// set_waker and run_pending instead of calling run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <variant>

namespace plotvane::shell {

class MainLoop {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  MainLoop() = default;
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // False when the loop has ended: the task is dropped unrun.
  bool post(Task task);

  // Runs `f` on the loop and returns its result; nullopt when the loop ended before
  // `f` ran. For void `f` the optional holds std::monostate.
  template <class F>
  auto post_and_wait(F&& f) {
    using R = std::invoke_result_t<F>;
    using Out = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    if (on_loop_thread()) {
      if constexpr (std::is_void_v<R>) {
        f();
        return std::optional<Out>(std::monostate{});
      } else {
        return std::optional<Out>(f());
      }
    }
    auto task = std::make_shared<std::packaged_task<Out()>>([fn = std::forward<F>(f)]() mutable {
      if constexpr (std::is_void_v<R>) {
        fn();
        return std::monostate{};
      } else {
        return fn();
      }
    });
    auto future = task->get_future();
    if (!post([task] { (*task)(); })) return std::optional<Out>();
    task.reset();  // only the queue holds it now, so dropping the queue breaks the promise
    try {
      return std::optional<Out>(future.get());
    } catch (const std::future_error&) {
      return std::optional<Out>();
    }
  }

  // Runs `task` on the loop after `delay`; returns an id for cancel_timer.
  uint64_t post_after(std::chrono::milliseconds delay, Task task);
  void cancel_timer(uint64_t id);

  // Runs tasks until stop; returns the code given to stop.
  int run();
  // Ends run after the task now running; queued tasks are dropped.
  void stop(int code);

  bool on_loop_thread() const;
  // The code given to stop (0 before).
  int exit_code() const;
  bool ended() const;

  // For a backend that runs its own loop: it calls run_pending on its thread whenever
  // `waker` was called (from any thread) and when the returned deadline passes.
  void set_waker(std::function<void()> waker);
  void adopt_current_thread();
  std::optional<Clock::time_point> run_pending();

 private:
  struct Ready {
    std::optional<Task> task;              // the next posted task, else a due timer's
    std::optional<Clock::time_point> due;  // without one: when the first timer falls due
  };
  // Under the lock: takes the task to run next, if one is ready.
  Ready take_ready_task();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  std::multimap<Clock::time_point, std::pair<uint64_t, Task>> timers_;
  uint64_t next_timer_ = 1;
  bool stopping_ = false;
  bool ended_ = false;
  int code_ = 0;
  std::thread::id loop_thread_{};
  std::function<void()> waker_;
};

}  // namespace plotvane::shell
