// The one routine that opens a document database: open the file, read its user version and
// take the current path (repair chains, verify), the fresh bootstrap or the upgrade chain.
#include "storage/schema/database.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include "jex/document_connection.h"
#include "plotvane/platform/path_text.h"
#include "sqlite/exec.h"
#include "sqlite/file_header.h"
#include "sqlite/savepoint.h"
#include "storage/messages.h"
#include "storage/schema/migrations.h"
#include "storage/schema/read_guard.h"
#include "support/try.h"

namespace jex::sql {
extern const std::string_view jex_sql;
extern const std::string_view version_control_sql;
extern const std::string_view search_sql;
extern const std::string_view fresh_document_image_bytes;
}  // namespace jex::sql

namespace jex {

std::string_view jex_schema_sql() {
  return sql::jex_sql;
}
std::string_view version_control_schema_sql() {
  return sql::version_control_sql;
}
std::string_view search_schema_sql() {
  return sql::search_sql;
}

std::string schema_version_text() {
  constexpr auto v = kCurrentSchemaVersion;
  return fmt::format("{}.{}.{}", v / 1000000, v / 1000 % 1000, v % 1000);
}

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr int kRepairLengthLimit = 1 << 20;

void close_quietly(sqlite3* db) {
  sqlite3_close_v2(db);
}

Result<void> open_current(sqlite3* db, JournalSwitch journal) {
  JEX_TRY(apply_connection_pragmas(db, journal));
  auto savepoint = sqlite::Savepoint::begin(db, "jex_current_version_graph_normalization");
  if (!savepoint) {
    return std::unexpected(messages::chain_repair_begin_failed(savepoint.error().detail()));
  }
  // The repair writes small rows only: no value it makes may grow large.
  const int length_limit = sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kRepairLengthLimit);
  auto repaired = normalize_version_chains(db);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, length_limit);
  if (!repaired) return repaired;
  if (auto released = savepoint->release(); !released) {
    return std::unexpected(messages::chain_repair_commit_failed(released.error().detail()));
  }
  return verify_current_schema(db);
}

Result<void> open_older(sqlite3* db, std::int64_t user_version) {
  JEX_TRY(check_upgrade_chain(user_version));
  return upgrade_document(db, user_version);
}

}  // namespace

Result<void> repair_version_chains(sqlite3* db) {
  // The repair writes small rows only: no value it makes may grow large.
  const int length_limit = sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kRepairLengthLimit);
  auto repaired = normalize_version_chains(db);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, length_limit);
  return repaired;
}

Result<sqlite3*> open_or_bootstrap_document(const std::string& path, JournalSwitch journal) {
  return open_or_bootstrap_document(path, OpenOptions{journal, nullptr});
}

Result<sqlite3*> open_or_bootstrap_document(const std::string& path, const OpenOptions& options) {
  if (!plotvane::platform::is_usable_path_text(path)) {
    // c_str() would silently name another file.
    return std::unexpected(JexError::sqlite(SQLITE_CANTOPEN, sqlite3_errstr(SQLITE_CANTOPEN)));
  }
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  auto db = open_document_connection(path, flags);
  JEX_TRY(db);
  return prepare_opened_document(db->release(), options);
}

namespace {

// An image in rollback-journal form whose user version and application id are the current
// schema's, in whole pages.
bool is_current_fresh_image(std::span<const unsigned char> image) {
  namespace header = sqlite_header;
  if (image.size() < header::kSize || !header::has_magic(image) || !header::in_rollback_form(image))
    return false;
  const std::size_t page_size = header::page_size(image);
  return page_size >= 512 && image.size() % page_size == 0 &&
         header::u32_at(image, header::kUserVersionOffset) ==
             static_cast<std::uint32_t>(kCurrentSchemaVersion) &&
         header::u32_at(image, header::kApplicationIdOffset) ==
             static_cast<std::uint32_t>(kApplicationId);
}

}  // namespace

std::span<const unsigned char> fresh_document_image() {
  const std::span<const unsigned char> embedded(
      reinterpret_cast<const unsigned char*>(sql::fresh_document_image_bytes.data()),
      sql::fresh_document_image_bytes.size());
  if (is_current_fresh_image(embedded)) return embedded;
  return bootstrap_fresh_document_image();
}

