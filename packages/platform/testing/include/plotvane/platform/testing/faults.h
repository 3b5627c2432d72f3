// Failing the platform's system calls from a test: the N-th call of a kind fails with a
// chosen errno, once or from then on. Only tests link this library; nothing a shipped
// program reads can turn it on.
//
//   testing::Faults faults;                            // counts from here, on every thread
//   faults.fail(testing::Call::fsync, 3, EIO);         // the 3rd fsync fails, once
//   faults.fail(testing::Call::write, 1, ENOSPC, testing::Repeat::from_then_on);
//
// Kinds: open (every open of a file or folder), read (read, pread), write (write, pwrite),
// fsync, chmod (the mode given to a file being written), rename (rename, renameat2) and
// spawn (the start of a child process). One Faults lives at a time; its end puts the
// system's calls back.
#pragma once

#include <cstddef>

namespace plotvane::platform::testing {

enum class Call { open, read, write, fsync, chmod, rename, spawn };
enum class Repeat { once, from_then_on };

class Faults {
 public:
  Faults();
  ~Faults();
  Faults(const Faults&) = delete;
  Faults& operator=(const Faults&) = delete;

  // The `nth` call of `kind` from now (counting from 1) fails with `error`; with
  // from_then_on every later one fails too. A second fail() of one kind replaces the first.
  void fail(Call kind, long nth, int error, Repeat repeat = Repeat::once);
  // Stops failing `kind`; counting goes on.
  void heal(Call kind);
  // Calls of `kind` made since this Faults began, failed ones included.
  long calls(Call kind) const;
  // Calls of `kind` failed so far.
  long failures(Call kind) const;
};

}  // namespace plotvane::platform::testing
