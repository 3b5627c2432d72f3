/*
 * Checks temporary files and folders on the real file system, each test inside a scratch folder of
 * its own. The tests follow the life of an owner object: creation picks a random name and a
 * private mode, and destruction removes the entry unless release() was called first. Creating a
 * marked file also clears away files whose names carry the id of a process that has ended.
 */
#include "plotvane/platform/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "support/platform_test_support.h"

namespace plotvane::platform {
namespace {

using testing::ScratchDir;

// lstat describes a link itself and not its target. The mask drops the file type, so a regular
// file with mode 0100600 gives 0600.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(TempFiles, NamesFollowThePatternWithPrivateModes) {
  ScratchDir dir;
  auto file = TempFile::create(dir.path(), "plotvane_local_XXXXXX.sqlite");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_TRUE(std::regex_match(file->path().filename().string(),
                               std::regex("plotvane_local_[A-Za-z0-9]{6}\\.sqlite")));
  EXPECT_EQ(mode_of(file->path()), 0600u);
  auto folder = TempDir::create(dir.path(), "work_XXXXXX");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(
      std::regex_match(folder->path().filename().string(), std::regex("work_[A-Za-z0-9]{6}")));
  EXPECT_EQ(mode_of(folder->path()), 0700u);
}

TEST(TempFiles, OwnersRemoveWhatTheyCreatedButNeverFollowLinks) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "outside");
  testing::write_file(dir / "outside" / "keep", "k");
  std::filesystem::path file_path, folder_path;
  {
    auto file = TempFile::create(dir.path(), ".tmpXXXXXX");
    auto folder = TempDir::create(dir.path(), "d_XXXXXX");
    ASSERT_TRUE(file && folder);
    // The paths are copied because the owners are gone by the time the checks below run.
    file_path = file->path();
    folder_path = folder->path();
    std::filesystem::create_directories(folder_path / "a" / "b");
    testing::write_file(folder_path / "a" / "b" / "f", "x");
    // A removal that followed this link would delete "keep" in the outside folder too.
    std::filesystem::create_directory_symlink(dir / "outside", folder_path / "a" / "link");
  }
  EXPECT_FALSE(std::filesystem::exists(file_path));
  EXPECT_FALSE(std::filesystem::exists(folder_path));
  EXPECT_TRUE(std::filesystem::exists(dir / "outside" / "keep"));

  auto kept = TempFile::create(dir.path(), ".tmpXXXXXX");
  ASSERT_TRUE(kept);
  // release() hands the file over to the caller. The assignment after it replaces the old owner's
  // state, which would delete the file if the owner still held it.
  const auto released = kept->release();
  kept = TempFile::create(dir.path(), ".tmpXXXXXX");  // the old owner is empty now
  EXPECT_TRUE(std::filesystem::exists(released));
}

// The id of a process that has ended (and been reaped).
long gone_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Without the wait the child would stay a zombie, and its id would still belong to a process.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(TempFiles, AMarkedFileSweepsADeadOwnersFileWithItsSqliteSideFiles) {
  ScratchDir dir;
  const std::string gone = std::to_string(gone_pid());
  // The parent is a live owner other than the test process itself.
  const std::string alive = std::to_string(::getppid());
  // The owner's pid stands between the random part and the extension. With a dead pid of 4321,
  // plotvane_local_Ab12Cd-4321.sqlite-wal is swept, while the same name ending in .sqlite-other
  // stays, because only -journal, -wal and -shm count as side files. A name without a pid has no
  // known owner and stays as well.
  const struct {
    std::string name;
    bool swept;
  } rows[] = {
      {"plotvane_local_Ab12Cd-" + gone + ".sqlite", true},
      {"plotvane_local_Ab12Cd-" + gone + ".sqlite-journal", true},
      {"plotvane_local_Ab12Cd-" + gone + ".sqlite-wal", true},
      {"plotvane_local_Ab12Cd-" + gone + ".sqlite-shm", true},
      // A side file whose database is already gone is still the dead owner's.
      {"plotvane_local_Zz99Yy-" + gone + ".sqlite-journal", true},
      {"plotvane_local_Ab12Cd-" + alive + ".sqlite-journal", false},  // its owner still runs
      {"plotvane_local_Ab12Cd-" + gone + ".sqlite-other", false},
      {"plotvane_local_Ab12Cd-" + gone + ".sqlite.journal", false},
      {"other_Ab12Cd-" + gone + ".sqlite-journal", false},  // another program's pattern
      {"plotvane_local_Ab12Cd.sqlite-journal", false},
  };
  for (const auto& row : rows) testing::write_file(dir / row.name, "litter");
  // The sweep is part of the creation. The files hold no real database, so their names alone must
  // decide.
  auto made = TempFile::create_marked(dir.path(), "plotvane_local_XXXXXX.sqlite");
  ASSERT_TRUE(made) << made.error().message();
  for (const auto& row : rows) {
    EXPECT_EQ(std::filesystem::exists(dir / row.name), !row.swept) << row.name;
  }
}

TEST(TempFiles, RefuseBadPatternsAndMissingOrReadOnlyFolders) {
  ScratchDir dir;
  // One pattern has no X at all, one has five where six are needed, and one has a slash that would
  // lead into a subfolder.
  for (const char* pattern : {"no-placeholder", "XXXXX", "sub/XXXXXX"}) {
    auto file = TempFile::create(dir.path(), pattern);
    ASSERT_FALSE(file) << pattern;
    EXPECT_EQ(file.error().message(), "Invalid argument (os error 22)");
  }
  auto missing = TempFile::create(dir / "gone", ".tmpXXXXXX");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  auto missing_dir = TempDir::create(dir / "gone", "d_XXXXXX");
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().message(), "No such file or directory (os error 2)");
  // Root is not held back by permission bits, so the refusal shows only for other users.
  if (::geteuid() != 0) {
    std::filesystem::create_directory(dir / "ro");
    ::chmod((dir / "ro").c_str(), 0500);
    auto denied = TempFile::create(dir / "ro", ".tmpXXXXXX");
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().message(), "Permission denied (os error 13)");
  }
}

}  // namespace
}  // namespace plotvane::platform
