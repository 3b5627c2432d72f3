// Ending a child together with everything it started. There is no system program for
// this here, so the tree is found through the parent links of /proc: every process whose
// chain of parents leads to the root. Descendants that left the root's process group
// (a new session, say) are found this way too.
#pragma once

#include <sys/types.h>

#include <vector>

namespace plotvane::platform {

// The live descendants of `root` (not `root` itself), parents before their children. An
// unreadable /proc gives an empty list.
std::vector<pid_t> descendant_processes(pid_t root);

// Stops the process group `group` and every descendant of `root` with SIGSTOP, looking
// again until no new descendant turns up (a stopped process cannot start another), then
// sends SIGKILL to the group and to each of them. The caller still reaps `root`. Never
// fails: a process that is gone already is skipped.
void stop_and_kill_tree(pid_t root, pid_t group);

// SIGKILL to what is left of a process group whose leader may already have been reaped.
void kill_process_group(pid_t group);

}  // namespace plotvane::platform
