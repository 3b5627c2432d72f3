// The mounted file systems with their sizes, for the free-space answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plotvane::app {

struct MountedDisk {
  std::string mount_point;  // with a trailing "/" except for "/" itself
  uint64_t total = 0;
  uint64_t free = 0;  // what an unprivileged user may still use
};

// The mount points as /proc/self/mounts lists them (octal escapes decoded), each with
// statvfs's sizes; a mount point statvfs cannot read is left out.
std::vector<MountedDisk> mounted_disks();

}  // namespace plotvane::app
