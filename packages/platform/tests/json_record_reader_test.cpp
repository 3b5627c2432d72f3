// The typed record reader: both input forms, every value kind, the exact messages and
// their positions.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plotvane/platform/json/record_reader.h"

namespace json = plotvane::platform::json;

namespace {

struct Inner {
  std::string name;
  std::uint8_t level = 0;
};

// The members cover the value kinds the reader knows: integers of several widths, text, an
// optional, a floating point number, a boolean, a list of records and a map.
struct Sample {
  std::uint32_t version = 0;
  std::string label;
  std::optional<std::string> note;
  std::int64_t offset = 0;
  double scale = 0;
  bool enabled = false;
  std::vector<Inner> inners;
  std::map<std::string, std::string> files;
  std::uint64_t big = 0;
  // A default other than zero lets a test tell a value left alone from one that was cleared.
  std::uint32_t spare = 7;
};

}  // namespace

// The unnamed namespace is closed before this point because a specialization must be declared in a
// namespace that encloses its template.
template <>
struct json::Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields =
      std::tuple{json::field("name", &Inner::name), json::field("level", &Inner::level)};
};

template <>
struct json::Record<Sample> {
  // This text appears in the messages, as in "expected struct Sample".
  static constexpr std::string_view name = "Sample";
  // The order matters twice: the array form fills the fields by position, and of several missing
  // fields the first one here is reported. The last entry may be left out of an object without an
  // error.
  static constexpr auto fields = std::tuple{
      json::field("version", &Sample::version), json::field("label", &Sample::label),
      json::field("note", &Sample::note),       json::field("offset", &Sample::offset),
      json::field("scale", &Sample::scale),     json::field("enabled", &Sample::enabled),
      json::field("inners", &Sample::inners),   json::field("files", &Sample::files),
      json::field("big", &Sample::big),         json::field_or_default("spare", &Sample::spare)};
};

