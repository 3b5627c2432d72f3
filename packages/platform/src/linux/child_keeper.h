// The keeper of an attached child: a copy of the starter (forked, never exec'd) that runs
// none of the child's code. It starts the child, passes the signals sent to it on to the
// child, and is the reaper of every process the child leaves behind (a subreaper: a
// process that leaves the child's group or session still comes back to it). When the
// child ends, or the starter does (its parent-death signal), it ends all of them, reaps
// them, and then ends as the child ended. The kernel needs no privilege for any of this.
//
// It lives in a fork of a multi-threaded process: only async-signal-safe calls, no
// allocation, /proc read with plain system calls.
#pragma once

#include <sys/types.h>

#include "spawn_support.h"

namespace plotvane::platform::spawn_support {

struct KeeperStart {
  pid_t starter = -1;
  int starter_gone_signal = 0;  // its parent-death signal, never passed on to the child
  int report_fd = -1;           // receives the child's pid, or -errno when it could not fork
  int error_fd = -1;            // the child's exec error pipe
};

// In the keeper, straight after fork, with every signal blocked. Never returns.
[[noreturn]] void run_keeper(const Prepared& prepared, const KeeperStart& start);

}  // namespace plotvane::platform::spawn_support
