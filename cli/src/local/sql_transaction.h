// Runs a change of a local operation inside "BEGIN DEFERRED" ... "COMMIT"; any failure,
// the commit's included, rolls the transaction back before the error is returned.
#pragma once

#include <sqlite3.h>

#include <type_traits>

#include "errors/cli_error.h"
#include "errors/from_library.h"
#include "jex/document_connection.h"
#include "local/drawing_store.h"

namespace plotvane::cli {

template <typename Change>
auto in_transaction(LocalDrawingStore& store, Change&& change) -> decltype(change()) {
  sqlite3* db = store.db();
  if (int rc = sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
    return fail(CliError::sqlite_failure(db, rc));
  }
  auto result = change();
  if (result) {
    if (int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
      CliError error = CliError::sqlite_failure(db, rc);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return fail(std::move(error));
    }
    return result;
  }
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return result;
}

// A change that writes the drawing: inside the same transaction, first every index, trigger
// and view the library does not create is dropped, so that none of the drawing's expressions
// runs on the change and the written drawing carries none; the library's own triggers fire
// while the change runs.
template <typename Change>
auto in_write_transaction(LocalDrawingStore& store, Change&& change) -> decltype(change()) {
  return in_transaction(store, [&]() -> decltype(change()) {
    auto triggers = jex::LibraryTriggers::allow(store.db());
    if (!triggers) return fail(from_library::sqlite_other(triggers.error()));
    return change();
  });
}

}  // namespace plotvane::cli
