// Reading and writing the locator table (see storage/paths/locators.h).
#include "storage/paths/locators.h"

#include <string>
#include <utility>
#include <vector>

#include "jex/statement_cache.h"
#include "model/locator_json.h"
#include "sqlite/columns.h"
#include "sqlite/exec.h"
#include "support/try.h"
#include "tables/file_tables.h"

namespace jex {

namespace {

// Sets `locator` on every revision keyed `revision_id`, in every file.
void attach(TextMap<ExternalFile>& files, const std::string& revision_id,
            const ExternalFileLocator& locator) {
  // The copies are gathered first and stored after the walk, so files is not modified while it is
  // being iterated.
  std::vector<std::pair<std::string, ExternalFile>> changed;
  for (const auto& [key, file] : files) {
    const ExternalFileRevision* revision = file.revisions.find(revision_id);
    // A file without this revision is skipped, and the walk goes on after a match because another
    // file may hold the same key.
    if (revision == nullptr) continue;
    ExternalFile updated = file;
    ExternalFileRevision located = *revision;
    located.locator = locator;
    updated.revisions.set(revision_id, std::move(located));
    changed.emplace_back(key, std::move(updated));
  }
  for (auto& [key, file] : changed) files.set(std::move(key), std::move(file));
}

}  // namespace

Result<void> read_external_file_locators(sqlite3* db, TextMap<ExternalFile>& files) {
  auto count = Statement::prepare(db,
                                  "SELECT count(*) FROM main.sqlite_schema WHERE type='table' AND "
                                  "name='external_file_locators'");
  JEX_TRY(count);
  auto has = count->step();
  JEX_TRY(has);
  // The count query yields one row, and a count of zero means the table is absent. Returning here
  // keeps the select below from failing on a missing table.
  if (!*has || sqlite3_column_int64(count->get(), 0) == 0) return {};

  const auto& table = tables::external_file_locators();
  static const std::string sql = table.select("");
  auto rows = Statement::prepare(db, sql);
  JEX_TRY(rows);
  for (;;) {
    auto more = rows->step();
    JEX_TRY(more);
    if (!*more) break;
    reader::Row row(rows->get());
    auto revision_id = row.text(0);
    JEX_TRY(revision_id);
    auto text = row.text(1);
    JEX_TRY(text);
    auto locator = locator_from_json(*text);
    if (!locator)
      return std::unexpected(
          reader::errors::utf8_conversion(SQLITE_TEXT, 1, locator.error().detail()));
    // Each row walks the whole files map, so the cost grows with rows times files.
    attach(files, *revision_id, *locator);
  }
  return {};
}

Result<void> write_external_file_locators(sqlite3* db,
                                          const std::optional<TextMap<ExternalFile>>& files) {
  // The delete has to run before the inserts, because a row left from an earlier write would
  // collide with the primary key when the same revision is written again.
  JEX_TRY(exec_batch(db,
                     "CREATE TABLE IF NOT EXISTS external_file_locators (revision_id TEXT "
                     "PRIMARY KEY REFERENCES external_file_revisions(id) ON DELETE CASCADE, "
                     "locator TEXT NOT NULL CHECK(json_valid(locator))); DELETE FROM "
                     "external_file_locators;"));
  // Reached after the batch, so a model without files leaves an empty table, not the previous
  // locators.
  if (!files) return {};

  const auto& table = tables::external_file_locators();
  auto insert = Statement::prepare(db, table.insert_text());
  JEX_TRY(insert);
  for (const auto& [file_key, file] : *files) {
    for (const auto& [revision_key, revision] : file.revisions) {
      // Revisions without a locator get no row, so after a write the absence of a row is what
      // records the absence of a locator.
      if (!revision.locator) continue;
      // A named local keeps the JSON text alive until insert->run() has finished.
      const std::string text = locator_to_json(*revision.locator);
      const tables::KeyValue locator[] = {text};
      table.bind(*insert, revision, locator);
      JEX_TRY(insert->run());
    }
  }
  return {};
}

}  // namespace jex
