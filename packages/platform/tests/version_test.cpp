// The one version parser in both readings: package versions and release tags.
#include "plotvane/platform/version.h"

#include <gtest/gtest.h>

namespace plotvane::platform {
namespace {

// Runs one table of texts through parse_version and compares each result, a Version or nullopt,
// with the expected one. The rows show where the readings part: "v4.6.0" and "4.6" fail as package
// versions, while a release tag may carry a leading "v", zero-padded numbers and fewer than three
// of them.
TEST(Version, ReadsPackageVersionsStrictlyAndReleaseTagsLeniently) {
  using R = VersionReading;
  struct Row {
    const char* text;
    R reading;
    std::optional<Version> expected;
  };
  const Row rows[] = {
      {"1.2.3-beta.1+build.5", R::package, Version{{1, 2, 3}, "beta.1", "build.5"}},
      {"4.6.0", R::package, Version{{4, 6, 0}, std::nullopt, std::nullopt}},
      {"4.6", R::package, std::nullopt},
      {"4.6.0.1", R::package, std::nullopt},
      {"04.6.0", R::package, std::nullopt},
      {"v4.6.0", R::package, std::nullopt},
      {"4.6.0+", R::package, std::nullopt},
      {"4.6.0-", R::package, std::nullopt},
      {"v01.2-rc.1+x", R::release_tag, Version{{1, 2}, "rc.1", std::nullopt}},
      {"7", R::release_tag, Version{{7}, std::nullopt, std::nullopt}},
      {"1.2+", R::release_tag, Version{{1, 2}, std::nullopt, std::nullopt}},
      {"", R::release_tag, std::nullopt},
      {"1..2", R::release_tag, std::nullopt},
      {"vv1", R::release_tag, std::nullopt},
      {"-rc", R::release_tag, std::nullopt},
      {"99999999999999999999", R::release_tag, std::nullopt},
  };
  // A release tag drops its build part, so "v01.2-rc.1+x" must equal {1, 2} with "rc.1" and no
  // build.
  for (const auto& row : rows)
    EXPECT_EQ(parse_version(row.text, row.reading), row.expected) << row.text;
}

}  // namespace
}  // namespace plotvane::platform
