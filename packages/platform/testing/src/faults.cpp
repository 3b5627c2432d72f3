/*
 * Swaps the platform's call table for functions that count calls by kind and, at a planned number,
 * fail or run an action; other calls are forwarded to the system's own. All state is in the global
 * plans, shared by all threads, so a Faults object holds nothing itself and only one may live at a
 * time.
 */
#include "plotvane/platform/testing/faults.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "linux/system_calls.h"

namespace plotvane::platform::testing {

namespace {

namespace sc = system_calls;

// Must match the number of values in Call, as plan() uses the value as an index; the last,
// credential, is 7.
constexpr std::size_t kKinds = 8;

struct Plan {
  std::atomic<long> seen{0};
  std::atomic<long> failed{0};
  // An absolute call number on the scale of `seen`, not a distance from the fail() that set it.
  std::atomic<long> nth{0};  // 0: never fail
  std::atomic<int> error{0};
  std::atomic<bool> from_then_on{false};
  std::atomic<bool> acts{false};  // run `action` in place of failing
  std::function<void()> action;   // under action_mutex
};

std::mutex action_mutex;

Plan plans[kKinds];
std::atomic<bool> active{false};

Plan& plan(Call kind) {
  return plans[static_cast<std::size_t>(kind)];
}

// Counts one call of `kind`: true (errno set) when it is to fail.
bool fails(Call kind) {
  Plan& p = plan(kind);
  // fetch_add returns the old count, so the first call is number 1, and calls racing on several
  // threads each get their own number.
  const long number = p.seen.fetch_add(1) + 1;
  const long nth = p.nth.load();
  // After 5 calls, fail(kind, 3, EIO) sets nth to 8: calls 6 and 7 pass, 8 fails, and 9 passes
  // again unless from_then_on is set.
  if (nth == 0 || number < nth || (number > nth && !p.from_then_on.load())) return false;
  if (p.acts.load()) {
    std::function<void()> action;
    {
      std::lock_guard lock(action_mutex);
      // The action is copied under the lock but run outside it, so it may block or call act()
      // without a deadlock.
      action = p.action;
    }
    if (action) action();
    return false;
  }
  p.failed.fetch_add(1);
  errno = p.error.load();
  return true;
}

int open_file(const char* path, int flags, mode_t mode) {
  return fails(Call::open) ? -1 : sc::system.open(path, flags, mode);
}
ssize_t read_fd(int fd, void* buffer, std::size_t size) {
  return fails(Call::read) ? -1 : sc::system.read(fd, buffer, size);
}
ssize_t pread_fd(int fd, void* buffer, std::size_t size, off_t offset) {
  return fails(Call::read) ? -1 : sc::system.pread(fd, buffer, size, offset);
}
ssize_t write_fd(int fd, const void* bytes, std::size_t size) {
  return fails(Call::write) ? -1 : sc::system.write(fd, bytes, size);
}
ssize_t pwrite_fd(int fd, const void* bytes, std::size_t size, off_t offset) {
  return fails(Call::write) ? -1 : sc::system.pwrite(fd, bytes, size, offset);
}
int fsync_fd(int fd) {
  return fails(Call::fsync) ? -1 : sc::system.fsync(fd);
}
int fchmod_fd(int fd, mode_t mode) {
  return fails(Call::chmod) ? -1 : sc::system.fchmod(fd, mode);
}
int rename_path(const char* from, const char* to) {
  return fails(Call::rename) ? -1 : sc::system.rename(from, to);
}
int renameat2_path(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  return fails(Call::rename) ? -1 : sc::system.renameat2(from_dir, from, to_dir, to, flags);
}
int before_spawn() {
  return fails(Call::spawn) ? -1 : sc::system.before_spawn();
}
int before_secret_call() {
  return fails(Call::credential) ? -1 : sc::system.before_secret_call();
}

}  // namespace

Faults::Faults() {
  // Two at once would count each other's calls: a test error, not a fault to simulate.
  if (active.exchange(true)) std::abort();
  // The remaining fields may keep old values, since nothing reads them while nth is 0.
  for (Plan& p : plans) {
    p.seen = 0;
    p.failed = 0;
    p.nth = 0;
    p.acts = false;
  }
  // Installed only after the reset, so the first counted call meets fresh plans.
  sc::table = {open_file, read_fd,     pread_fd,       write_fd,     pwrite_fd,         fsync_fd,
               fchmod_fd, rename_path, renameat2_path, before_spawn, before_secret_call};
}

Faults::~Faults() {
  // The system's calls come back first, then the actions are dropped; `active` is cleared last, so
  // no new Faults can start in the middle of this.
  sc::table = sc::system;
  {
    std::lock_guard lock(action_mutex);
    for (Plan& p : plans) p.action = nullptr;
  }
  active = false;
}

void Faults::fail(Call kind, long nth, int error, Repeat repeat) {
  Plan& p = plan(kind);
  // nth is written last: if the kind had no plan, other threads ignore the new one until its other
  // fields are set.
  p.acts = false;
  p.error = error;
  p.from_then_on = repeat == Repeat::from_then_on;
  // Counted from now: the N-th call after this one.
  p.nth = p.seen.load() + (nth < 1 ? 1 : nth);
}

void Faults::act(Call kind, long nth, std::function<void()> action, Repeat repeat) {
  Plan& p = plan(kind);
  {
    std::lock_guard lock(action_mutex);
    p.action = std::move(action);
  }
  p.acts = true;
  p.from_then_on = repeat == Repeat::from_then_on;
  // An nth below 1 is taken as 1, the very next call.
  p.nth = p.seen.load() + (nth < 1 ? 1 : nth);
}

void Faults::heal(Call kind) {
  // `seen` is left alone, so calls() stays correct and a later fail() counts from the right place.
  plan(kind).nth = 0;
}

long Faults::calls(Call kind) const {
  return plan(kind).seen.load();
}

long Faults::failures(Call kind) const {
  return plan(kind).failed.load();
}

}  // namespace plotvane::platform::testing
