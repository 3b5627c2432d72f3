// The lists of the linear and freedraw kinds (points, lines, path overrides with their
// indices and styles), which the reader takes from one scan per table for all elements:
// each element gets its own rows in its sort order, and rows that no element of those kinds
// owns are never read, as a query per element would never meet them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "reader_fixture.h"

namespace jex::reader_test {
namespace {

class KindLists : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    exec(
        "INSERT INTO elements (id, element_type, z_index) VALUES ('b', 'line', 1), "
        "('a', 'arrow', 2), ('f', 'freedraw', 3), ('r', 'rectangle', 4);"
        "INSERT INTO element_linear (element_id) VALUES ('a'), ('b');"
        "INSERT INTO element_freedraw (element_id) VALUES ('f');"
        "INSERT INTO linear_element_points (element_id, x, y, sort_order) VALUES"
        " ('a', 1, 1, 1), ('b', 2, 2, 0), ('a', 0, 0, 0);"
        "INSERT INTO freedraw_element_points (element_id, x, y, sort_order) VALUES"
        " ('f', 5, 5, 1), ('f', 4, 4, 0);"
        "INSERT INTO linear_element_lines (element_id, start_index, end_index, sort_order)"
        " VALUES ('b', 0, 1, 0);"
        "INSERT INTO linear_path_overrides (id, element_id, sort_order) VALUES"
        " (7, 'a', 1), (3, 'a', 0), (5, 'b', 0);"
        "INSERT INTO linear_path_override_indices (path_override_id, line_index, sort_order)"
        " VALUES (7, 4, 0), (3, 1, 1), (3, 0, 0), (5, 2, 0);"
        "INSERT INTO strokes (owner_type, owner_id, src) VALUES ('path_override', '7', 's7');");
  }

  // The elements by id, read successfully.
  std::map<std::string, JexElementEnum> read_by_id() {
    std::map<std::string, JexElementEnum> out;
    for (auto& e : read_ok().elements)
      out.emplace(std::visit([](const auto& k) { return element_base(k).id; }, e), e);
    return out;
  }

  static const JexElementBase& element_base(const JexLinearElement& e) { return e.linear.base; }
  static const JexElementBase& element_base(const JexArrowElement& e) { return e.linear.base; }
  static const JexElementBase& element_base(const JexFrameElement& e) { return e.stack.base; }
  static const JexElementBase& element_base(const JexPlotElement& e) { return e.stack.base; }
  template <class K>
  static const JexElementBase& element_base(const K& e) {
    return e.base;
  }
};

TEST_F(KindLists, EachElementGetsItsOwnRowsInSortOrder) {
  auto elements = read_by_id();
  ASSERT_EQ(elements.size(), 4u);
  const auto& arrow = std::get<JexArrowElement>(elements["a"]).linear;
  EXPECT_EQ(arrow.points, (std::vector<JexPoint>{{0, 0, std::nullopt}, {1, 1, std::nullopt}}));
  EXPECT_TRUE(arrow.lines.empty());
  ASSERT_EQ(arrow.path_overrides.size(), 2u);
  EXPECT_EQ(arrow.path_overrides[0].line_indices, (std::vector<std::int32_t>{0, 1}));
  EXPECT_FALSE(arrow.path_overrides[0].stroke);
  EXPECT_EQ(arrow.path_overrides[1].line_indices, (std::vector<std::int32_t>{4}));
  ASSERT_TRUE(arrow.path_overrides[1].stroke);
  EXPECT_EQ(arrow.path_overrides[1].stroke->content.src, "s7");

  const auto& line = std::get<JexLinearElement>(elements["b"]).linear;
  EXPECT_EQ(line.points, (std::vector<JexPoint>{{2, 2, std::nullopt}}));
  ASSERT_EQ(line.lines.size(), 1u);
  EXPECT_EQ(line.lines[0].end.index, 1);
  ASSERT_EQ(line.path_overrides.size(), 1u);
  EXPECT_EQ(line.path_overrides[0].line_indices, (std::vector<std::int32_t>{2}));

  const auto& freedraw = std::get<JexFreeDrawElement>(elements["f"]);
  EXPECT_EQ(freedraw.points, (std::vector<JexPoint>{{4, 4, std::nullopt}, {5, 5, std::nullopt}}));
}

