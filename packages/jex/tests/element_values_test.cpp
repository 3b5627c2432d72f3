// The digest of what a document stores for each element: every row an element owns counts,
// rows of other owners do not, and the keys the database makes do not.
#include "jex/element_values.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/fresh_document.h"

namespace jex {
namespace {

// A line with a path override (an index, a stroke of the override with a hatch line), a box
// with two fills (a hatch line on the first) and a model with a 3D viewer state; a layer
// fill and an issue anchor's viewer state beside them.
constexpr const char* kBase = R"(
  INSERT INTO elements (id, element_type, z_index) VALUES ('line', 'line', 1), ('box', 'rectangle', 2),
    ('model', 'model', 3);
  INSERT INTO linear_path_overrides (id, element_id, sort_order) VALUES (4, 'line', 0);
  INSERT INTO linear_path_override_indices VALUES (4, 0, 2);
  INSERT INTO strokes (id, owner_type, owner_id, sort_order, src) VALUES (5, 'path_override', '4', 0, '#111111');
  INSERT INTO hatch_pattern_lines (id, owner_type, owner_id, angle) VALUES (6, 'stroke', 5, 0.25);
  INSERT INTO backgrounds (id, owner_type, owner_id, sort_order, src)
    VALUES (7, 'element', 'box', 0, '#222222'), (8, 'element', 'box', 1, '#222222'),
           (9, 'layer', 'L1', 0, '#333333');
  INSERT INTO hatch_pattern_lines (id, owner_type, owner_id, angle) VALUES (10, 'background', 7, 0.5),
    (11, 'background', 9, 0.5);
  INSERT INTO model_viewer_state (owner_type, owner_id) VALUES ('element', 'model'), ('issue_anchor', 'i1');
)";

struct Change {
  const char* name;
  const char* sql;
  std::set<std::string> changed;
};

const Change kChanges[] = {
    {"nothing", "", {}},
    {"every made key renumbered",
     "UPDATE hatch_pattern_lines SET id = id + 100, owner_id = owner_id + 100;"
     "UPDATE strokes SET id = 105, owner_id = '104';"
     "UPDATE backgrounds SET id = id + 100;"
     "UPDATE linear_path_override_indices SET path_override_id = 104;"
     "UPDATE linear_path_overrides SET id = 104;",
     {}},
    {"an override's index", "UPDATE linear_path_override_indices SET line_index = 3;", {"line"}},
    {"a stroke of an override", "UPDATE strokes SET opacity = 0.5;", {"line"}},
    {"a hatch line of an override's stroke",
     "UPDATE hatch_pattern_lines SET angle = 1 WHERE id = 6;",
     {"line"}},
    {"a hatch line moved to the element's other fill",
     "UPDATE hatch_pattern_lines SET owner_id = 8 WHERE id = 10;",
     {"box"}},
    {"a fill of the element", "UPDATE backgrounds SET visible = 0 WHERE id = 8;", {"box"}},
    {"a layer's fill and its hatch line",
     "UPDATE backgrounds SET src = '#444444' WHERE id = 9;"
     "UPDATE hatch_pattern_lines SET angle = 2 WHERE id = 11;",
     {}},
    {"a viewer state",
     "UPDATE model_viewer_state SET camera_zoom = 2 WHERE owner_type = 'element';",
     {"model"}},
    {"an issue anchor's viewer state",
     "UPDATE model_viewer_state SET camera_zoom = 2 WHERE owner_type = 'issue_anchor';",
     {}},
    {"a stored value's storage class",
     "UPDATE elements SET label = CAST('' AS BLOB) WHERE id = 'box';",
     {"box"}},
    {"kind rows added", "INSERT INTO element_linear (element_id) VALUES ('line');", {"line"}},
};

TEST(ElementValueDigests, DifferForExactlyTheElementsWhoseStoredValuesDiffer) {
  test::FreshDocument base("element-values-base", test::FreshDocument::ForeignKeys::Off);
  test::exec(base.get(), kBase);
  auto before = element_value_digests(base.get());
  ASSERT_TRUE(before.has_value()) << before.error().text();
  EXPECT_EQ(before->size(), 3u);
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    test::FreshDocument changed("element-values-changed", test::FreshDocument::ForeignKeys::Off);
    test::exec(changed.get(), std::string(kBase) + change.sql);
    auto after = element_value_digests(changed.get());
    ASSERT_TRUE(after.has_value()) << after.error().text();
    std::set<std::string> differ;
    for (const auto& [id, digest] : *after) {
      auto found = before->find(id);
      if (found == before->end() || found->second != digest) differ.insert(id);
    }
    EXPECT_EQ(differ, change.changed);
  }
}

}  // namespace
}  // namespace jex
