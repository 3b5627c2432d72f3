#include "plotvane/platform/random.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace plotvane::platform {
namespace {

TEST(Random, TextsHaveTheAskedLengthAndAlphabetAndDoNotRepeat) {
  EXPECT_TRUE(std::regex_match(random_hex(64), std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(std::regex_match(random_alphanumeric(200), std::regex("[A-Za-z0-9]{200}")));
  EXPECT_EQ(random_hex(0), "");
  std::set<std::uint64_t> values;
  for (int i = 0; i < 100; ++i) values.insert(random_u64());
  EXPECT_EQ(values.size(), 100u);
  // Every character of the alphabet turns up in a long draw: no bias cuts one off.
  const auto many = random_alphanumeric(20000);
  EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), 62u);
}

}  // namespace
}  // namespace plotvane::platform
