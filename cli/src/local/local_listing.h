// Printing a listing of a local drawing while it is read, with the output of the whole
// list collected first: a listing whose rows fail prints nothing but the failure.
//
// The rows are read twice inside one read transaction, so both readings see the same
// rows even when another program changes the drawing meanwhile: the first reading
// decodes and checks every row and prints nothing; the second decodes each row again and
// hands it straight to the printer. Memory is that of one row (and the printer's
// buffer) whatever the number of rows; the price is a second run of the query.
#pragma once

#include <sqlite3.h>

#include <functional>

#include "errors/cli_error.h"
#include "local/drawing_store.h"
#include "output/list_printer.h"
#include "output/stdout_writer.h"

namespace plotvane::cli {

// What a listing hands each record over to, in order.
template <typename T>
using RecordVisitor = std::function<void(T&&)>;

// One read transaction on the store's connection, ended (it wrote nothing) when the
// object goes. Inside a transaction that is already open it does nothing.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(LocalDrawingStore& store) {
    sqlite3* db = store.db();
    if (sqlite3_get_autocommit(db) &&
        sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr) == SQLITE_OK) {
      db_ = db;
    }
  }
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
  ~ReadSnapshot() {
    if (db_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_ = nullptr;
};

// `check()` reads every row as the listing would, returning the first failure;
// `read(visit)` reads the rows again and hands each to `visit`. Their failures are the
// listing's. A failure of the second reading (the rows passed the first, so only a
// fault of the disk or of memory) still fails the command; what of the listing is still
// buffered is dropped, what reached the output stays.
template <typename T, typename Check, typename Read>
CliResult<void> print_local_listing(LocalDrawingStore& store, RecordListPrinter<T>& printer,
                                    Check&& check, Read&& read) {
  ReadSnapshot snapshot(store);
  if (auto checked = check(); !checked) return fail(std::move(checked).error());
  printer.begin();
  auto done = read(RecordVisitor<T>([&](T&& record) { printer.row(record); }));
  if (!done) {
    stdout_writer().discard();
    return fail(std::move(done).error());
  }
  printer.end();
  return {};
}

// The usual case: both readings are the same query, the first with a visitor that
// keeps nothing.
template <typename T, typename Each>
CliResult<void> print_local_listing(LocalDrawingStore& store, RecordListPrinter<T>& printer,
                                    Each&& each) {
  return print_local_listing(
      store, printer, [&] { return each(RecordVisitor<T>([](T&&) {})); },
      [&](const RecordVisitor<T>& visit) { return each(visit); });
}

}  // namespace plotvane::cli
