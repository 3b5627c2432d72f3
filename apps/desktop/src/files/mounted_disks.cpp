/*
 * Reads the mount table line by line, takes the mount point from each line and asks the system for
 * its sizes. Points are returned ending in "/" so that callers can match them as whole path
 * prefixes. If the table cannot be opened, the list is empty.
 */
#include "files/mounted_disks.h"

#include <fstream>
#include <string_view>

#include "plotvane/platform/files.h"

namespace plotvane::app {

namespace {

// The second field of a mounts line, with its "\ooo" escapes decoded.
std::string mount_point_of(std::string_view line) {
  size_t first = line.find(' ');
  if (first == std::string_view::npos) return {};
  // Without a second space this is npos, and substr clamps the resulting length to the rest of the
  // line.
  size_t second = line.find(' ', first + 1);
  std::string_view raw = line.substr(first + 1, second - first - 1);
  std::string point;
  for (size_t i = 0; i < raw.size(); ++i) {
    // The first digit stops at 3 because octal 377 is 255, the largest byte; anything short of a
    // full escape is copied as it stands.
    if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '3' &&
        raw[i + 2] >= '0' && raw[i + 2] <= '7' && raw[i + 3] >= '0' && raw[i + 3] <= '7') {
      // For "\040" this is 0*64 + 4*8 + 0 = 32, a space, which cannot appear bare because spaces
      // separate the fields.
      point.push_back(
          static_cast<char>((raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 + (raw[i + 3] - '0')));
      i += 3;
    } else {
      point.push_back(raw[i]);
    }
  }
  return point;
}

}  // namespace

std::vector<MountedDisk> mounted_disks() {
  std::vector<MountedDisk> disks;
  std::ifstream mounts("/proc/self/mounts");
  std::string line;
  while (std::getline(mounts, line)) {
    if (line.find(' ') == std::string::npos) continue;
    std::string point = mount_point_of(line);
    auto space = platform::disk_space(point);
    if (!space) continue;
    MountedDisk disk;
    disk.total = space->total;
    disk.free = space->free;
    // Added only after disk_space has been asked about the point as the table gives it.
    if (point != "/") point.push_back('/');
    disk.mount_point = std::move(point);
    disks.push_back(std::move(disk));
  }
  return disks;
}

}  // namespace plotvane::app
