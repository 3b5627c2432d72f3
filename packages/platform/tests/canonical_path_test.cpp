// Canonical paths, prefix tests by component, and file reads that refuse a NUL byte.
#include "plotvane/platform/canonical_path.h"

#include <gtest/gtest.h>

#include <fstream>

#include "plotvane/platform/known_folders.h"
#include "plotvane/platform/temp_files.h"

namespace plotvane::platform {
namespace {

namespace fs = std::filesystem;

TempDir make_dir() {
  auto dir = TempDir::create(temp_dir(), "canonical-XXXXXX");
  EXPECT_TRUE(dir);
  return std::move(*dir);
}

TEST(CanonicalPath, ResolvesLinksAndDotComponents) {
  TempDir dir = make_dir();
  // The temporary folder may itself lie behind a link, so the expected path is built on its
  // canonical form; comparing with the raw path could then fail for a correct result.
  fs::path real = canonical_path(dir.path()).value();
  fs::create_directories(real / "a" / "b");
  std::ofstream(real / "a" / "b" / "f.txt") << "x";
  fs::create_symlink(real / "a", real / "link");
  auto resolved = canonical_path(real / "link" / "." / "b" / ".." / "b" / "f.txt");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, real / "a" / "b" / "f.txt");
}

// The name is 19 bytes: "f", the NUL and the 17 characters of "/../../etc/passwd". The explicit
// length keeps what follows the NUL, which a plain literal would drop. Both functions must answer
// EINVAL, even though a file called "f" exists.
TEST(CanonicalPath, RefusesNulBeforeTouchingTheDisk) {
  TempDir dir = make_dir();
  std::ofstream(dir.path() / "f") << "x";
  // Cut at the NUL this would name the existing file "f".
  fs::path with_nul = dir.path() / std::string("f\0/../../etc/passwd", 19);
  auto canonical = canonical_path(with_nul);
  ASSERT_FALSE(canonical);
  EXPECT_EQ(canonical.error().message(), "Invalid argument (os error 22)");
  auto read = read_whole_file(with_nul);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code(), EINVAL);
}

TEST(CanonicalPath, MissingPathGivesTheSystemText) {
  auto r = canonical_path("/nonexistent-folder-for-test/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "No such file or directory (os error 2)");
}

TEST(CanonicalPath, PrefixComparesWholeComponents) {
  // "/a/bc" starts with the characters of "/a/b" but has a different second component, so it must
  // not match. A trailing slash on the prefix changes nothing.
  const std::vector<std::tuple<std::string, std::string, bool>> rows = {
      {"/a/b", "/a/b", true}, {"/a/b/c", "/a/b", true},  {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},  {"/a/b/c", "/a/b/", true}, {"/a/b", "/", true},
      {"/x/b", "/a/b", false}};
  for (const auto& [path, prefix, expected] : rows) {
    EXPECT_EQ(has_path_prefix(path, prefix), expected) << path << " " << prefix;
  }
}

TEST(CanonicalPath, ReadsFilesInBoundedPieces) {
  TempDir dir = make_dir();
  // 204807 bytes are more than three pieces of 65536 (196608), so at least four pieces are needed
  // and the last cannot be full.
  std::string content(200 * 1024 + 7, '\0');
  // As 31 is odd, 256 steps in a row give each byte value once, NUL and newline included.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
  std::ofstream(dir.path() / "big", std::ios::binary) << content;
  std::string joined;
  std::size_t largest = 0;
  ASSERT_TRUE(read_file_chunks(dir.path() / "big", [&](std::span<const char> piece) {
    largest = std::max(largest, piece.size());
    joined.append(piece.data(), piece.size());
  }));
  EXPECT_EQ(joined, content);
  EXPECT_LE(largest, 64u * 1024);
  EXPECT_EQ(read_whole_file(dir.path() / "big").value(), content);
  EXPECT_EQ(read_whole_file(dir.path()).error().message(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace plotvane::platform
