/*
 * Runs posted tasks and timers one at a time on a loop thread, while other threads may post,
 * cancel or stop. run() blocks until stop() is called; run_pending() runs what is ready and
 * returns, for a host with its own event loop. Both get their work from take_ready_task(). The
 * mutex guards the queues and flags but is released while a task runs, so tasks may post more.
 */
#include "plotvane/shell/main_loop.h"

#include <vector>

namespace plotvane::shell {

bool MainLoop::post(Task task) {
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    if (ended_ || stopping_) return false;
    tasks_.push_back(std::move(task));
    // The waker is copied and called after the lock is released, so it may call back into the
    // loop.
    waker = waker_;
  }
  cv_.notify_one();
  if (waker) waker();
  return true;
}

uint64_t MainLoop::post_after(std::chrono::milliseconds delay, Task task) {
  uint64_t id;
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    // A result of 0 tells the caller that no timer was set.
    if (ended_ || stopping_) return 0;
    id = next_timer_++;
    timers_.emplace(Clock::now() + delay, std::make_pair(id, std::move(task)));
    waker = waker_;
  }
  cv_.notify_one();
  if (waker) waker();
  return id;
}

void MainLoop::cancel_timer(uint64_t id) {
  std::lock_guard lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.first == id) {
      timers_.erase(it);
      return;
    }
  }
}

bool MainLoop::on_loop_thread() const {
  std::lock_guard lock(mutex_);
  return loop_thread_ == std::this_thread::get_id();
}

int MainLoop::exit_code() const {
  std::lock_guard lock(mutex_);
  return code_;
}

bool MainLoop::ended() const {
  std::lock_guard lock(mutex_);
  return ended_ || stopping_;
}

void MainLoop::stop(int code) {
  std::deque<Task> dropped;
  std::multimap<Clock::time_point, std::pair<uint64_t, Task>> dropped_timers;
  std::function<void()> waker;
  {
    std::lock_guard lock(mutex_);
    // The first stop() decides the exit code. A task already running is not interrupted.
    if (stopping_) return;
    stopping_ = true;
    code_ = code;
    dropped.swap(tasks_);
    dropped_timers.swap(timers_);
    waker = waker_;
  }
  cv_.notify_all();
  if (waker) waker();
  // `dropped` is destroyed here, outside the lock: waiting posters see a broken promise.
}

void MainLoop::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

// run() does this itself; a host that uses run_pending() must call it for on_loop_thread() to know
// its thread.
void MainLoop::adopt_current_thread() {
  std::lock_guard lock(mutex_);
  loop_thread_ = std::this_thread::get_id();
}

// The caller must hold the mutex. Posted tasks go before timers, even overdue ones. With no task
// and a timer 50 ms away, only its due time comes back; with nothing queued, both fields are
// empty.
MainLoop::Ready MainLoop::take_ready_task() {
  if (!tasks_.empty()) {
    Ready ready{std::move(tasks_.front()), std::nullopt};
    tasks_.pop_front();
    return ready;
  }
  if (timers_.empty()) return {};
  if (timers_.begin()->first > Clock::now()) return {std::nullopt, timers_.begin()->first};
  Ready ready{std::move(timers_.begin()->second.second), std::nullopt};
  timers_.erase(timers_.begin());
  return ready;
}

std::optional<MainLoop::Clock::time_point> MainLoop::run_pending() {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return std::nullopt;
      Ready ready = take_ready_task();
      // The host should call again by this time; an empty value means no timer is waiting.
      if (!ready.task) return ready.due;
      task = std::move(*ready.task);
    }
    task();
  }
}

int MainLoop::run() {
  adopt_current_thread();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) break;
    Ready ready = take_ready_task();
    if (!ready.task) {
      if (ready.due) {
        // A post, a new timer or stop() can wake this early, so the loop looks again from the top.
        cv_.wait_until(lock, *ready.due);
      } else {
        cv_.wait(lock);
      }
      continue;
    }
    Task task = std::move(*ready.task);
    lock.unlock();
    task();
    // Destroys the captures before locking again, since their destructors may call into the loop.
    task = nullptr;
    lock.lock();
  }
  ended_ = true;
  std::deque<Task> dropped;
  dropped.swap(tasks_);
  int code = code_;
  lock.unlock();
  return code;
}

}  // namespace plotvane::shell
