// The legacy normalisation of the upgrade path. Revision bytes of documents before 3000002
// may sit in the revision row, in one of two staging tables or in chunk rows; they are
// gathered into external_file_revisions.data (what the 3000001 script reads) and the
// superseded tables dropped. Documents before 3000005 get element_model.svg_path, which
// the 3000003 script reads. Documents from 3000004 on get the model-code search triggers
// back when an earlier release's element_model rebuild dropped them.
#include "storage/schema/legacy_normalization.h"

#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "jex/statement_cache.h"
#include "sqlite/savepoint.h"
#include "storage/chunks/chunks.h"
#include "storage/messages.h"
#include "storage/schema/database.h"
#include "support/try.h"

namespace jex {

namespace {

constexpr std::int64_t kRevisionDataNormalizedBelow = 3000002;
constexpr std::int64_t kThumbnailColumnBelow = 3000005;
constexpr std::int64_t kModelSearchTriggersFrom = 3000004;

// Staging tables that may still hold revision bytes, in the order they are read.
constexpr std::array<std::string_view, 2> kRevisionDataStaging = {
    "_external_file_revision_data_v3000001", "external_file_revision_data"};
// Superseded tables, in the order they are dropped.
constexpr std::array<std::string_view, 3> kSupersededRevisionTables = {
    "external_file_revision_chunks", "external_file_revision_data",
    "_external_file_revision_data_v3000001"};

Result<bool> exists(sqlite3* db, std::string_view table) {
  auto found = table_exists(db, table);
  JEX_TRY(found);
  return *found;
}

// The ids of revisions still without data, in id order: those whose bytes only their chunk
// rows can still give.
Result<std::vector<std::string>> list_revisions_without_data(sqlite3* db) {
  auto list = Statement::prepare(
      db, "SELECT id FROM external_file_revisions WHERE data IS NULL ORDER BY id");
  if (!list) {
    return std::unexpected(messages::legacy_list_revisions_failed(list.error().detail()));
  }
  std::vector<std::string> ids;
  while (true) {
    int rc = sqlite3_step(list->get());
    if (rc == SQLITE_DONE) return ids;
    if (rc != SQLITE_ROW) {
      return std::unexpected(
          messages::legacy_query_revisions_failed(last_sqlite_error(db, rc).detail()));
    }
    const unsigned char* text = sqlite3_column_text(list->get(), 0);
    if (text == nullptr && sqlite3_errcode(db) == SQLITE_NOMEM) {
      return std::unexpected(
          messages::legacy_read_revisions_failed(last_sqlite_error(db, SQLITE_NOMEM).detail()));
    }
    ids.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
  }
}

// Bytes of revisions still without data, from their chunk rows.
Result<void> restore_from_chunks(sqlite3* db) {
  auto ids = list_revisions_without_data(db);
  JEX_TRY(ids);
  for (const std::string& id : *ids) {
    auto bytes = concat_revision_chunks(db, id);
    if (!bytes) {
      return std::unexpected(
          messages::legacy_read_revision_chunks_failed(id, bytes.error().text()));
    }
    if (bytes->empty()) continue;
    auto update =
        Statement::prepare(db, "UPDATE external_file_revisions SET data = ?2 WHERE id = ?1");
    Result<void> done = update ? update->bind_text(1, id).bind_blob(2, *bytes).run()
                               : Result<void>(std::unexpected(update.error()));
    if (!done) {
      return std::unexpected(
          messages::legacy_restore_revision_chunks_failed(done.error().detail()));
    }
  }
  return {};
}

// Every revision ends with its bytes in external_file_revisions.data.
Result<void> normalize_revision_data(sqlite3* db) {
  auto revisions = exists(db, "external_file_revisions");
  JEX_TRY(revisions);
  if (!*revisions) return {};

  auto has_data = column_exists(db, "external_file_revisions", "data");
  JEX_TRY(has_data);
  if (!*has_data) {
    if (auto r = exec_batch(db, "ALTER TABLE external_file_revisions ADD COLUMN data BLOB"); !r) {
      return std::unexpected(messages::legacy_add_revision_data_failed(r.error().detail()));
    }
  }

  for (std::string_view staging : kRevisionDataStaging) {
    auto present = exists(db, staging);
    JEX_TRY(present);
    if (!*present) continue;
    // The name is one of the constants above, never outside input.
    const std::string sql = fmt::format(
        "UPDATE external_file_revisions SET data = (SELECT source.data FROM {0} AS source"
        " WHERE source.revision_id = external_file_revisions.id)"
        " WHERE data IS NULL AND EXISTS (SELECT 1 FROM {0} AS source"
        " WHERE source.revision_id = external_file_revisions.id)",
        staging);
    if (auto r = exec_batch(db, sql); !r) {
      return std::unexpected(
          messages::legacy_restore_revision_data_failed(staging, r.error().detail()));
    }
  }

  auto chunks = exists(db, "external_file_revision_chunks");
  JEX_TRY(chunks);
  if (*chunks) {
    JEX_TRY(restore_from_chunks(db));
  }

  JEX_TRY(exec_batch(db,
                     "UPDATE external_file_revisions SET data = X''"
                     " WHERE data IS NULL AND size_bytes = 0"));
  auto missing =
      query_single_int64(db, "SELECT COUNT(*) FROM external_file_revisions WHERE data IS NULL");
  JEX_TRY(missing);
  if (*missing > 0) {
    return std::unexpected(messages::legacy_revisions_without_data(*missing));
  }

  for (std::string_view table : kSupersededRevisionTables) {
    auto present = exists(db, table);
    JEX_TRY(present);
    if (!*present) continue;
    if (auto r = exec_batch(db, fmt::format("DROP TABLE {}", table)); !r) {
      return std::unexpected(messages::legacy_drop_superseded_failed(table, r.error().detail()));
    }
  }
  return {};
}

// The thumbnail column that the 3000003 script reads.
Result<void> ensure_thumbnail_column(sqlite3* db) {
  bool present = false;
  if (auto stmt = Statement::prepare(
          db, "SELECT 1 FROM pragma_table_info('element_model') WHERE name = 'svg_path'")) {
    auto row = stmt->step();
    present = row && *row;
  }
  if (present) return {};
  if (auto r = exec_batch(db, "ALTER TABLE element_model ADD COLUMN svg_path TEXT DEFAULT NULL");
      !r) {
    return std::unexpected(messages::legacy_add_thumbnail_column_failed(r.error().detail()));
  }
  return {};
}

// The model-code search triggers as the search schema defines them (CREATE TRIGGER IF NOT
// EXISTS trg_element_model_ai, _ad, _au), taken from that text.
std::string model_search_triggers() {
  const std::string_view text = search_schema_sql();
  std::string out;
  for (std::size_t at = text.find("CREATE TRIGGER IF NOT EXISTS trg_element_model_");
       at != std::string_view::npos;
       at = text.find("CREATE TRIGGER IF NOT EXISTS trg_element_model_", at + 1)) {
    const std::size_t end = text.find("END;", at);
    if (end == std::string_view::npos) break;
    out.append(text.substr(at, end + 4 - at));
    out.push_back('\n');
  }
  return out;
}

// Documents that an earlier release took past 3000004 lost the model-code search
// triggers with the element_model rebuild; they are created again and the index rebuilt.
Result<void> restore_model_search_triggers(sqlite3* db) {
  auto needed = query_single_int64(
      db,
      "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table'"
      " AND name = 'search_element_model')"
      " AND EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'element_model')"
      " AND (SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN"
      " ('trg_element_model_ai', 'trg_element_model_ad', 'trg_element_model_au')) < 3");
  JEX_TRY(needed);
  if (*needed == 0) return {};
  const std::string sql =
      model_search_triggers() +
      "INSERT INTO search_element_model(search_element_model) VALUES ('rebuild');";
  if (auto r = exec_batch(db, sql); !r) {
    return std::unexpected(messages::legacy_restore_search_triggers_failed(r.error().detail()));
  }
  return {};
}

Result<void> normalize(sqlite3* db, std::int64_t user_version) {
  JEX_TRY(normalize_version_chains(db));
  if (user_version < kRevisionDataNormalizedBelow) {
    JEX_TRY(normalize_revision_data(db));
  }
  if (user_version < kThumbnailColumnBelow) {
    JEX_TRY(ensure_thumbnail_column(db));
  }
  if (user_version >= kModelSearchTriggersFrom) {
    JEX_TRY(restore_model_search_triggers(db));
  }
  return {};
}

}  // namespace

Result<void> run_legacy_normalization(sqlite3* db, std::int64_t user_version) {
  auto savepoint = sqlite::Savepoint::begin(db, "jex_legacy_normalization");
  if (!savepoint) {
    return std::unexpected(messages::legacy_begin_failed(savepoint.error().detail()));
  }
  JEX_TRY(normalize(db, user_version));
  if (auto released = savepoint->release(); !released) {
    return std::unexpected(messages::legacy_commit_failed(released.error().detail()));
  }
  return {};
}

}  // namespace jex
