// The machinery all native jobs share: the registry of job keys ("<window>:<job id>")
// with their process ids and cancellation records, and the first-come-first-served gate
// that limits how many job processes run at once by processor count and free memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "errors/desktop_error.h"
#include "plotvane/platform/process_tree.h"

namespace plotvane::app {

inline constexpr std::string_view kNativeJobCancelled = "Native job was cancelled";
inline constexpr std::string_view kJobAlreadyRunning = "Python job is already running";
inline constexpr std::string_view kPythonJobCancelled = "Python job was cancelled";

std::string job_key(std::string_view window_label, std::string_view job_id);

class NativeJobRegistry;

// Owns one registration; releasing it unregisters the key only while the registration
// is still the one this guard made, so a cancelled job that is still unwinding cannot
// unregister a newer job of the same key.
class NativeJobGuard {
 public:
  NativeJobGuard(NativeJobRegistry* registry, std::string key, std::uint64_t token)
      : registry_(registry), key_(std::move(key)), token_(token) {}
  NativeJobGuard(NativeJobGuard&& other) noexcept;
  NativeJobGuard& operator=(NativeJobGuard&& other) noexcept;
  NativeJobGuard(const NativeJobGuard&) = delete;
  NativeJobGuard& operator=(const NativeJobGuard&) = delete;
  ~NativeJobGuard() { release(); }
  void release();
  const std::string& key() const { return key_; }
  std::uint64_t token() const { return token_; }

 private:
  NativeJobRegistry* registry_;
  std::string key_;
  std::uint64_t token_;
};

class NativeJobRegistry {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using TreeKiller = std::function<void(pid_t)>;
  // Cancellation records older than this no longer refuse a begin.
  static constexpr std::chrono::seconds kCancellationLifetime{900};

  explicit NativeJobRegistry(Clock clock = {}, TreeKiller kill_tree = {});

  Result<NativeJobGuard> begin(std::string_view window_label, std::string_view job_id);
  // Records a cancellation, unregisters the key and kills its process tree, if any,
  // before returning.
  void cancel(std::string_view window_label, std::string_view job_id);
  void finish(const std::string& key, std::uint64_t token);

  // Whether the registration `token` of `key` still stands.
  bool is_registered(const std::string& key, std::uint64_t token);
  // Runs `start` under the registry lock while the registration stands and records the
  // process id it returns (0: nothing started). False when the job was cancelled.
  bool start_under_lock(const std::string& key, std::uint64_t token,
                        const std::function<pid_t()>& start);
  // Drops the recorded process id (the registration stays) before the ended child is
  // reaped, so that a later cancel cannot kill whatever process reuses the id.
  void forget_process(const std::string& key, std::uint64_t token);

 private:
  friend class JobSlot;
  struct Entry {
    pid_t pid = 0;
    std::uint64_t token = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> running_;
  std::map<std::string, std::chrono::steady_clock::time_point> cancellations_;
  std::uint64_t next_token_ = 1;
  Clock clock_;
  TreeKiller kill_tree_;
};

// How many jobs may run: min(clamp(cpus - 1, 1, 4), (available - 2 GiB) / 2 GiB).
unsigned job_limit(std::optional<unsigned> cpus, std::uint64_t available_memory);

struct JobProbes {
  std::function<std::optional<unsigned>()> cpus;    // CPUs this process may use
  std::function<std::uint64_t()> available_memory;  // bytes; 0 when unknown
};
JobProbes system_job_probes();

class JobSlot;
class JobSlotGuard {
 public:
  explicit JobSlotGuard(JobSlot* slot) : slot_(slot) {}
  JobSlotGuard(JobSlotGuard&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
  JobSlotGuard& operator=(JobSlotGuard&&) = delete;
  JobSlotGuard(const JobSlotGuard&) = delete;
  ~JobSlotGuard();

 private:
  JobSlot* slot_;
};

class JobSlot {
 public:
  static constexpr std::chrono::milliseconds kWait{250};
  JobSlot(NativeJobRegistry& registry, JobProbes probes = system_job_probes());

  // Waits in arrival order until admitted; fails when the job's registration goes.
  Result<JobSlotGuard> acquire(const std::string& key, std::uint64_t token);
  void release();

  std::size_t waiting();
  unsigned active();
  NativeJobRegistry& registry() { return registry_; }

 private:
  NativeJobRegistry& registry_;
  JobProbes probes_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::uint64_t> queue_;
  std::uint64_t next_ticket_ = 0;
  unsigned active_ = 0;
};

// The process-wide instances.
NativeJobRegistry& native_job_registry();
JobSlot& job_slot();

}  // namespace plotvane::app
