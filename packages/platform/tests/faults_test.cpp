/*
 * Makes chosen system calls fail and checks that the file and process functions pass the error on
 * without leaving damage. A Faults object is armed with a kind of call, a position and an errno;
 * the ordinary library functions then run into the failure, and the object's counters tell how
 * often the kind was called and failed. The injection lasts only as long as the object, so its
 * scope decides which calls are affected.
 */
#include "plotvane/platform/testing/faults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "plotvane/platform/atomic_file.h"
#include "plotvane/platform/child_process.h"
#include "plotvane/platform/files.h"
#include "support/platform_test_support.h"

namespace plotvane::platform {
namespace {

using testing::Call;
using testing::Faults;
using testing::Repeat;
using testing::ScratchDir;

// Sorted because a directory iterator gives no fixed order.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Drops the bytes and returns the same type as replace_file_atomically(), so that one conditional
// expression can pick either.
std::expected<void, PlatformError> read_back(const std::filesystem::path& path) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(fd.error());
  std::string bytes;
  return read_to_end(fd->get(), bytes);
}

// Each kind failed at its first call: the caller gets the chosen errno, a replaced file
// keeps its old bytes and no temporary file stays behind.
TEST(Faults, TheFirstCallOfEachKindFailsWithTheChosenErrorAndTearsNothing) {
  struct Case {
    Call kind;
    int error;
    bool replace;  // else a read of the file
  };
  const Case cases[] = {
      {Call::open, EMFILE, true},  {Call::write, ENOSPC, true}, {Call::fsync, EIO, true},
      {Call::rename, EXDEV, true}, {Call::chmod, EPERM, true},  {Call::open, EACCES, false},
      {Call::read, EIO, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // A fresh folder and Faults object for each row keep counts and leftover files of one case out
    // of the next.
    ScratchDir dir;
    const auto target = dir / "a.jex";
    testing::write_file(target, "old");
    Faults faults;
    faults.fail(c.kind, 1, c.error);
    auto done =
        c.replace ? replace_file_atomically(target, std::string_view("new")) : read_back(target);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code(), c.error);
    EXPECT_EQ(faults.failures(c.kind), 1);
    EXPECT_EQ(testing::read_file(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.jex"});
    // Once: the next try goes through.
    ASSERT_TRUE(c.replace ? replace_file_atomically(target, std::string_view("new"))
                          : read_back(target));
  }
}

TEST(Faults, FailsTheNthCallOnceOrFromThenOnAndCountsFromTheRequest) {
  ScratchDir dir;
  auto fd = open_for_writing(dir / "log", WriteOpen::truncate, 0600);
  ASSERT_TRUE(fd);
  Faults faults;
  ASSERT_TRUE(write_all(fd->get(), std::string_view("a")));
  // The position counts from this request, not from the start: "a" is already written, so "b" is
  // the first call and "c" the second, which fails. "d" succeeds because the fault fires once.
  faults.fail(Call::write, 2, ENOSPC);
  EXPECT_TRUE(write_all(fd->get(), std::string_view("b")));
  EXPECT_EQ(write_all(fd->get(), std::string_view("c")).error().code(), ENOSPC);
  EXPECT_TRUE(write_all(fd->get(), std::string_view("d")));

  faults.fail(Call::write, 1, EDQUOT, Repeat::from_then_on);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(write_some(fd->get(), std::string_view("e")).error().code(), EDQUOT);
  faults.heal(Call::write);
  EXPECT_TRUE(write_all(fd->get(), std::string_view("f")));
  // The counters cover the object's whole life: a, b, c, d, three times e, and f make 8 calls, of
  // which c and the three e failed.
  EXPECT_EQ(faults.calls(Call::write), 8);
  EXPECT_EQ(faults.failures(Call::write), 4);
  EXPECT_EQ(testing::read_file(dir / "log"), "abdf");
}

TEST(Faults, AFailedSpawnStartsNoChildAndTheSystemCallsComeBackAfterwards) {
  ChildOptions options;
  options.program = "true";
  {
    Faults faults;
    faults.fail(Call::spawn, 1, EAGAIN);
    auto child = ChildProcess::spawn(options);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().code(), EAGAIN);
    // A single call shows that the spawn is not retried after EAGAIN.
    EXPECT_EQ(faults.calls(Call::spawn), 1);
    // Left armed on purpose when the scope ends. Were it still in force, the replacement at the
    // end of the test would fail with EIO.
    faults.fail(Call::fsync, 1, EIO, Repeat::from_then_on);
  }
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  auto ended = child->wait();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->success());
  ScratchDir dir;
  EXPECT_TRUE(replace_file_atomically(dir / "b", std::string_view("x")));
}

}  // namespace
}  // namespace plotvane::platform
