// The document schema this build writes: its version, its three schema texts and the
// registry of migration scripts that upgrade older documents. Everything here is constant
// data of the build; nothing fails.
//
// A document database carries application_id 1246058591 ("JEX_") and user_version
// 4000002 for the current schema (0: no schema yet; 3000000..4000001: older schemas that
// the migration chain upgrades in a working copy).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace jex {

inline constexpr std::int64_t kApplicationId = 1246058591;
inline constexpr std::int64_t kCurrentSchemaVersion = 4000002;

// The current version as "major.minor.patch" ("4.0.2"): major is the version divided by
// 1000000, minor the thousands, patch the rest.
std::string schema_version_text();

// The three schema texts, unchanged: the main schema, the version-control tables and the
// full-text search tables, applied to a new database in this order.
std::string_view jex_schema_sql();
std::string_view version_control_schema_sql();
std::string_view search_schema_sql();

// One step of the migration chain: the script runs on a database at `from_version` and
// leaves it at `to_version`.
struct MigrationStep {
  std::int64_t from_version;
  std::int64_t to_version;
  std::string_view script;  // the SQL batch, exactly as it is executed
};

// The fixed, ordered registry of the 12 migration steps, 3000000 -> ... -> 4000002. The
// scripts of steps 3000007 and 3000008 use the table function jex_blob_chunks, which the
// upgrade registers on its connection (a caller running a script elsewhere must provide
// it). The span points at static data of the library.
std::span<const MigrationStep> migration_registry();

}  // namespace jex
