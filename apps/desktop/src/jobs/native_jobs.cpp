/*
 * Keeps track of jobs by key and decides when each may run. begin registers a key under a fresh
 * token and returns a guard; acquire then queues the job until it is admitted, start_under_lock
 * records its process id, and the guards' destructors give back the registration and the place.
 * The token ties later calls to one registration, so a cancelled job cannot touch a successor with
 * the same key. acquire calls the registry with the slot's mutex held, so code under the
 * registry's mutex must not call the slot.
 */
#include "jobs/native_jobs.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "plotvane/platform/process_tree.h"
#include "plotvane/platform/threads.h"

namespace plotvane::app {

namespace {
constexpr std::uint64_t kTwoGiB = 2ULL * 1024 * 1024 * 1024;
}

std::string job_key(std::string_view window_label, std::string_view job_id) {
  std::string key(window_label);
  key += ':';
  key += job_id;
  return key;
}

NativeJobGuard::NativeJobGuard(NativeJobGuard&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      key_(std::move(other.key_)),
      token_(other.token_) {}

NativeJobGuard& NativeJobGuard::operator=(NativeJobGuard&& other) noexcept {
  if (this != &other) {
    // Gives up the old registration first; if merely overwritten, it would stay in running_ with
    // no guard left to finish it.
    release();
    registry_ = std::exchange(other.registry_, nullptr);
    key_ = std::move(other.key_);
    token_ = other.token_;
  }
  return *this;
}

void NativeJobGuard::release() {
  // Clearing registry_ makes a second call, or the destructor of a moved-from guard, do nothing.
  if (auto* registry = std::exchange(registry_, nullptr)) registry->finish(key_, token_);
}

NativeJobRegistry::NativeJobRegistry(Clock clock, TreeKiller kill_tree)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      kill_tree_(kill_tree ? std::move(kill_tree) : TreeKiller([](pid_t pid) {
        // The job child leads its own process group.
        platform::stop_and_kill_tree(pid, pid);
      })) {}

Result<NativeJobGuard> NativeJobRegistry::begin(std::string_view window_label,
                                                std::string_view job_id) {
  std::string key = job_key(window_label, job_id);
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  std::erase_if(cancellations_, [&](const auto& record) {
    // Whole seconds are compared, so a record 899.9 s old counts as 899 and still refuses, while
    // one of 900 s is dropped.
    return std::chrono::duration_cast<std::chrono::seconds>(now - record.second) >=
           kCancellationLifetime;
  });
  // A cancel that came before its begin refuses it here. Erasing the record uses it up, so the
  // next begin of the key passes this test.
  if (cancellations_.erase(key) > 0)
    return fail(DesktopError::cancelled(std::string(kNativeJobCancelled)));
  if (running_.contains(key)) return fail(DesktopError::failed(std::string(kJobAlreadyRunning)));
  const std::uint64_t token = next_token_++;
  running_.emplace(key, Entry{0, token});
  return NativeJobGuard(this, std::move(key), token);
}

void NativeJobRegistry::cancel(std::string_view window_label, std::string_view job_id) {
  std::string key = job_key(window_label, job_id);
  std::lock_guard lock(mutex_);
  cancellations_[key] = clock_();
  auto it = running_.find(key);
  if (it == running_.end()) return;
  const pid_t pid = it->second.pid;
  running_.erase(it);
  // Killed with mutex_ held: forget_process has to wait, so a runner that calls it before reaping
  // cannot free the id for reuse in the meantime.
  if (pid != 0) kill_tree_(pid);
}

void NativeJobRegistry::finish(const std::string& key, std::uint64_t token) {
  std::lock_guard lock(mutex_);
  if (auto it = running_.find(key); it != running_.end() && it->second.token == token)
    running_.erase(it);
}

bool NativeJobRegistry::is_registered(const std::string& key, std::uint64_t token) {
  std::lock_guard lock(mutex_);
  auto it = running_.find(key);
  return it != running_.end() && it->second.token == token;
}

// start must not call back into this registry, since mutex_ is not recursive and is already held.
bool NativeJobRegistry::start_under_lock(const std::string& key, std::uint64_t token,
                                         const std::function<pid_t()>& start) {
  std::lock_guard lock(mutex_);
  auto it = running_.find(key);
  if (it == running_.end() || it->second.token != token) return false;
  it->second.pid = start();
  return true;
}

void NativeJobRegistry::forget_process(const std::string& key, std::uint64_t token) {
  std::lock_guard lock(mutex_);
  if (auto it = running_.find(key); it != running_.end() && it->second.token == token)
    it->second.pid = 0;
}

// With 8 CPUs and 7 GiB available, by_cpu is 7 clamped to 4 and by_memory is 5 / 2 = 2, so two
// jobs may run. Below 4 GiB the result is 0.
unsigned job_limit(std::optional<unsigned> cpus, std::uint64_t available_memory) {
  const unsigned by_cpu = cpus ? std::clamp(*cpus > 0 ? *cpus - 1 : 0u, 1u, 4u) : 1u;
  const std::uint64_t spare = available_memory > kTwoGiB ? available_memory - kTwoGiB : 0;
  const std::uint64_t by_memory = spare / kTwoGiB;
  return static_cast<unsigned>(std::min<std::uint64_t>(by_cpu, by_memory));
}

JobProbes system_job_probes() {
  JobProbes probes;
  probes.cpus = platform::usable_cpu_count;
  probes.available_memory = []() -> std::uint64_t {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("MemAvailable:")) {
        std::istringstream fields(line.substr(13));
        std::uint64_t kib = 0;
        if (fields >> kib) return kib * 1024;
        return 0;
      }
    }
    return 0;
  };
  return probes;
}

JobSlotGuard::~JobSlotGuard() {
  if (slot_) slot_->release();
}

JobSlot::JobSlot(NativeJobRegistry& registry, JobProbes probes)
    : registry_(registry), probes_(std::move(probes)) {}

Result<JobSlotGuard> JobSlot::acquire(const std::string& key, std::uint64_t token) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  for (;;) {
    // Slot lock first, then the registry lock: the only order these two are taken in.
    if (!registry_.is_registered(key, token)) {
      // Left in the queue, this ticket would reach the front and block those behind it.
      std::erase(queue_, ticket);
      wake_.notify_all();
      return fail(DesktopError::cancelled(std::string(kPythonJobCancelled)));
    }
    const unsigned limit = job_limit(probes_.cpus(), probes_.available_memory());
    // The test for active_ == 0 lets one job in even when the limit is 0, as it is when the
    // available memory is unknown.
    if (queue_.front() == ticket && (active_ == 0 || active_ < limit)) {
      queue_.pop_front();
      ++active_;
      wake_.notify_all();
      return JobSlotGuard(this);
    }
    // Timed because neither a cancel nor freed memory signals wake_; each round checks both again.
    wake_.wait_for(lock, kWait);
  }
}

void JobSlot::release() {
  std::lock_guard lock(mutex_);
  --active_;
  wake_.notify_all();
}

std::size_t JobSlot::waiting() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

unsigned JobSlot::active() {
  std::lock_guard lock(mutex_);
  return active_;
}

NativeJobRegistry& native_job_registry() {
  // Never deleted, so threads still running at exit do not meet a destroyed registry.
  static auto* registry = new NativeJobRegistry();
  return *registry;
}

JobSlot& job_slot() {
  static auto* slot = new JobSlot(native_job_registry());
  return *slot;
}

}  // namespace plotvane::app
