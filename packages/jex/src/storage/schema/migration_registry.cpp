// The ordered registry of migration steps: one script per schema version step, from the
// first version the chain knows (3000000) to the current one.
#include <array>

#include "storage/schema/migrations.h"

namespace jex::sql {
extern const std::string_view migrations_3000000_to_3000001_sql;
extern const std::string_view migrations_3000001_to_3000002_sql;
extern const std::string_view migrations_3000002_to_3000003_sql;
extern const std::string_view migrations_3000003_to_3000004_sql;
extern const std::string_view migrations_3000004_to_3000005_sql;
extern const std::string_view migrations_3000005_to_3000006_sql;
extern const std::string_view migrations_3000006_to_3000007_sql;
extern const std::string_view migrations_3000007_to_3000008_sql;
extern const std::string_view migrations_3000008_to_3000009_sql;
extern const std::string_view migrations_3000009_to_4000000_sql;
extern const std::string_view migrations_4000000_to_4000001_sql;
extern const std::string_view migrations_4000001_to_4000002_sql;
}  // namespace jex::sql

namespace jex {

std::span<const MigrationStep> migration_registry() {
  // Built on first use: the script texts are defined in another translation unit.
  static const std::array<MigrationStep, 12> registry = {{
      {3000000, 3000001, sql::migrations_3000000_to_3000001_sql},
      {3000001, 3000002, sql::migrations_3000001_to_3000002_sql},
      {3000002, 3000003, sql::migrations_3000002_to_3000003_sql},
      {3000003, 3000004, sql::migrations_3000003_to_3000004_sql},
      {3000004, 3000005, sql::migrations_3000004_to_3000005_sql},
      {3000005, 3000006, sql::migrations_3000005_to_3000006_sql},
      {3000006, 3000007, sql::migrations_3000006_to_3000007_sql},
      {3000007, 3000008, sql::migrations_3000007_to_3000008_sql},
      {3000008, 3000009, sql::migrations_3000008_to_3000009_sql},
      {3000009, 4000000, sql::migrations_3000009_to_4000000_sql},
      {4000000, 4000001, sql::migrations_4000000_to_4000001_sql},
      {4000001, 4000002, sql::migrations_4000001_to_4000002_sql},
  }};
  return registry;
}

}  // namespace jex
