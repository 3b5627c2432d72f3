// The table declarations against the schema of a fresh document: every declared column
// exists with a type that fits its storage form, no column is declared twice, and a table
// declared as complete names every column the schema gives it.
#include <set>

#include "tables/owners.h"
#include "tables/table.h"
#include "writer_test_fixture.h"

namespace jex::testing {
namespace {

// Declared types of the schema that each storage form may live in.
bool fits(tables::Form form, const std::string& type) {
  using tables::Form;
  switch (form) {
    case Form::Text:
      return type == "TEXT";
    case Form::Int32:
    case Form::Int64:
    case Form::Flag:
      return type == "INTEGER";
    case Form::Real:
      return type == "REAL";
    case Form::F64Blob:
    case Form::F32Blob:
    case Form::Blob:
      return type == "BLOB";
    case Form::Json:
      return type == "JSONB";
  }
  return false;
}

class TableDeclarationsTest : public WriterTest {};

TEST_F(TableDeclarationsTest, EveryDeclaredColumnExistsWithATypeThatFitsItsForm) {
  const auto declared = tables::all_declared();
  ASSERT_FALSE(declared.empty());
  std::set<std::string> names;
  for (const tables::DeclaredTable& table : declared) {
    const std::string name(table.name);
    EXPECT_TRUE(names.insert(name).second) << name << " is declared twice";
    // name|type of every stored column.
    std::map<std::string, std::string> stored;
    const std::string info = rows("SELECT name, type FROM pragma_table_info('" + name + "')");
    ASSERT_FALSE(info.empty()) << name << " is not in the schema";
    std::size_t at = 0;
    while (at <= info.size()) {
      const std::size_t end = std::min(info.find(';', at), info.size());
      const std::string row = info.substr(at, end - at);
      const std::size_t bar = row.find('|');
      stored[row.substr(0, bar)] = row.substr(bar + 1);
      at = end + 1;
    }
    std::set<std::string> seen;
    for (const tables::DeclaredColumn& column : table.columns) {
      const std::string col(column.name);
      EXPECT_TRUE(seen.insert(col).second) << name << "." << col << " is declared twice";
      auto it = stored.find(col);
      ASSERT_NE(it, stored.end()) << name << "." << col << " is not in the schema";
      EXPECT_TRUE(fits(column.form, it->second))
          << name << "." << col << " is " << it->second << " in the schema";
    }
    if (table.complete) {
      for (const auto& [col, type] : stored)
        EXPECT_TRUE(seen.contains(col)) << name << "." << col << " has no declaration";
    }
  }
}

// A table the schema gains must be declared with its owner, or the record of changed rows,
// the check and the merge would each treat it as they happen to.
TEST_F(TableDeclarationsTest, EveryTableOfTheSchemaIsDeclaredWithItsOwner) {
  const std::string names = rows(
      "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
      "ORDER BY name");
  ASSERT_FALSE(names.empty());
  std::size_t at = 0;
  while (at <= names.size()) {
    const std::size_t end = std::min(names.find(';', at), names.size());
    const std::string name = names.substr(at, end - at);
    EXPECT_NE(tables::owner_of(name), nullptr) << name << " has no declared owner";
    at = end + 1;
  }
  for (const tables::OwnedTable& t : tables::owned_tables()) {
    EXPECT_EQ(rows("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = '" +
                   std::string(t.name) + "'"),
              "1")
        << t.name << " is declared but not in the schema";
    if (t.owner.by == tables::Owned::Element || t.owner.by == tables::Owned::TypedOwner ||
        t.owner.by == tables::Owned::Row) {
      EXPECT_EQ(rows("SELECT count(*) FROM pragma_table_info('" + std::string(t.name) +
                     "') WHERE name IN ('" + std::string(t.owner.key) + "', '" +
                     std::string(t.owner.owner_type) + "')"),
                t.owner.owner_type.empty() ? "1" : "2")
          << t.name << " lacks its owner's columns";
    }
  }
}

}  // namespace
}  // namespace jex::testing
