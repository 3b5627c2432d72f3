// Transaction guards: a named savepoint that is rolled back unless released, and a read
// transaction held for a guard's life.
#pragma once

#include <sqlite3.h>

#include <expected>
#include <string>
#include <string_view>

#include "jex/error.h"
#include "sqlite/exec.h"
#include "support/try.h"

namespace jex::sqlite {

// "SAVEPOINT {name}" on begin; release() runs "RELEASE {name}"; a savepoint neither released
// nor rolled back is rolled back ("ROLLBACK TO {name}; RELEASE {name}", result ignored) when
// the guard ends, so every early return undoes the work.
class Savepoint {
 public:
  static Result<Savepoint> begin(sqlite3* db, std::string_view name) {
    Savepoint sp(db, name);
    JEX_TRY(exec_batch(db, "SAVEPOINT " + sp.name_));
    sp.active_ = true;
    return sp;
  }
  Savepoint(Savepoint&& o) noexcept : db_(o.db_), name_(std::move(o.name_)), active_(o.active_) {
    o.active_ = false;
  }
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint() { (void)rollback(); }

  // Keeps the work. After a failed release the guard still rolls back.
  Result<void> release() {
    auto r = exec_batch(db_, "RELEASE " + name_);
    if (r) active_ = false;
    return r;
  }
  // Undoes the work and ends the savepoint; nothing when it has ended.
  Result<void> rollback() {
    if (!active_) return {};
    active_ = false;
    return exec_batch(db_, "ROLLBACK TO " + name_ + ";\nRELEASE " + name_ + ";");
  }

 private:
  Savepoint(sqlite3* db, std::string_view name) : db_(db), name_(name) {}
  sqlite3* db_;
  std::string name_;
  bool active_ = false;
};

// Holds a read transaction ("BEGIN", ended by "ROLLBACK") for the guard's life, so that a
// reader takes SQLite's locks once instead of around every statement. A failing BEGIN is
// ignored: the statements then run in their own implicit transactions.
class ReadTransaction {
 public:
  explicit ReadTransaction(sqlite3* db) : db_(db) {
    open_ = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~ReadTransaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  sqlite3* db_;
  bool open_ = false;
};

}  // namespace jex::sqlite
