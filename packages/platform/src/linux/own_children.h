// The children this process started itself (keepers, children started alone, the first step
// of a detached start), until each is reaped. Whatever else turns up among our children was
// handed to us as a subreaper (child_subreaper.h). A child is entered under the same lock in
// which it is started, and taken out in the same lock in which it is reaped, so that an entry
// always names an unreaped child of ours and a scan under the lock never takes a child being
// started or reaped for an adopted one.
#pragma once

#include <sys/types.h>

#include <mutex>

namespace plotvane::platform::own_children {

// Held across the start of a child and its `add`, and across a scan that tells ours from
// adopted ones.
[[nodiscard]] std::unique_lock<std::mutex> lock();

// With the lock held.
void add(pid_t pid);
bool contains(pid_t pid);
// SIGKILL to every listed child (the interrupt's clean-up; each is still unreaped, so its
// pid names no other process), then waits, up to 2 s in all, until each has ended, without
// reaping it: what they held has then come back to a subreaper.
void kill_all();

// Takes the lock, reaps `pid` and takes it out. Call it once `pid` has ended (seen with
// WNOWAIT), so that the lock is not held while it runs. The wait status, or -1 with errno set
// (the entry goes then too).
int reap(pid_t pid);

}  // namespace plotvane::platform::own_children
