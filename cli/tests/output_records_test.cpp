// The output records and envelopes as exact bytes: indented (inside the envelope),
// compact, and the generic value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "output/json_text.h"
#include "output/printers.h"
#include "output/records.h"
#include "output/text_format.h"

namespace plotvane::cli {
namespace {

// Puts the record, with its members in declared order, inside the success envelope. The tests use
// it where line breaks and indentation matter.
template <typename T>
std::string indented(const T& record) {
  return success_envelope_text(record_json(record));
}
// The same declared order without envelope or white space, so the expected text shows the order
// and presence of members alone.
template <typename T>
std::string compact(const T& record) {
  return json_text(record_json(record), JsonLayout::Compact);
}
// Goes through the generic value, where members come out sorted by name. Comparing it with
// compact() for the same record shows both orders.
template <typename T>
std::string generic(const T& record) {
  return json_text(record_generic(record), JsonLayout::Compact);
}

TEST(Envelopes, FailureEnvelopeIsExactlyFourLines) {
  // The quotes inside the message must come out escaped, and the text ends at the closing brace
  // with no line break after it.
  EXPECT_EQ(failure_envelope_text("Not found: Local file not found: \"a\".jex"),
            "{\n  \"success\": false,\n  \"error\": \"Not found: Local file not found: "
            "\\\"a\\\".jex\"\n}");
}

TEST(Envelopes, FocusResultIsSixLines) {
  EXPECT_EQ(success_envelope_text(nlohmann::json{{"focused", true}}),
            "{\n  \"success\": true,\n  \"data\": {\n    \"focused\": true\n  }\n}");
}

TEST(Envelopes, FreeFormValuesAreSortedAtEveryDepthAndEmptiesStayOnTheirLine) {
  auto value =
      nlohmann::json::parse(R"({"b": {"z": 1, "a": [{"y": 2, "x": {}}]}, "a": [], "é": "\u0001"})");
  EXPECT_EQ(json_text(value, JsonLayout::Compact),
            R"({"a":[],"b":{"a":[{"x":{},"y":2}],"z":1},"é":"\u0001"})");
  EXPECT_EQ(
      success_envelope_text(value),
      "{\n  \"success\": true,\n  \"data\": {\n    \"a\": [],\n    \"b\": {\n      \"a\": [\n      "
      "  {\n"
      "          \"x\": {},\n          \"y\": 2\n        }\n      ],\n      \"z\": 1\n    },\n"
      "    \"é\": \"\\u0001\"\n  }\n}");
}

TEST(Envelopes, InvalidUtf8InATextIsReplacedNotRefused) {
  // The literal is split because "b" is a hex digit and would be read as part of the \xff escape.
  // The lone byte 0xFF becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(json_text(nlohmann::json("a\xff"
                                     "b"),
                      JsonLayout::Compact),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST(Records, ElementSummaryKeepsDeclaredOrderWritesRealsAndLeavesOutAbsentMembers) {
  ElementSummary e;
  e.id = "e1";
  e.element_type = "rectangle";
  // A whole number in a real member keeps its fraction and is written as 12.0. Infinity, set
  // below, has no form in JSON and becomes null.
  e.x = 12;
  e.y = 0.1;
  e.width = std::numeric_limits<double>::infinity();
  e.height = -2.5;
  e.layer_id = "L";
  e.locked = true;
  // is_visible was not set above, so the true in the text is its default.
  EXPECT_EQ(
      compact(e),
      R"({"id":"e1","element_type":"rectangle","x":12.0,"y":0.1,"width":null,"height":-2.5,"layer_id":"L",)"
      R"("is_visible":true,"locked":true})");
  EXPECT_EQ(
      generic(e),
      R"({"element_type":"rectangle","height":-2.5,"id":"e1","is_visible":true,"layer_id":"L","locked":true,)"
      R"("width":null,"x":12.0,"y":0.1})");
  EXPECT_EQ(indented(std::vector<ElementSummary>{}), "{\n  \"success\": true,\n  \"data\": []\n}");
}

TEST(Records, IssueSummaryWritesANullAuthorAndOmitsAnAbsentReason) {
  IssueSummary issue;
  issue.id = "i1";
  issue.local_id = 3;
  issue.title = "Gap";
  issue.status = "open";
  issue.author_id = "u";
  issue.created_at = 10;
  // A negative time is written as it is, with its sign.
  issue.updated_at = -1;
  // The absent author name is written as null, while the issue's absent dismissed_reason is left
  // out altogether. Each member has its own rule for absence.
  issue.messages.push_back({"m1", std::nullopt, "hello", 11});
  EXPECT_EQ(
      indented(issue),
      "{\n  \"success\": true,\n  \"data\": {\n    \"id\": \"i1\",\n    \"local_id\": 3,\n"
      "    \"title\": \"Gap\",\n    \"status\": \"open\",\n    \"author_id\": \"u\",\n"
      "    \"created_at\": 10,\n    \"updated_at\": -1,\n    \"messages\": [\n      {\n"
      "        \"id\": \"m1\",\n        \"author_name\": null,\n        \"content\": \"hello\",\n"
      "        \"created_at\": 11\n      }\n    ]\n  }\n}");
  // Once set, the reason appears, here between "created_at" and "id" because the generic form
  // sorts the names.
  issue.dismissed_reason = "dup";
  EXPECT_EQ(generic(issue),
            R"({"author_id":"u","created_at":10,"dismissed_reason":"dup","id":"i1","local_id":3,)"
            R"("messages":[{"author_name":null,"content":"hello","created_at":11,"id":"m1"}],)"
            R"("status":"open","title":"Gap","updated_at":-1})");
}

TEST(Records, EmptyCharterHasOnlyItsThreeArrays) {
  // The three arrays are written even when empty, but the title is left out until it is set, as
  // the next case shows.
  EXPECT_EQ(compact(CharterSummary{}), R"({"requirements":[],"constraints":[],"decisions":[]})");
  CharterSummary c;
  c.title = "T";
  c.requirements.push_back({"r1", "Must hold", true});
  c.decisions.push_back({"d1", "Steel", "cheap", false});
  EXPECT_EQ(
      compact(c),
      R"({"title":"T","requirements":[{"id":"r1","statement":"Must hold","must":true}],"constraints":[],)"
      R"("decisions":[{"id":"d1","decision":"Steel","rationale":"cheap","accepted":false}]})");
}

TEST(Records, TheOtherRecordsInTheirDeclaredOrder) {
  // The absent width is left out and the height of 600 is written, so one dimension can appear
  // without the other.
  RenderResult r{"t.jex", "png", "o.png", 42, std::nullopt, 600u, "local", 7};
  EXPECT_EQ(
      compact(r),
      R"({"target":"t.jex","format":"png","output_path":"o.png","size_bytes":42,"height":600,)"
      R"("source":"local","time_ms":7})");
  // Here absent values are written as null, unlike the width above.
  EXPECT_EQ(
      compact(DesktopStatus{}),
      R"({"is_running":false,"pid":null,"executable_path":null,"deep_link_scheme":"plotvane://"})");
  EXPECT_EQ(
      generic(DesktopStatus{}),
      R"({"deep_link_scheme":"plotvane://","executable_path":null,"is_running":false,"pid":null})");
  EXPECT_EQ(compact(SqlMutateResult{.change_count = 3, .mutated = true}),
            R"({"change_count":3,"mutated":true})");
  SqlQueryResult q;
  q.rows_count = 1;
  // The row is built with "b" first and comes out with "a" first. A null in a row is data and
  // stays in the text.
  q.rows.push_back(nlohmann::json{{"b", 1.5}, {"a", nullptr}});
  EXPECT_EQ(compact(q), R"({"rows_count":1,"rows":[{"a":null,"b":1.5}]})");
  AuthStatus a{false, "none", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(compact(a), R"({"authenticated":false,"source":"none"})");
  // A count of 0 is a value and is written. Only the members without a value disappear.
  DrawingSummary d{"id", "Name", "1", std::nullopt, 0u, 2u, std::nullopt, "#fff"};
  EXPECT_EQ(compact(d),
            R"({"id":"id","name":"Name","version":"1","elements_count":0,"layers_count":2,)"
            R"("background_color":"#fff"})");
  ExternalFileSummary f{"f", std::nullopt, "a.step", std::nullopt, 9u, std::nullopt};
  EXPECT_EQ(compact(f), R"({"id":"f","source_name":"a.step","size_bytes":9})");
  LocalDiffResult diff{"a.jex", "b.jex", {{"e1", "added", std::nullopt, "x (rectangle)"}},
                       {},      {},      {1, 0, 0, 0, 0}};
  // The raw strings use the delimiter j because the text itself contains a closing parenthesis
  // followed by a quote, which would end a plain raw string.
  EXPECT_EQ(
      compact(diff),
      R"j({"target_a":"a.jex","target_b":"b.jex","elements_diff":[{"id":"e1","status":"added",)j"
      R"j("after":"x (rectangle)"}],"charter_requirements_diff":[],"issues_diff":[],"stats":{"elements_added":1,)j"
      R"j("elements_removed":0,"elements_modified":0,"issues_added":0,"issues_removed":0}})j");
  // This record uses "dismissedReason" in its JSON, where IssueSummary writes "dismissed_reason".
  IssueUpdateRequest update{std::nullopt, "dismissed", "dup"};
  EXPECT_EQ(generic(update), R"({"dismissedReason":"dup","status":"dismissed"})");
  Viewport viewport{-1, 2, 3.5, 4};
  EXPECT_EQ(generic(viewport), R"({"height":4.0,"width":3.5,"x":-1.0,"y":2.0})");
}

TEST(JobErrorText, PrefersTheExplicitMessageThenTheResultsErrorString) {
  auto output = nlohmann::json::parse(R"({"result": {"error": "boom"}})");
  EXPECT_EQ(job_error_text("given", output), "given");
  EXPECT_EQ(job_error_text(std::nullopt, output), "boom");
  // An "error" that is not a string gives no text; the number 3 is not converted.
  EXPECT_EQ(job_error_text(std::nullopt, nlohmann::json::parse(R"({"result": {"error": 3}})")),
            std::nullopt);
  // The text is looked for inside "result", so an "error" at the top level is not used.
  EXPECT_EQ(job_error_text(std::nullopt, nlohmann::json::parse(R"({"error": "top"})")),
            std::nullopt);
}

TEST(TextFormat, NumbersAndPadding) {
  struct Row {
    double value;
    std::string plain;
    std::string one;
  };
  // Neither format uses an exponent, however large or small the number. With one decimal, -0.26
  // rounds to -0.3 and 1e-7 to 0.0, and the values that are not finite get no decimal at all.
  const std::vector<Row> rows = {
      {100, "100", "100.0"},
      {12.5, "12.5", "12.5"},
      {0.1, "0.1", "0.1"},
      {-0.26, "-0.26", "-0.3"},
      {1e21, "1000000000000000000000", "1000000000000000000000.0"},
      {1e-7, "0.0000001", "0.0"},
      {0, "0", "0.0"},
      {std::numeric_limits<double>::infinity(), "inf", "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf", "-inf"},
      {std::nan(""), "NaN", "NaN"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(plain_number(row.value), row.plain) << row.plain;
    EXPECT_EQ(one_decimal(row.value), row.one) << row.plain;
  }
  // Width counts characters, not bytes: "é" takes two bytes in UTF-8 but still gets two spaces to
  // reach 3.
  EXPECT_EQ(pad_right("é", 3), "é  ");
  // Text longer than the width is returned whole, not cut.
  EXPECT_EQ(pad_right("abcd", 2), "abcd");
}

}  // namespace
}  // namespace plotvane::cli
