/*
 * Checks file locks and drawing locks between real processes. start_holder() runs a helper that
 * prints "locked" once it has the lock and keeps it until its stdin closes or it is killed, so
 * reading that line is the signal that a lock is held. A test then tries the same file from this
 * process or from a second helper. That a helper is still blocked is shown by silence on its
 * stdout for a short time. The drawing lock tests also check which lock file belongs to a drawing
 * path and which paths are refused.
 */
#include "plotvane/platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "support/platform_test_support.h"

namespace plotvane::platform {
namespace {

using namespace std::chrono_literals;
using testing::helper;
using testing::read_line;
using testing::ScratchDir;

// A second process that takes a lock and holds it until its stdin closes.
ChildProcess start_holder(const std::filesystem::path& file, const char* kind, const char* wait) {
  ChildOptions options;
  options.program = helper("lock_holder");
  options.args = {file, kind, wait};
  options.stdin_mode = StreamMode::pipe;
  options.stdout_mode = StreamMode::pipe;
  auto child = ChildProcess::spawn(options);
  // Throws because GoogleTest's ASSERT macros work only in functions that return void.
  if (!child) throw std::runtime_error(child.error().message());
  return std::move(*child);
}

// Whether `child` is still blocked after a short while (it has not printed or ended).
bool still_waiting(ChildProcess& child) {
  auto ended = child.wait_for(300ms);
  return ended && !ended->has_value();
}

TEST(FileLock, AWaitingAcquireReturnsOnlyAfterTheHolderEnds) {
  ScratchDir dir;
  const auto file = dir / "a.lock";
  // The lock must pass on both when the holder leaves by itself and when SIGKILL gives it no
  // chance to release anything.
  for (const char* ending : {"exit", "sigkill"}) {
    auto holder = start_holder(file, "exclusive", "wait");
    ASSERT_EQ(read_line(holder), "locked");
    auto waiter = start_holder(file, "exclusive", "wait");
    // poll() returning 0 means that nothing was printed within 300 ms. It does not consume output,
    // so the "locked" line can still be read after the holder has ended.
    pollfd p{waiter.stdout_pipe().get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 300), 0) << ending << ": the waiter got the lock while it was held";
    if (std::string_view(ending) == "exit")
      holder.close_stdin();
    else
      ASSERT_TRUE(holder.kill_group(SIGKILL));
    ASSERT_TRUE(holder.wait());
    EXPECT_EQ(read_line(waiter), "locked") << ending;
  }
}

TEST(FileLock, NonWaitingAcquireFailsWithWouldBlockWhileHeld) {
  ScratchDir dir;
  const auto file = dir / "a.lock";
  auto holder = start_holder(file, "exclusive", "wait");
  ASSERT_EQ(read_line(holder), "locked");
  // A held exclusive lock shuts out shared requests as well, and both must fail at once, not
  // block.
  for (auto kind : {LockKind::exclusive, LockKind::shared}) {
    auto attempt = FileLock::acquire(file, kind, LockWait::try_once);
    ASSERT_FALSE(attempt);
    EXPECT_TRUE(attempt.error().is_would_block());
    EXPECT_EQ(attempt.error().message(), "Resource temporarily unavailable (os error 11)");
  }
}

TEST(FileLock, SharedLocksCoexistAndAnExclusiveOneWaitsForThemAll) {
  ScratchDir dir;
  const auto file = dir / "a.lock";
  auto first = start_holder(file, "shared", "wait");
  ASSERT_EQ(read_line(first), "locked");
  auto second = FileLock::acquire(file, LockKind::shared, LockWait::try_once);
  ASSERT_TRUE(second) << second.error().message();

  auto writer = start_holder(file, "exclusive", "wait");
  pollfd p{writer.stdout_pipe().get(), POLLIN, 0};
  // With the first shared holder gone, only our own shared lock is left to keep the writer
  // waiting.
  first.close_stdin();
  ASSERT_TRUE(first.wait());
  EXPECT_EQ(::poll(&p, 1, 300), 0) << "the exclusive lock ignored a remaining shared one";
  second = std::unexpected(PlatformError::from_errno(0));  // releases ours
  EXPECT_EQ(read_line(writer), "locked");
}

TEST(FileLock, IsNotReentrantAndClosingReleasesIt) {
  ScratchDir dir;
  const auto file = dir / "a.lock";
  {
    auto lock = FileLock::acquire(file, LockKind::exclusive, LockWait::wait);
    ASSERT_TRUE(lock);
    // try_once matters here: a waiting attempt would block forever on the lock that this same
    // thread holds.
    EXPECT_FALSE(FileLock::acquire(file, LockKind::exclusive, LockWait::try_once));
  }
  EXPECT_TRUE(FileLock::acquire(file, LockKind::exclusive, LockWait::try_once));
  EXPECT_TRUE(std::filesystem::exists(file)) << "the lock file must stay";
}

TEST(FileLock, ReportsMissingAndReadOnlyFolders) {
  ScratchDir dir;
  auto missing = FileLock::acquire(dir / "no" / "a.lock", LockKind::exclusive, LockWait::wait);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  // Mode 0500 lets the folder be entered and listed but not changed, so the lock file cannot be
  // created in it.
  if (::geteuid() != 0) {  // root writes anywhere
    std::filesystem::create_directory(dir / "ro");
    ::chmod((dir / "ro").c_str(), 0500);
    auto read_only = FileLock::acquire(dir / "ro" / "a.lock", LockKind::exclusive, LockWait::wait);
    ASSERT_FALSE(read_only);
    EXPECT_EQ(read_only.error().message(), "Permission denied (os error 13)");
  }
}

TEST(DrawingLock, NamesTheLockAfterTheCanonicalDrawingPath) {
  ScratchDir dir;
  // Expected lock paths start from the canonical folder, since the scratch folder may be reached
  // through a link.
  const auto real = std::filesystem::canonical(dir.path());
  std::filesystem::create_directory(dir / "sub");
  testing::write_file(dir / "sub" / "plan.jex", "x");
  std::filesystem::create_symlink(dir / "sub" / "plan.jex", dir / "link.jex");
  std::filesystem::create_symlink(dir / "sub", dir / "sublink");

  struct Row {
    std::filesystem::path drawing;
    std::filesystem::path lock;
  };
  // In the third row the drawing does not exist, so only its folder can be resolved; the file name
  // is kept as given, with its upper-case ending.
  const Row rows[] = {
      {dir / "sub" / "plan.jex", real / "sub" / "plan.jex.plotvane-lock"},
      {dir / "link.jex", real / "sub" / "plan.jex.plotvane-lock"},            // links resolved
      {dir / "sublink" / "new.JEX", real / "sub" / "new.JEX.plotvane-lock"},  // missing drawing
      {dir / "sub" / ".." / "sub" / "plan.jex", real / "sub" / "plan.jex.plotvane-lock"},
  };
  for (const auto& row : rows) {
    auto path = drawing_lock_path(row.drawing);
    ASSERT_TRUE(path) << row.drawing << ": " << path.error().message();
    EXPECT_EQ(*path, row.lock) << row.drawing;
  }

  // A relative drawing without a folder part is taken in the current folder.
  const auto cwd = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is put back before any check can leave
  // the test.
  std::filesystem::current_path(dir.path());
  auto relative = drawing_lock_path("fresh.jex");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, real / "fresh.jex.plotvane-lock");
}

