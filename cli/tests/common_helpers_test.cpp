// The helpers the commands share: local-or-remote targets and piped standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/stdin_text.h"
#include "common/targets.h"
#include "support/cli_runner.h"

namespace plotvane::cli {
namespace {

namespace fs = std::filesystem;

TEST(IsLocalTarget, AnExistingEntryOrAJexSuffixIsLocal) {
  testing::ScratchDir dir;
  fs::create_directory(dir.path() / "drawings");
  std::ofstream(dir.path() / "design").put('x');
  // A link whose target does not exist, to set against "linked", which leads to a real folder.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  fs::create_directory_symlink(dir.path() / "drawings", dir.path() / "linked");
  const std::string d = dir.path().string();
  struct Row {
    std::string target;
    bool local;
  };
  // Either rule is enough: the name ends in ".jex", or the entry exists. The suffix is
  // case-sensitive and needs no file behind it. The bare "design" is not local because the file of
  // that name is in the scratch folder, not the working folder. The dangling link is not local
  // either, so the existence check follows links.
  const std::vector<Row> rows = {
      {"design.jex", true},
      {"design.JEX", false},
      {"design", false},
      {".jex", true},
      {"jex", false},
      {"8e51d91e-aaaa", false},
      {d + "/drawings", true},
      {d + "/design", true},
      {d + "/missing", false},
      {d + "/dangling", false},
      {d + "/linked", true},
      {d + "/missing.jex", true},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_local_target(row.target), row.local) << row.target;
}

TEST(LocalExportOut, RequiresAnOutPath) {
  // When a path is given, the helper hands it back as its value; the error is for the missing one.
  EXPECT_EQ(local_export_out_error(std::string("a.png")).value(), "a.png");
  auto missing = local_export_out_error(std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Invalid arguments: Local exports require --out");
}

// The text read from a pipe holding `bytes`.
CliResult<std::optional<std::string>> read_piped(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Everything is written before anything reads, so bytes must fit in the pipe's buffer or this
  // write would block. The write end is closed next, which lets the reader see the end of the
  // input.
  EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fds[1]);
  auto result = read_text_from_fd(fds[0]);
  ::close(fds[0]);
  return result;
}

TEST(ReadStdinText, TrimsUnicodeWhiteSpaceAndTreatsBlankAsNone) {
  // The last three bytes before the line break are U+3000, a wide space that an ASCII-only trim
  // would leave in place.
  EXPECT_EQ(read_piped("  \n\tSELECT 1;\xE3\x80\x80\r\n").value(), "SELECT 1;");
  // White space inside the text is kept, including the no-break space.
  EXPECT_EQ(read_piped("a \xC2\xA0 b").value(), "a \xC2\xA0 b");
  // Blank input gives no value at all, not an empty string.
  EXPECT_EQ(read_piped(" \n \n").value(), std::nullopt);
  EXPECT_EQ(read_piped("").value(), std::nullopt);
}

TEST(ReadStdinText, RefusesBytesThatAreNotUtf8) {
  // The byte 0xFF never occurs in valid UTF-8.
  auto result = read_piped("SELECT '\xff'");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "I/O error: stream did not contain valid UTF-8");
}

TEST(ReadStdinText, AClosedDescriptorIsEmpty) {
  // Opening and closing a file yields a descriptor number that is known to be closed. No other
  // file may be opened before the read, or the number could be in use again.
  int fd = ::open("/dev/null", O_RDONLY);
  ::close(fd);
  EXPECT_EQ(read_text_from_fd(fd).value(), std::nullopt);
}

TEST(ReadStdinText, ATerminalGivesNothingWithoutReading) {
  // A pseudo-terminal stands in for a user's terminal. O_NOCTTY keeps it from becoming the
  // controlling terminal of the test process.
  int leader = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(leader, 0);
  ASSERT_EQ(::grantpt(leader), 0);
  // The follower side can be opened only after the leader has been granted and unlocked.
  ASSERT_EQ(::unlockpt(leader), 0);
  int follower = ::open(::ptsname(leader), O_RDWR | O_NOCTTY);
  ASSERT_GE(follower, 0);
  // Nothing is ever typed: a read would block the test for good.
  EXPECT_EQ(read_text_from_fd(follower).value(), std::nullopt);
  ::close(follower);
  ::close(leader);
}

}  // namespace
}  // namespace plotvane::cli
