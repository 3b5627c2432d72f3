// Worker pools of the shell: a fixed task pool for command tasks and a growing
// blocking pool for work that waits (files, processes, replies from windows).
// A job hands back a JoinHandle; a job that throws resolves with "task failed: <what>",
// one dropped unrun at shutdown with "task was discarded".
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "plotvane/shell/shell_error.h"

namespace plotvane::shell {

inline constexpr std::string_view kTaskDiscarded = "task was discarded";
std::string task_failed_text(std::string_view what);

template <class T>
class JoinState {
 public:
  void set(Result<T> value) {
    {
      std::lock_guard lock(mutex_);
      if (value_) return;
      value_.emplace(std::move(value));
    }
    cv_.notify_all();
  }
  Result<T> wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return value_.has_value(); });
    return *value_;
  }
  // Waits, then moves the value out: for the last handle, so a large result is not copied.
  Result<T> take() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return value_.has_value(); });
    return std::move(*value_);
  }
  bool ready() const {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Result<T>> value_;
};

// Result of a spawned job; void jobs give std::monostate.
template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<JoinState<T>> state) : state_(std::move(state)) {}
  Result<T> wait() const& { return state_->wait(); }
  // A handle that goes away as it is waited (`spawn(...).wait()`, `std::move(handle).wait()`)
  // hands its value over instead of a copy; no other copy of it may wait afterwards.
  Result<T> wait() && { return state_->take(); }
  bool ready() const { return state_->ready(); }

 private:
  std::shared_ptr<JoinState<T>> state_;
};

class WorkerPool {
 public:
  // `min_threads` start at once and stay; up to `max_threads` more start when all are
  // busy and exit after being idle for a while.
  WorkerPool(std::string name, size_t min_threads, size_t max_threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  template <class F>
  auto spawn(F&& f) {
    using R = std::invoke_result_t<F>;
    using Out = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    auto state = std::make_shared<JoinState<Out>>();
    // The guard resolves the handle as discarded when the job is destroyed unrun.
    struct Guard {
      std::shared_ptr<JoinState<Out>> state;
      ~Guard() {
        if (state) state->set(fail(ShellError::task_failed(std::string(kTaskDiscarded))));
      }
    };
    auto guard = std::make_shared<Guard>();
    guard->state = state;
    bool queued = enqueue([guard, fn = std::forward<F>(f)]() mutable {
      auto target = std::move(guard->state);
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          target->set(std::monostate{});
        } else {
          target->set(fn());
        }
      } catch (const std::exception& e) {
        target->set(fail(ShellError::task_failed(task_failed_text(e.what()))));
      } catch (...) {
        target->set(fail(ShellError::task_failed(task_failed_text("unknown exception"))));
      }
    });
    if (!queued) state->set(fail(ShellError::task_failed(std::string(kTaskDiscarded))));
    return JoinHandle<Out>(state);
  }

  // Stops taking jobs, drops the queued ones (their handles give "task was
  // discarded") and joins the threads once their running jobs end.
  void shutdown();

 private:
  bool enqueue(std::function<void()> job);
  void worker(bool permanent);

  std::string name_;
  size_t min_threads_;
  size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> jobs_;
  size_t idle_ = 0;
  size_t live_ = 0;
  bool stopped_ = false;
  static thread_local const WorkerPool* current_pool_;
};

}  // namespace plotvane::shell