TEST(DrawingLock, RefusesPathsWithoutAFileNameAndMissingFolders) {
  ScratchDir dir;
  // "gone" does not exist, yet the error is about the file name: a path ending in "..", one ending
  // in a slash and an empty one are refused for that before the missing folder matters.
  for (std::filesystem::path bad :
       {dir / "gone" / "..", std::filesystem::path(dir / "gone/"), std::filesystem::path("")}) {
    auto lock = acquire_drawing_lock(bad);
    ASSERT_FALSE(lock) << bad;
    EXPECT_EQ(lock.error().message(), "Missing drawing filename") << bad;
  }
  auto missing_folder = acquire_drawing_lock(dir / "gone" / "plan.jex");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().message(), "No such file or directory (os error 2)");
  // A failed attempt must not create the folder it could not find.
  EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
}

// Cut at the NUL the path would name an existing drawing and lock beside it.
TEST(DrawingLock, RefusesAPathHoldingANulByte) {
  ScratchDir dir;
  testing::write_file(dir / "plan.jex", "x");
  // Joined as std::string so that the NUL and the "x" behind it stay in the path.
  const std::filesystem::path nul = (dir / "plan.jex").string() + std::string(1, '\0') + "x";
  auto path = drawing_lock_path(nul);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().code(), EINVAL);
  EXPECT_FALSE(acquire_drawing_lock(nul));
  // A lock file here would mean that the path had been cut at the NUL after all.
  EXPECT_FALSE(std::filesystem::exists(dir / "plan.jex.plotvane-lock"));
}

TEST(DrawingLock, CreatesAnEmptyLockFileThatOutlivesTheLockAndExcludesOtherProcesses) {
  ScratchDir dir;
  const auto drawing = dir / "plan.jex";
  {
    auto lock = acquire_drawing_lock(drawing);
    ASSERT_TRUE(lock) << lock.error().message();
    // This helper gets the drawing's path, not that of the lock file, so both processes must
    // arrive at the same lock file by themselves.
    auto other = start_holder(drawing, "exclusive", "drawing");
    EXPECT_TRUE(still_waiting(other));
    other.close_stdin();
    // A process blocked on the lock does not get to notice its closed stdin, so it is killed while
    // our lock is still held.
    ASSERT_TRUE(other.kill_group(SIGKILL));
  }
  const auto lock_file = std::filesystem::canonical(dir.path()) / "plan.jex.plotvane-lock";
  ASSERT_TRUE(std::filesystem::exists(lock_file));
  EXPECT_EQ(std::filesystem::file_size(lock_file), 0u);
  EXPECT_FALSE(std::filesystem::exists(drawing)) << "taking the lock must not create the drawing";
}

}  // namespace
}  // namespace plotvane::platform
