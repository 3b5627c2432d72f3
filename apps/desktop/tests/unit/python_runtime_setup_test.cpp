/*
 * Checks how a profile folder is found: candidates are tried in list order, and within a candidate
 * the x86_64 subfolder comes before the folder itself. A folder qualifies when its manifest.json
 * is a file, reached directly or through a link.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "python_jobs/runtime_setup.h"

namespace plotvane::app {
namespace {

namespace fs = std::filesystem;

class ProfileFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/pv-profile-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  void manifest(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "manifest.json") << "{}";
  }
  fs::path root_;
};

TEST_F(ProfileFolders, TheX86SubFolderWinsOverTheCandidateItself) {
  manifest(root_ / "a");
  manifest(root_ / "a" / "x86_64");
  std::vector<fs::path> candidates{root_ / "a"};
  EXPECT_EQ(find_profile_dir(candidates), root_ / "a" / "x86_64");
}

TEST_F(ProfileFolders, CandidatesAreTriedInOrderAndAFolderNamedManifestDoesNotCount) {
  // Both manifest.json entries under a are directories, so a is passed over and b wins, although c
  // has a manifest in its x86_64 folder.
  fs::create_directories(root_ / "a" / "x86_64" / "manifest.json");
  fs::create_directories(root_ / "a" / "manifest.json");
  manifest(root_ / "b");
  manifest(root_ / "c" / "x86_64");
  std::vector<fs::path> candidates{root_ / "a", root_ / "b", root_ / "c"};
  EXPECT_EQ(find_profile_dir(candidates), root_ / "b");
  std::vector<fs::path> none{root_ / "a", root_ / "missing"};
  EXPECT_EQ(find_profile_dir(none), std::nullopt);
}

TEST_F(ProfileFolders, AManifestReachedThroughALinkCountsAndADanglingLinkDoesNot) {
  manifest(root_ / "real");
  fs::create_directories(root_ / "linked");
  fs::create_symlink(root_ / "real" / "manifest.json", root_ / "linked" / "manifest.json");
  fs::create_directories(root_ / "dangling");
  // The target does not exist, so the link cannot lead to a manifest.
  fs::create_symlink(root_ / "nowhere", root_ / "dangling" / "manifest.json");
  EXPECT_EQ(dir_has_manifest(root_ / "linked"), root_ / "linked");
  EXPECT_EQ(dir_has_manifest(root_ / "dangling"), std::nullopt);
}

}  // namespace
}  // namespace plotvane::app
