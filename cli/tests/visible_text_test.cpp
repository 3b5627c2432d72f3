// Document text in human output: every control character shown as a visible escape,
// everything else byte for byte.
#include "output/visible_text.h"

#include <gtest/gtest.h>

#include <random>

#include "plotvane/platform/utf8.h"

namespace plotvane::cli {
namespace {

using namespace std::string_literals;

TEST(VisibleText, ShowsEveryControlAsAnEscapeAndKeepsTheRest) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"Wall 2", "Wall 2"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"ok\x1b]0;pwned\x07\x1b[2J", "ok\\x1b]0;pwned\\x07\\x1b[2J"},
      {"\0\x01\x1f\x7f"s, "\\x00\\x01\\x1f\\x7f"},
      {" ~", " ~"},
      // C1 controls as code points (two bytes each in UTF-8).
      {"\xc2\x80\xc2\x9b"
       "1m\xc2\x9f",
       "\\u0080\\u009b1m\\u009f"},
      // The first code points past them, and text in other scripts, stay as they are.
      {"\xc2\xa0\xc2\xa9 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\xc2\xa0\xc2\xa9 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // A backslash is not escaped: the text reads as it is stored.
      {"C:\\n", "C:\\n"},
      // Bytes outside well-formed UTF-8, each on its own.
      {"\x9b[2J", "\\x9b[2J"},
      {"\xc2", "\\xc2"},
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xe2\x82", "\\xe2\\x82"},                    // cut short
      {"\xe2\x82"
       "A",
       "\\xe2\\x82A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(visible_text(c.text), c.shown);
  }
}

// Whatever the bytes, the result is well-formed UTF-8 without a single control character.
TEST(VisibleText, NoInputLeavesAControlCharacterInTheOutput) {
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int i = length(random); i > 0; --i) text.push_back(static_cast<char>(byte(random)));
    const std::string shown = visible_text(text);
    ASSERT_TRUE(platform::utf8::is_valid(shown)) << testing::PrintToString(text);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const auto b = static_cast<unsigned char>(shown[i]);
      ASSERT_FALSE(b < 0x20 || b == 0x7f) << testing::PrintToString(text);
      ASSERT_FALSE(b == 0xc2 && i + 1 < shown.size() &&
                   static_cast<unsigned char>(shown[i + 1]) <= 0x9f)
          << testing::PrintToString(text);
    }
  }
}

}  // namespace
}  // namespace plotvane::cli
