/*
 * Text is given to parse_outside, and the tests check that nesting past a limit is refused as an
 * error value and that other faults are told apart from it. The limit is a default of 512 levels
 * or one passed by the caller. Syntax faults carry a message and a byte position.
 */
#include <gtest/gtest.h>

#include <string>

#include "plotvane/platform/json/outside_text.h"

namespace json = plotvane::platform::json;

namespace {

// With depth 2 and square brackets this gives [[]], so the innermost level is empty.
std::string nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(OutsideText, AcceptsNestingUpToTheLimitAndRefusesOneMore) {
  for (const auto& [open, close] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
    std::string at_limit;
    std::string past_limit;
    if (open == '[') {
      at_limit = nested(json::kOutsideNestingLimit, '[', ']');
      past_limit = nested(json::kOutsideNestingLimit + 1, '[', ']');
    } else {
      // Objects cannot be nested as bare braces, since each level needs a key before its value; a
      // number fills the innermost one.
      for (std::size_t i = 0; i < json::kOutsideNestingLimit; ++i) at_limit += "{\"a\":";
      at_limit += "1" + std::string(json::kOutsideNestingLimit, '}');
      // One more object around the text at the limit makes 513 levels.
      past_limit = "{\"b\":" + at_limit + "}";
    }
    EXPECT_TRUE(json::parse_outside(at_limit).has_value()) << open;
    const auto refused = json::parse_outside(past_limit);
    ASSERT_FALSE(refused.has_value()) << open;
    EXPECT_EQ(refused.error().kind, json::OutsideTextError::Kind::too_deep);
    EXPECT_EQ(refused.error().message, "JSON nested deeper than 512 levels");
  }
}

TEST(OutsideText, RefusesAHundredThousandOpenBracketsWithoutCrashing) {
  // The first and third texts never close their brackets, so the depth must be reported before the
  // end of the text is reached and taken for a syntax fault.
  for (const std::string& text : {std::string(100000, '['), nested(100000, '[', ']'),
                                  "{\"id\":" + std::string(100000, '[')}) {
    const auto refused = json::parse_outside<nlohmann::ordered_json>(text);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, json::OutsideTextError::Kind::too_deep);
  }
}

TEST(OutsideText, SyntaxFaultsKeepTheParsersDescriptionWithoutItsId) {
  const auto refused = json::parse_outside("{\"a\": tru}");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, json::OutsideTextError::Kind::syntax);
  EXPECT_FALSE(refused.error().message.starts_with("[json.exception"));
  EXPECT_NE(refused.error().message.find("syntax error"), std::string::npos);
  EXPECT_GT(refused.error().byte, 0u);
}

TEST(OutsideText, ASmallerLimitIsHonoured) {
  // Only containers count: the number inside two arrays adds no third level.
  EXPECT_TRUE(json::parse_outside("[[1]]", 2).has_value());
  EXPECT_FALSE(json::parse_outside("[[[1]]]", 2).has_value());
  const auto value = json::parse_outside("{\"k\": [1, 2, {\"x\": null}]}");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ((*value)["k"][2]["x"], nullptr);
}

}  // namespace
