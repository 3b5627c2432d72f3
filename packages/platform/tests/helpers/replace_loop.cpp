// Test helper: replaces a file over and over with one of two 8 MiB contents (all
// bytes 'A' or all 'B'), so that a test can kill it at any moment.
//   replace_loop <target>
#include <cstdio>
#include <string>

#include "plotvane/platform/atomic_file.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string contents[2] = {std::string(8 << 20, 'A'), std::string(8 << 20, 'B')};
  for (unsigned round = 0;; ++round) {
    auto r = plotvane::platform::replace_file_atomically(argv[1], contents[round % 2]);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().message().c_str());
      return 1;
    }
    if (round == 0) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
}
