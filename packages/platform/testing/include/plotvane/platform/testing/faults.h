// Failing the platform's system calls from a test: the N-th call of a kind fails with a
// chosen errno, once or from then on. Only tests link this library; nothing a shipped
// program reads can turn it on.
//
//   testing::Faults faults;                            // counts from here, on every thread
//   faults.fail(testing::Call::fsync, 3, EIO);         // the 3rd fsync fails, once
//   faults.fail(testing::Call::write, 1, ENOSPC, testing::Repeat::from_then_on);
//   faults.act(testing::Call::credential, 1, [] { throw Crash(); });  // a holder that dies
//
// Kinds: open (every open of a file or folder), read (read, pread), write (write, pwrite),
// fsync, chmod (the mode given to a file being written), rename (rename, renameat2), spawn
// (the start of a child process) and credential (each request of the credential store to
// the secret service). One Faults lives at a time; its end puts the system's calls back.
#pragma once

#include <cstddef>
#include <functional>

namespace plotvane::platform::testing {

enum class Call { open, read, write, fsync, chmod, rename, spawn, credential };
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
  // The `nth` call of `kind` from now runs `action` on the calling thread first and then
  // goes on, unless the action throws: the exception leaves through the call, as a holder
  // that dies inside it would. Replaces a fail() of the kind, and the other way round.
  void act(Call kind, long nth, std::function<void()> action, Repeat repeat = Repeat::once);
  // Stops failing `kind`; counting goes on.
  void heal(Call kind);
  // Calls of `kind` made since this Faults began, failed ones included.
  long calls(Call kind) const;
  // Calls of `kind` failed so far.
  long failures(Call kind) const;
};

}  // namespace plotvane::platform::testing
