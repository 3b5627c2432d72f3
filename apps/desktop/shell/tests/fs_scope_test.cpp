#include "plotvane/shell/fs_scope.h"

#include <gtest/gtest.h>

#include <fstream>

#include "running_app.h"

namespace plotvane::shell {
namespace {

namespace fs = std::filesystem;
using plotvane::testing::TempDir;

TEST(FsScope, FileEntriesAllowOnlyThatFileAndFolderEntriesEverythingBelow) {
  TempDir dir;
  fs::create_directories(dir.path() / "granted" / "deep");
  fs::create_directories(dir.path() / "grantedness");
  std::ofstream(dir.path() / "one.jex") << "x";
  std::ofstream(dir.path() / "two.jex") << "x";
  FsScope scope;
  scope.allow_file(dir.path() / "one.jex");
  scope.allow_folder(dir.path() / "granted");
  struct Row {
    fs::path path;
    bool allowed;
  } rows[] = {
      {dir.path() / "one.jex", true},
      {dir.path() / "two.jex", false},
      {dir.path() / "granted", true},
      {dir.path() / "granted" / "deep" / "new.jex", true},
      {dir.path() / "granted" / ".." / "two.jex", false},
      {dir.path() / "grantedness" / "x", false},  // a name that only starts like the folder
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(scope.is_allowed(row.path), row.allowed) << row.path;
}

TEST(FsScope, CandidatesAreJudgedByTheirTargetAndLaterLinksCannotRedirectEntries) {
  TempDir dir;
  fs::create_directories(dir.path() / "granted");
  fs::create_directories(dir.path() / "secret");
  std::ofstream(dir.path() / "secret" / "key") << "x";
  FsScope scope;
  scope.allow_folder(dir.path() / "granted");
  // A link inside the granted folder pointing out of it is judged by its target.
  fs::create_symlink(dir.path() / "secret" / "key", dir.path() / "granted" / "link");
  EXPECT_FALSE(scope.is_allowed(dir.path() / "granted" / "link"));
  // An entry allowed before it exists keeps its lexical place: a link created there
  // later does not carry the grant to its target.
  scope.allow_file(dir.path() / "later.jex");
  fs::create_symlink(dir.path() / "secret" / "key", dir.path() / "later.jex");
  EXPECT_FALSE(scope.is_allowed(dir.path() / "later.jex"));
  EXPECT_FALSE(scope.is_allowed(dir.path() / "secret" / "key"));
}

}  // namespace
}  // namespace plotvane::shell
