// Whether a database that a caller changed through SQL is still a document the library
// reads (see check_document in jex/document.h).
#include "document/document_check.h"

#include "jex/document.h"
#include "reader/document_reader.h"
#include "storage/schema/database.h"
#include "storage/schema/read_guard.h"
#include "support/try.h"

namespace jex {

Result<void> check_document_schema(sqlite3* db) {
  auto version = read_user_version(db);
  if (!version) return std::unexpected(JexError::db(std::move(version).error()));
  auto schema =
      *version == kCurrentSchemaVersion ? verify_current_schema(db) : check_upgrade_chain(*version);
  if (!schema) return std::unexpected(JexError::db(std::move(schema).error()));
  if (auto kinds = check_table_kinds(db); !kinds)
    return std::unexpected(JexError::db(kinds.error()));
  return {};
}

Result<void> check_document(sqlite3* db) {
  JEX_TRY(check_document_schema(db));
  if (auto read = read_document(db); !read) return std::unexpected(std::move(read).error());
  return {};
}

}  // namespace jex
