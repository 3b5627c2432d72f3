// The locator's stored JSON text: exact bytes written, and the forms and errors of reading.
#include "model/locator_json.h"

#include <gtest/gtest.h>

namespace jex {
namespace {

// Checks both directions of the locator's JSON text with tables of cases. loc builds the locators
// the tables compare with. The write test feeds each written text back through the reader, so the
// two directions have to agree, and the read tests cover accepted and refused texts that the
// writer does not produce. Errors are compared by their whole detail text, so a change of wording
// in the reader fails here.
ExternalFileLocator loc(ExternalFileLocatorKind k, std::string path,
                        std::optional<std::string> original = std::nullopt) {
  ExternalFileLocator l;
  l.kind = k;
  l.path = std::move(path);
  l.original_path = std::move(original);
  return l;
}

constexpr auto kAbs = ExternalFileLocatorKind::Absolute;
constexpr auto kRel = ExternalFileLocatorKind::Relative;

TEST(LocatorJson, WritesCompactMembersInOrderWithExactEscapes) {
  struct Case {
    ExternalFileLocator in;
    std::string out;
  };
  const Case cases[] = {
      {loc(kAbs, "C:/m.step"), R"({"kind":"absolute","path":"C:/m.step"})"},
      {loc(kRel, "a/b", "x"), R"({"kind":"relative","path":"a/b","originalPath":"x"})"},
      {loc(kRel, "", ""), R"({"kind":"relative","path":"","originalPath":""})"},
      {loc(kAbs, "q\"b\\t\t"), R"({"kind":"absolute","path":"q\"b\\t\t"})"},
      {loc(kAbs, "\b\f\n\r\x01\x1f\x7f/"), R"({"kind":"absolute","path":"\b\f\n\r\u0001\u001f)"
                                           "\x7f"
                                           R"(/"})"},
      {loc(kRel, "caf\xc3\xa9/\xe6\xa8\xa1.step"),
       "{\"kind\":\"relative\",\"path\":\"caf\xc3\xa9/\xe6\xa8\xa1.step\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(locator_to_json(c.in), c.out);
    auto back = locator_from_json(c.out);
    ASSERT_TRUE(back.has_value()) << c.out << ": " << back.error().detail();
    EXPECT_EQ(*back, c.in) << c.out;
  }
}

TEST(LocatorJson, ReadsEveryAcceptedForm) {
  struct Case {
    std::string text;
    ExternalFileLocator out;
  };
  // Members may come in any order, an unknown member is skipped with its nested value, and a null
  // originalPath counts as absent. The kind may also be an object with the variant as its key, and
  // the whole locator an array of kind, path and original path, where the last may be left out.
  const Case cases[] = {
      {R"({"path":"p","kind":"absolute"})", loc(kAbs, "p")},
      {R"( { "kind" : "relative", "extra": {"deep": [1, null]}, "path": "p" } )", loc(kRel, "p")},
      {R"({"kind":"relative","path":"p","originalPath":null})", loc(kRel, "p")},
      {R"({"originalPath":"o","kind":{"absolute":null},"path":"p"})", loc(kAbs, "p", "o")},
      {R"(["absolute","p"])", loc(kAbs, "p")},
      {R"(["relative","p","o"])", loc(kRel, "p", "o")},
      {R"(["relative","p",null])", loc(kRel, "p")},
      {R"({"kind":"absolute","path":"\u00e9\/x\u001f"})", loc(kAbs, "\xc3\xa9/x\x1f")},
  };
  for (const auto& c : cases) {
    auto r = locator_from_json(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().detail();
    EXPECT_EQ(*r, c.out) << c.text;
  }
}

TEST(LocatorJson, ReportsTheFirstFaultExactly) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A text with several faults reports one: `{}` lacks both required members but names `kind`. An
  // array that is too short and one that is too long have different wordings.
  const Case cases[] = {
      {R"({})", "missing field `kind`"},
      {R"({"path":"p"})", "missing field `kind`"},
      {R"({"kind":"absolute"})", "missing field `path`"},
      {R"({"kind":"Absolute","path":"p"})",
       "unknown variant `Absolute`, expected `relative` or `absolute`"},
      {R"({"kind":"relative","path":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"relative","path":null})", "invalid type: unit value, expected a string"},
      {R"({"kind":"relative","path":"p","originalPath":true})",
       "invalid type: boolean `true`, expected a string"},
      {R"({"kind":"relative","path":"a","path":"b"})", "duplicate field `path`"},
      {R"(["absolute"])", "invalid length 1, expected struct ExternalFileLocator with 3 elements"},
      {R"(["absolute","p",null,1])", "invalid length 4, expected 3 elements in sequence"},
      {R"("absolute")", "invalid type: string \"absolute\", expected struct ExternalFileLocator"},
  };
  for (const auto& c : cases) {
    auto r = locator_from_json(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().detail(), c.error) << c.text;
  }
  // Malformed text fails with the parser's message rather than a crash.
  for (std::string_view bad : {"", "{", "{\"kind\":\"absolute\",\"path\":\"p\"", "nul", "\xff"})
    EXPECT_FALSE(locator_from_json(bad).has_value()) << bad;
}

}  // namespace
}  // namespace jex
