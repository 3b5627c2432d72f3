/*
 * Checks that open_with_default_handler looks for its launcher on PATH, passes the link on
 * unchanged and returns the launcher's exit status. StandInOnPath prepares the environment, and
 * the tests then read back the arguments that were recorded in the scratch folder.
 */
#include "plotvane/platform/launcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "support/platform_test_support.h"

namespace plotvane::platform {
namespace {

using testing::ScratchDir;

// Puts the stand-in xdg-open first on PATH for the life of the object.
class StandInOnPath {
 public:
  // PATH must be set, since a std::string cannot be built from null. The old value stays behind
  // the new folder so that other programs are still found.
  explicit StandInOnPath(const std::filesystem::path& record) : old_path_(std::getenv("PATH")) {
    const std::string dir = std::filesystem::path(PLOTVANE_PLATFORM_TEST_DIR) / "stand_ins";
    ::setenv("PATH", (dir + ":" + old_path_).c_str(), 1);
    ::setenv("XDG_OPEN_RECORD", record.c_str(), 1);
  }
  ~StandInOnPath() {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("XDG_OPEN_RECORD");
    ::unsetenv("XDG_OPEN_EXIT");
  }

 private:
  std::string old_path_;
};

TEST(Launcher, HandsTheLinkOverAsOneArgumentAndKeepsOurOutputsClean) {
  ScratchDir dir;
  StandInOnPath stand_in(dir / "argv");
  // A shell would split the first link at its space and run the $(...) part; an option parser
  // could take the third for a flag.
  const std::string links[] = {"https://example.test/a b?x=1&y=$(touch /tmp/no)",
                               "/tmp/some folder/plan.jex", "-not-an-option", "\xC3\xA9t\xC3\xA9"};
  for (const auto& link : links) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto status = open_with_default_handler(link);
    // Both captures end before the assertions, so that a failure message is not swallowed.
    const auto out = ::testing::internal::GetCapturedStdout();
    const auto err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_TRUE(status->success());
    EXPECT_EQ(testing::read_file(dir / "argv"), link + "\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
  }
  ::setenv("XDG_OPEN_EXIT", "4", 1);
  // A launcher that ran and failed is still a result, not an error.
  auto failed = open_with_default_handler("x");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->code, 4);
}

TEST(Launcher, AMissingLauncherIsAnError) {
  const std::string old_path = std::getenv("PATH");
  ScratchDir dir;
  ::setenv("PATH", dir.path().c_str(), 1);
  // PATH names just an empty folder here. It is restored before the assertions, since a failing
  // ASSERT leaves the test at once.
  auto status = open_with_default_handler("https://example.test/");
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace plotvane::platform
