// Builders of document databases in the layouts of earlier schema versions (3000000 to
// 4000001), one per version, each holding what the migration script that follows it reads:
// sample rows in every table a script rewrites, consistent foreign keys, the application id
// and the version-control tables. Used by the migration tests and the module's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace jex::test {

// The schema versions a builder exists for, in chain order.
std::span<const std::int64_t> legacy_versions();

// Writes a new database of schema version `version` at `path` (which must not exist).
// Throws std::runtime_error for an unknown version or an SQLite failure.
//
// Sample content, as far as the version's layout has room for it: a rectangle labelled
// "Pump housing", a model element "model-1" with code "gear = involute(teeth=20)" and a
// viewer state, a doc element "doc-el" and a table element "table-1" that refer to the
// external file "file-1" (5 bytes "%PDF-", revision "file-1_rev1", with a relative
// locator from 3000001 on), the drawing name "Pump station", from 3000007 on an issue with
// a canvas anchor, and a version history of checkpoint "cp-0" (3 bytes) and delta "d-1"
// (2 bytes) on chain "chain-1".
void build_legacy_document(const std::filesystem::path& path, std::int64_t version);

}  // namespace jex::test
