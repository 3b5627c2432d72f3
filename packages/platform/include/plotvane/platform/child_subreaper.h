// Taking back what an attached child leaves behind when its keeper is killed. The keeper
// (child_process.h) ends whatever the child started; a keeper that is itself killed, or
// stopped for good and then killed, cannot, and what it held would pass to the system's init
// and run on. While a ChildSubreaper lives this process is a child subreaper: those processes
// come back to it instead, and end_adopted_children() ends them. The interrupt watcher's
// clean-up then kills the keepers too and ends what comes back.
//
// A detached child (spawn_detached) started while a ChildSubreaper lives comes back the same
// way and is ended with the rest: keep the scope to the run of a child that needs it.
#pragma once

#include <chrono>
#include <cstddef>

namespace plotvane::platform {

class ChildSubreaper {
 public:
  // Makes this process a child subreaper. Scopes nest (on any thread); the last one to end
  // restores the setting the first one found. Where the kernel refuses, nothing changes and
  // what a killed keeper leaves goes to init as before.
  ChildSubreaper();
  ~ChildSubreaper();
  ChildSubreaper(const ChildSubreaper&) = delete;
  ChildSubreaper& operator=(const ChildSubreaper&) = delete;
};

// Whether a ChildSubreaper lives in this process.
bool child_subreaper_active();

// Ends the processes that came back to us: every child of this process (found per thread in
// /proc/self/task/*/children) that this layer did not start itself is sent SIGKILL while it
// is unreaped, so that its pid names no other process, and is then reaped by its pid (never a
// wait for any child, which would take the statuses of children others wait for). What those
// leave comes back in turn and is ended the same way, until no such child is left or `limit`
// has passed (a process stuck in the kernel is left to the system). Returns how many were
// reaped. Does nothing while no ChildSubreaper lives; never fails.
std::size_t end_adopted_children(std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace plotvane::platform