TEST_F(KindLists, DamagedRowsNoLinearOrFreedrawElementOwnsAreNeverRead) {
  // Rows of another kind's element, of an unknown id and of a key no element can have.
  exec(
      "INSERT INTO linear_element_points (element_id, x, y, sort_order) VALUES"
      " ('f', 'bad', 0, 0), ('r', 'bad', 0, 0), ('zz', 'bad', 0, 0), (5, 'bad', 0, 0);"
      "INSERT INTO freedraw_element_points (element_id, x, y, sort_order) VALUES"
      " ('a', 'bad', 0, 0);"
      "INSERT INTO linear_element_lines (element_id, start_index, end_index, sort_order)"
      " VALUES ('r', 'bad', 0, 0);"
      "INSERT INTO linear_path_overrides (id, element_id, sort_order) VALUES (11, 'r', 0);"
      "INSERT INTO linear_path_override_indices (path_override_id, line_index, sort_order)"
      " VALUES (11, 'bad', 0), (3.5, 'bad', 6);");
  auto elements = read_by_id();
  EXPECT_EQ(std::get<JexArrowElement>(elements["a"]).linear.path_overrides[0].line_indices,
            (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(std::get<JexFreeDrawElement>(elements["f"]).points.size(), 2u);
}

TEST_F(KindLists, ADamagedRowOfAnOwnedListFailsTheRead) {
  struct Case {
    const char* sql;
    const char* error;
  };
  const Case cases[] = {
      {"UPDATE linear_element_points SET x = 'bad' WHERE element_id = 'b'",
       "sqlite: Invalid column type Text at index: 0, name: x"},
      {"UPDATE freedraw_element_points SET y = 'bad' WHERE sort_order = 1",
       "sqlite: Invalid column type Text at index: 1, name: y"},
      {"UPDATE linear_path_override_indices SET line_index = 'bad' WHERE path_override_id = 5",
       "sqlite: Invalid column type Text at index: 0, name: line_index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    exec("SAVEPOINT damage;");
    exec(c.sql);
    EXPECT_EQ(read_error(), c.error);
    exec("ROLLBACK TO damage; RELEASE damage;");
  }
}

// Lists read from a scan in storage order (strokes and memberships here) come out in sort
// order, equal sort orders in storage order; a sort order that is not an integer makes the
// reader take the ordered query instead, which puts numbers before texts.
TEST_F(ReaderTest, ElementListsFollowTheirSortOrderWhateverTheStorageOrder) {
  struct Case {
    const char* name;
    const char* sort_orders[4];  // of the rows "a" to "d", stored in that order
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"integers out of storage order", {"2", "0", "1", "3"}, {"b", "c", "a", "d"}},
      {"equal sort orders", {"1", "0", "1", "0"}, {"b", "d", "a", "c"}},
      {"a text and a real among them", {"'z'", "1.5", "0", "2"}, {"c", "b", "d", "a"}},
  };
  exec("INSERT INTO elements (id, element_type, z_index) VALUES ('r', 'rectangle', 1);");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("SAVEPOINT list_order;");
    const char* names[4] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) {
      exec(std::string("INSERT INTO strokes (owner_type, owner_id, src, sort_order) VALUES "
                       "('element', 'r', '") +
           names[i] + "', " + c.sort_orders[i] +
           ");"
           "INSERT INTO element_group_memberships (element_id, group_id, sort_order) VALUES "
           "('r', '" +
           names[i] + "', " + c.sort_orders[i] + ");");
    }
    auto doc = read_ok();
    ASSERT_EQ(doc.elements.size(), 1u);
    const auto& base = std::get<JexRectangleElement>(doc.elements[0]).base;
    std::vector<std::string> strokes;
    for (const auto& s : base.styles.stroke) strokes.push_back(s.content.src);
    EXPECT_EQ(strokes, c.expected);
    EXPECT_EQ(base.group_ids, c.expected);
    exec("ROLLBACK TO list_order; RELEASE list_order;");
  }
}

// Styles met out of sort order are put in order with their custom hatch patterns, each
// keeping the lines of its own row, in the lines' sort order.
TEST_F(ReaderTest, ReorderedStylesKeepTheirOwnHatchLines) {
  exec(
      "INSERT INTO elements (id, element_type, z_index) VALUES ('r', 'rectangle', 1);"
      "INSERT INTO strokes (id, owner_type, owner_id, src, sort_order, hatch_style,"
      " hatch_custom_pattern_name) VALUES"
      " (10, 'element', 'r', 'second', 1, 0, 'p10'), (11, 'element', 'r', 'third', 2, 0, 'p11'),"
      " (12, 'element', 'r', 'first', 0, 0, 'p12');"
      "INSERT INTO hatch_pattern_lines (owner_type, owner_id, sort_order, angle) VALUES"
      " ('stroke', 12, 1, 12.5), ('stroke', 10, 0, 10), ('stroke', 12, 0, 12),"
      " ('stroke', 11, 0, 11);");
  auto doc = read_ok();
  ASSERT_EQ(doc.elements.size(), 1u);
  const auto& strokes = std::get<JexRectangleElement>(doc.elements[0]).base.styles.stroke;
  ASSERT_EQ(strokes.size(), 3u);
  std::vector<std::string> got;
  for (const auto& stroke : strokes) {
    const auto& pattern = stroke.content.hatch.value().custom_pattern.value();
    std::string line = stroke.content.src + ":" + pattern.name;
    for (const auto& l : pattern.lines) line += fmt::format(" {}", l.angle);
    got.push_back(line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"first:p12 12 12.5", "second:p10 10", "third:p11 11"}));
}

}  // namespace
}  // namespace jex::reader_test
