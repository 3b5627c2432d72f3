#include "plotvane/shell/pools.h"

#include <chrono>

#include "plotvane/shell/log.h"

namespace plotvane::shell {

std::string task_failed_text(std::string_view what) {
  return "task failed: " + std::string(what);
}

WorkerPool::WorkerPool(std::string name, size_t min_threads, size_t max_threads)
    : name_(std::move(name)), min_threads_(min_threads), max_threads_(max_threads) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < min_threads_; ++i) {
    ++live_;
    std::thread([this] { worker(true); }).detach();
  }
}

namespace {
// Set when a job running on a pool thread destroyed that very pool: the thread must
// then leave without touching the pool again.
thread_local bool own_pool_destroyed = false;
}  // namespace

WorkerPool::~WorkerPool() {
  shutdown();
  if (current_pool_ == this) {
    own_pool_destroyed = true;
    current_pool_ = nullptr;
  }
}

bool WorkerPool::enqueue(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopped_) return false;
  jobs_.push_back(std::move(job));
  if (idle_ < jobs_.size() && live_ < min_threads_ + max_threads_) {
    ++live_;
    std::thread([this] { worker(false); }).detach();
  }
  lock.unlock();
  cv_.notify_one();
  return true;
}

thread_local const WorkerPool* WorkerPool::current_pool_ = nullptr;

void WorkerPool::worker(bool permanent) {
  current_pool_ = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopped_) break;
    if (jobs_.empty()) {
      ++idle_;
      bool woke = true;
      if (permanent) {
        cv_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
      } else {
        woke = cv_.wait_for(lock, std::chrono::seconds(10),
                            [this] { return stopped_ || !jobs_.empty(); });
      }
      --idle_;
      if (!woke) break;  // idle too long: a grown thread leaves
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // a job holding the last owner of the pool destroys it here
    if (own_pool_destroyed) {
      own_pool_destroyed = false;
      return;
    }
    lock.lock();
  }
  --live_;
  done_cv_.notify_all();
}

void WorkerPool::shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(jobs_);
  }
  cv_.notify_all();
  dropped.clear();
  // Threads are detached; wait until every one has left its loop (a pool thread that
  // shuts its own pool down only waits for the others).
  std::unique_lock lock(mutex_);
  size_t self = current_pool_ == this ? 1 : 0;
  done_cv_.wait(lock, [this, self] { return live_ <= self; });
}

}  // namespace plotvane::shell
