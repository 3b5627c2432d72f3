// Test helper: takes a lock on a file and holds it until its stdin closes.
//   lock_holder <path> exclusive|shared wait|try|drawing
// Prints "locked" once it holds the lock; exits 3 with "would-block" when a
// non-waiting attempt is refused, 1 with the error text on any other failure.
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "plotvane/platform/file_lock.h"

using namespace plotvane::platform;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string_view kind = argv[2], wait = argv[3];
  auto lock =
      wait == "drawing"
          ? acquire_drawing_lock(argv[1])
          : FileLock::acquire(argv[1], kind == "shared" ? LockKind::shared : LockKind::exclusive,
                              wait == "try" ? LockWait::try_once : LockWait::wait);
  if (!lock) {
    std::printf("%s\n",
                lock.error().is_would_block() ? "would-block" : lock.error().message().c_str());
    return lock.error().is_would_block() ? 3 : 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
