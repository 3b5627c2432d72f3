// The one table of the system calls through which the platform reads, writes, syncs,
// renames, opens, changes a file's mode, starts children and reaches the credential store.
// Production code never changes it; the fault library under testing/ swaps entries to fail the N-th
// call of a kind. Each entry has the system call's own contract (-1 and errno on failure).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace plotvane::platform::system_calls {

struct Table {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
  ssize_t (*pread)(int fd, void* buffer, std::size_t size, off_t offset);
  ssize_t (*write)(int fd, const void* bytes, std::size_t size);
  ssize_t (*pwrite)(int fd, const void* bytes, std::size_t size, off_t offset);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*rename)(const char* from, const char* to);
  int (*renameat2)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
  // Asked just before a child is started (fork and vfork cannot be wrapped): 0 to go on,
  // or -1 with errno as the start's failure.
  int (*before_spawn)();
  // Asked just before each request of the credential store to the secret service (connect,
  // search, find the collection, create, delete; libsecret's calls cannot be wrapped one by
  // one): 0 to go on, or -1 with errno as that request's failure.
  int (*before_secret_call)();
};

// The calls in use; starts as the system's own.
extern Table table;
// The system's own calls, for a replacement to forward to.
extern const Table system;

}  // namespace plotvane::platform::system_calls