const std::vector<unsigned char>& bootstrap_fresh_document_image() {
  static const std::vector<unsigned char> image = [] {
    std::vector<unsigned char> bytes;
    auto opened = open_document_connection(
        {},
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
        Triggers::Library);
    if (!opened) return bytes;
    sqlite3* db = opened->release();
    if (!prepare_opened_document(db, OpenOptions{})) return bytes;  // closed on failure
    sqlite3_int64 size = 0;
    unsigned char* serialized = sqlite3_serialize(db, "main", &size, 0);
    // Kept only in rollback-journal form, as a file opened in rollback mode writes it.
    if (serialized != nullptr && size >= static_cast<sqlite3_int64>(sqlite_header::kSize) &&
        sqlite_header::in_rollback_form(
            std::span<const unsigned char>(serialized, static_cast<std::size_t>(size))))
      bytes.assign(serialized, serialized + size);
    sqlite3_free(serialized);
    close_quietly(db);
    return bytes;
  }();
  return image;
}

namespace {

// The settings every connection on a fresh image runs with; closes `db` on failure.
Result<sqlite3*> set_up_fresh_image_connection(sqlite3* db) {
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (auto applied = apply_connection_pragmas(db, JournalSwitch::Keep); !applied) {
    close_quietly(db);
    return std::unexpected(std::move(applied).error());
  }
  return db;
}

}  // namespace

Result<sqlite3*> open_fresh_image_copy(const std::string& path) {
  // The image is the library's own: its triggers keep the search index in step.
  auto opened = open_document_connection(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, Triggers::Library);
  JEX_TRY(opened);
  sqlite3* db = opened->release();
  return set_up_fresh_image_connection(db);
}

Result<sqlite3*> open_fresh_image_in_memory() {
  const std::span<const unsigned char> image = fresh_document_image();
  auto opened = open_document_connection(
      {}, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, Triggers::Library);
  JEX_TRY(opened);
  sqlite3* db = opened->release();
  auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(image.size()));
  if (copy == nullptr) {
    auto failed = last_sqlite_error(db, SQLITE_NOMEM);
    close_quietly(db);
    return std::unexpected(std::move(failed));
  }
  std::copy(image.begin(), image.end(), copy);
  const auto size = static_cast<sqlite3_int64>(image.size());
  if (const int rc =
          sqlite3_deserialize(db, "main", copy, size, size,
                              SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
      rc != SQLITE_OK) {
    auto failed = last_sqlite_error(db, rc);
    close_quietly(db);
    return std::unexpected(std::move(failed));
  }
  return set_up_fresh_image_connection(db);
}

Result<sqlite3*> prepare_opened_document(sqlite3* db, const OpenOptions& options) {
  const JournalSwitch journal = options.journal;
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (options.budget != nullptr) options.budget->arm(db);

  auto user_version = read_user_version(db);
  if (!user_version) {
    close_quietly(db);
    return std::unexpected(std::move(user_version).error());
  }
  Result<void> opened;
  if (*user_version == 0) {
    // The bootstrap's search texts fill the full-text tables through its own triggers.
    opened = keep_library_schema(db);
    if (opened) opened = bootstrap_fresh_document(db);
  } else if (*user_version == kCurrentSchemaVersion) {
    // A view or foreign virtual table where the library reads a table: none of the
    // document's own SQL may run. The chain repair touches no table with a trigger of the
    // library's own: with triggers off, none of the document's can fire on its writes.
    // The repair's writes run no expression of the document's either: its indexes and
    // views go (from this copy only), tables with expressions of their own are refused.
    opened = check_current_schema_objects(db, options.ownership == Ownership::PrivateCopy);
    if (opened) opened = open_current(db, journal);
  } else if (auto chain = check_upgrade_chain(*user_version); !chain) {
    opened = std::unexpected(std::move(chain).error());
  } else if (auto kinds = check_table_kinds(db); !kinds) {
    opened = std::unexpected(std::move(kinds).error());
  } else if (auto expressions = check_write_expressions(db); !expressions) {
    opened = std::unexpected(std::move(expressions).error());
  } else if (auto dropped = drop_foreign_objects(db, options.ownership == Ownership::PrivateCopy
                                                         ? ForeignObjects::All
                                                         : ForeignObjects::Triggers);
             !dropped) {
    // The upgrade needs the library's search triggers to keep the index right, so only the
    // document's others are removed (from this copy only).
    opened = std::unexpected(std::move(dropped).error());
  } else {
    // Only the library's triggers are left: the upgrade needs them to keep the index right.
    // They stay on after it: the document's own are gone, and later writes must keep the
    // index right as well.
    set_triggers(db, Triggers::Library);
    opened = open_older(db, *user_version);
  }
  if (!opened) {
    close_quietly(db);
    return std::unexpected(std::move(opened).error());
  }
  return db;
}

}  // namespace jex