namespace {

// A complete object with `replace` substituted for the member named `key`'s
// "key": value text (or appended when `key` is empty).
std::string sample_text(const std::string& key = "", const std::string& replace = "") {
  // The fault table's columns are counted over this text, 163 bytes when nothing is replaced, so a
  // change to a member's length or place shifts the expected positions after it. The member
  // "spare" is left out on purpose.
  std::vector<std::pair<std::string, std::string>> members = {
      {"version", "2"},
      {"label", "\"x\""},
      {"note", "null"},
      {"offset", "-5"},
      {"scale", "2.5"},
      {"enabled", "true"},
      {"inners", "[{\"name\":\"a\",\"level\":3}]"},
      {"files", "{\"b\":\"1\",\"a\":\"2\"}"},
      {"big", "18446744073709551615"}};
  std::string out = "{";
  bool first = true;
  for (auto& [k, v] : members) {
    if (!first) out += ",";
    first = false;
    // The replacement stands for the key and the value together, so it can rename a member, repeat
    // it or give it another value. A key that matches no member leaves the text complete and the
    // replacement unused.
    out += k == key ? replace : "\"" + k + "\":" + v;
  }
  if (key.empty() && !replace.empty()) out += "," + replace;
  return out + "}";
}

TEST(JsonRecordReader, ReadsEveryValueKindOfAnObject) {
  // The unknown member holds nested values, so the reader has to skip a whole subtree and not just
  // one token.
  auto r = json::read<Sample>(sample_text("", "\"unknown\":[1,{\"deep\":null}]"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->version, 2u);
  EXPECT_EQ(r->label, "x");
  EXPECT_FALSE(r->note);
  EXPECT_EQ(r->offset, -5);
  EXPECT_DOUBLE_EQ(r->scale, 2.5);
  EXPECT_TRUE(r->enabled);
  ASSERT_EQ(r->inners.size(), 1u);
  EXPECT_EQ(r->inners[0].name, "a");
  EXPECT_EQ(r->inners[0].level, 3);
  EXPECT_EQ(r->files, (std::map<std::string, std::string>{{"a", "2"}, {"b", "1"}}));
  // This value fits neither a signed 64-bit integer nor, exactly, a double, so it shows that the
  // digits are read as unsigned.
  EXPECT_EQ(r->big, UINT64_MAX);
  EXPECT_EQ(r->spare, 7u);  // left out: keeps its default
}

TEST(JsonRecordReader, OptionalMemberMayBeAbsentOrHoldAValue) {
  // Putting an unrelated member in its place removes "note" altogether, unlike the null in the
  // default text; both leave the optional empty.
  auto absent = json::read<Sample>(sample_text("note", "\"nothing\":0"));
  ASSERT_TRUE(absent) << absent.error().message;
  EXPECT_FALSE(absent->note);
  auto given = json::read<Sample>(sample_text("note", "\"note\":\"hi\""));
  ASSERT_TRUE(given);
  EXPECT_EQ(given->note, "hi");
}

TEST(JsonRecordReader, RepeatedMapKeyKeepsTheLastValue) {
  auto r = json::read<Sample>(sample_text("files", "\"files\":{\"a\":\"1\",\"a\":\"9\"}"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->files.at("a"), "9");
}

// One row of a fault table: the input and the whole message it must give.
struct Fault {
  std::string text;
  std::string message;
};

TEST(JsonRecordReader, RecordFaultsGiveExactMessagesWithPositions) {
  // For a wrong scalar the column is that of its last byte: in {"version":"2" the value fills
  // columns 12 to 14, so 14 is reported. For a wrong array or object it is the opening bracket, as
  // with "inners" at 86. A duplicate is reported at the end of the second key, a missing field at
  // the closing brace. A value of the wrong kind is an "invalid type", while an integer out of
  // range is an "invalid value"; -0 is out of range for an unsigned field too.
  const std::vector<Fault> faults = {
      {sample_text("label", "\"label\":\"x\",\"label\":\"y\""),
       "duplicate field `label` at line 1 column 32"},
      {"{\"label\":\"x\"}", "missing field `version` at line 1 column 13"},
      {"{\"version\":1}", "missing field `label` at line 1 column 13"},
      {sample_text() + " x", "trailing characters at line 1 column 165"},
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {"\"s\"", "invalid type: string \"s\", expected struct Sample at line 1 column 3"},
      {"[1,\"x\"]", "invalid length 2, expected struct Sample with 10 elements at line 1 column 7"},
      {sample_text("version", "\"version\":\"2\""),
       "invalid type: string \"2\", expected u32 at line 1 column 14"},
      {sample_text("version", "\"version\":2.0"),
       "invalid type: floating point `2.0`, expected u32 at line 1 column 14"},
      {sample_text("version", "\"version\":1e2"),
       "invalid type: floating point `1e2`, expected u32 at line 1 column 14"},
      {sample_text("version", "\"version\":-1"),
       "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {sample_text("version", "\"version\":-0"),
       "invalid value: integer `-0`, expected u32 at line 1 column 13"},
      {sample_text("version", "\"version\":4294967296"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {sample_text("big", "\"big\":18446744073709551616"),
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 162"},
      {sample_text("inners", "\"inners\":[{\"name\":\"a\",\"level\":256}]"),
       "invalid value: integer `256`, expected u8 at line 1 column 109"},
      {sample_text("inners", "\"inners\":{}"),
       "invalid type: map, expected a sequence at line 1 column 86"},
      {sample_text("enabled", "\"enabled\":1"),
       "invalid type: integer `1`, expected a boolean at line 1 column 72"},
      {sample_text("offset", "\"offset\":1.5"),
       "invalid type: floating point `1.5`, expected i64 at line 1 column 49"},
      {sample_text("note", "\"note\":[]"),
       "invalid type: sequence, expected a string at line 1 column 33"},
  };
  for (const auto& f : faults) {
    auto r = json::read<Sample>(f.text);
    ASSERT_FALSE(r) << f.text;
    EXPECT_EQ(r.error().message, f.message) << f.text;
  }
}

TEST(JsonRecordReader, ArrayFormTakesExactlyOneElementPerField) {
  // There are ten elements in the order of the Sample fields. The inner record is in array form as
  // well, and the final 9 replaces the default of "spare".
  const std::string elements = "2,\"x\",null,-5,2.5,true,[[\"a\",3]],{\"a\":\"2\"},1,9";
  auto r = json::read<Sample>("[" + elements + "]");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->inners.at(0).level, 3);
  EXPECT_EQ(r->spare, 9u);
  auto longer = json::read<Sample>("[" + elements + ",0]");
  ASSERT_FALSE(longer);
  // The surplus is counted to the end, giving 11, and the position is that of the closing bracket:
  // 1 + 46 + 3 bytes is 50.
  EXPECT_EQ(longer.error().message,
            "invalid length 11, expected struct Sample with 10 elements at line 1 column 50");
}

TEST(JsonRecordReader, TrailingWhitespaceIsAllowed) {
  EXPECT_TRUE(json::read<Sample>(sample_text() + " \t\r\n"));
  // A leading newline and space are accepted as well.
  EXPECT_TRUE(json::read<Sample>("\n " + sample_text()));
}

TEST(JsonRecordReader, PositionsCountLinesAndColumns) {
  auto r = json::read<Inner>("{\n  \"name\": \"a\",\n  \"level\": true\n}");
  ASSERT_FALSE(r);
  // The column starts again on each line: two spaces, the key, the colon and a space take 11
  // bytes, so the word true ends at 15.
  EXPECT_EQ(r.error().message, "invalid type: boolean `true`, expected u8 at line 3 column 15");
}

TEST(JsonRecordReader, SyntaxFaultsGiveExactMessages) {
  // Columns count bytes from 1, and text that ends too soon is reported at the last byte read,
  // which is column 0 for empty text or just after a newline. Bad UTF-8 is reported at the byte
  // where the sequence is found wrong: \xc3 needs a continuation byte, so the bracket after it,
  // column 3, is named. The overlong \xe0\x80\x80 is reported at its third byte.
  const std::vector<Fault> faults = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected value at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"01", "trailing characters at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3(\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xe0\x80\x80\"", "invalid unicode code point at line 1 column 4"},
      {std::string(129, '[') + std::string(129, ']'),
       "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& f : faults) {
    // These faults lie in the text itself, so the general parser is used and no record type plays
    // a part.
    auto r = json::parse(f.text);
    ASSERT_FALSE(r) << f.text;
    EXPECT_EQ(r.error().message, f.message) << f.text;
  }
}

TEST(JsonRecordReader, DecodesEscapesAndUtf8) {
  auto r = json::read<std::string>("\"\\u00e9\\ud83d\\ude00\\n\\/\xe6\xbc\xa2\"");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "\xc3\xa9\xf0\x9f\x98\x80\n/\xe6\xbc\xa2");
  // 128 levels are the most allowed; the fault table above has the refusal of the 129th.
  EXPECT_TRUE(json::parse(std::string(128, '[') + std::string(128, ']')));
}

TEST(JsonRecordReader, ParsedValuesAreReadWithoutPositions) {
  // The number 2.0 stays a floating point value after parsing, so an integer field refuses it even
  // though it is whole.
  auto value = nlohmann::json::parse(R"({"name":"a","level":2.0})");
  auto r = json::read_value<Inner>(value);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid type: floating point `2.0`, expected u8");
  // Both the sorted and the ordered kind of parsed value can be read.
  auto missing = json::read_value<Inner>(nlohmann::ordered_json::parse(R"({"name":"a"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `level`");
  auto ok = json::read_value<std::vector<std::uint32_t>>(nlohmann::json::parse("[1,4294967295]"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->back(), 4294967295u);
  auto negative = json::read_value<std::uint32_t>(nlohmann::json(-3));
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message, "invalid value: integer `-3`, expected u32");
}

TEST(JsonRecordReader, GeneralValuesKeepDocumentOrder) {
  auto r = json::parse(R"({"z":1,"a":[true,null,-2,0.5,"s"],"z":3})");
  ASSERT_TRUE(r);
  // A repeated key keeps its first place and takes its last value, so "z" stays in front with 3.
  EXPECT_EQ(r->dump(), R"({"z":3,"a":[true,null,-2,0.5,"s"]})");
  auto raw = json::read<nlohmann::json>("{\"b\":18446744073709551615}");
  ASSERT_TRUE(raw);
  EXPECT_EQ((*raw)["b"].get<std::uint64_t>(), UINT64_MAX);
}

}  // namespace
