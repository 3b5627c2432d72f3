/*
 * Declares how external files, their revisions and the locators of those revisions are written to
 * SQLite. Files and revisions replace an existing row that conflicts, whereas locators are plainly
 * inserted. A revision record feeds two tables, with the file id and the locator text supplied by
 * the caller as keys.
 */
#include "tables/file_tables.h"

namespace jex::tables {

// On a conflict SQLite deletes the old row and inserts a new one, so a column not listed here
// would fall back to its default instead of keeping its value.
const Table<ExternalFile>& external_files() {
  using R = ExternalFile;
  static const Table<R> t(
      "external_files", Verb::InsertOrReplace,
      {col<rule::Text, &R::id>("id", Form::Text),
       col<rule::Text, &R::active_revision_id>("active_revision_id", Form::Text),
       col<rule::I64, &R::updated>("updated", Form::Int64),
       col<rule::OptI32, &R::version>("version", Form::Int32)});
  return t;
}

// file_id has null functions because the revision record does not name its file.
const Table<ExternalFileRevision>& external_file_revisions() {
  using R = ExternalFileRevision;
  static const Table<R> t("external_file_revisions", Verb::InsertOrReplace,
                          {col<rule::Text, &R::id>("id", Form::Text),
                           Column<R>{"file_id", Form::Text, nullptr, nullptr, true},
                           col<rule::I64, &R::size_bytes>("size_bytes", Form::Int64),
                           col<rule::OptText, &R::checksum>("checksum", Form::Text),
                           col<rule::OptText, &R::source_name>("source_name", Form::Text),
                           col<rule::Text, &R::mime_type>("mime_type", Form::Text),
                           col<rule::OptText, &R::message>("message", Form::Text),
                           col<rule::I64, &R::created>("created", Form::Int64),
                           col<rule::OptI64, &R::last_retrieved>("last_retrieved", Form::Int64)});
  return t;
}

// Reuses the revision record but takes only its id, stored here as revision_id.
const Table<ExternalFileRevision>& external_file_locators() {
  using R = ExternalFileRevision;
  static const Table<R> t("external_file_locators", Verb::Insert,
                          {custom<R>("revision_id", Form::Text,
                                     [](Statement& s, int i, const R& r) { s.bind_text(i, r.id); }),
                           Column<R>{"locator", Form::Text, nullptr, nullptr, true}});
  return t;
}

}  // namespace jex::tables
