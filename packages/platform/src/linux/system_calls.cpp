/*
 * Fills the table with the system's own calls. The two hooks that stand for no system call answer
 * 0, so their callers go on.
 */
#include "system_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plotvane::platform::system_calls {

namespace {

// open is variadic, so this fixed three-argument form is needed to fit the table's pointer type.
int open_file(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int go_on() {
  return 0;
}

}  // namespace

const Table system = {open_file, ::read,   ::pread,     ::write, ::pwrite, ::fsync,
                      ::fchmod,  ::rename, ::renameat2, go_on,   go_on};
Table table = system;

}  // namespace plotvane::platform::system_calls
