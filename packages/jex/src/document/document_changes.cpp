// The record of what a caller's SQL changed in a document and the check that reads only
// that (see jex/document_changes.h).
// The pre-update hook is declared only under this option; the SQLite the library links is
// built with it.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "jex/document_changes.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/document_check.h"
#include "jex/document.h"
#include "reader/parts.h"
#include "sqlite/exec.h"
#include "sqlite/statement.h"
#include "storage/schema/database.h"
#include "support/try.h"
#include "tables/owner_types.h"
#include "tables/owners.h"

namespace jex {

namespace {

// How the record treats a written row of a table, from the table's declared owner.
enum class Noted {
  Element,  // by the element it belongs to
  Row,      // by the row of another table it names, and so that row's element
  Files,    // the external files are read again
  Ignored,  // the reader never reads it
  Whole,    // anything else: the whole document is read again
};

// The tables whose rows name their owner by another table's integer row key: hatch lines
// (by the key of a fill or stroke, the owner type naming which), override indices (by the
// key of a path override).
enum class Through { Background, Stroke, PathOverride };

// Where a table of elements keeps the id of the element a row belongs to, and for a table
// of many owners, the owner's type, which must be the element's. For a table of rows owned
// by another table's row, where it keeps that row's key and the owner's type.
struct TableRule {
  Noted noted = Noted::Whole;
  int key = -1;
  int owner_type = -1;
};

Noted noted_as(const tables::Owner& owner) {
  if (owner.read == tables::Read::Never) return Noted::Ignored;
  if (owner.read == tables::Read::Files) return Noted::Files;
  if (owner.by == tables::Owned::Element || owner.by == tables::Owned::TypedOwner)
    return Noted::Element;
  if (owner.by == tables::Owned::Row) return Noted::Row;
  return Noted::Whole;
}

Result<int> column_position(Statement& q, std::string_view table, std::string_view column) {
  q.reset();
  JEX_TRY(reader::bind_checked(q, 1, table));
  JEX_TRY(reader::bind_checked(q, 2, column));
  JEX_TRY_ASSIGN(bool found, reader::step(q));
  if (!found) return -1;
  return static_cast<int>(sqlite3_column_int(q.get(), 0));
}

Result<std::int64_t> pragma_value(sqlite3* db, std::string_view sql) {
  auto value = query_single_int64(db, sql);
  JEX_TRY(value);
  return *value;
}

bool is_text(sqlite3_value* value, std::string_view text) {
  return sqlite3_value_type(value) == SQLITE_TEXT &&
         static_cast<std::size_t>(sqlite3_value_bytes(value)) == text.size() &&
         std::memcmp(sqlite3_value_text(value), text.data(), text.size()) == 0;
}

bool is_element_owner(sqlite3_value* value) {
  constexpr std::string_view kElement = tables::owner::kElement;
  return is_text(value, kElement);
}

}  // namespace

struct DocumentChanges::State {
  sqlite3* db = nullptr;
  std::unordered_map<std::string, TableRule> rules;
  bool layout_known = true;  // a current document with every key column found
  bool recording = false;
  bool whole = false;
  bool touched = false;
  bool files = false;
  reader::ElementKeys keys;
  // The owning rows named by written rows of the tables owned through another row, looked
  // up by the check: the owner may be written after its rows, or before them.
  std::vector<std::pair<Through, std::int64_t>> through;
  std::int64_t header[3] = {0, 0, 0};
  std::string table;  // reused for lookups by name
  std::vector<std::string> guarded;
  std::optional<std::string> deleted_guarded;

  Result<void> read_header(std::int64_t (&out)[3]) const {
    JEX_TRY_ASSIGN(out[0], pragma_value(db, "PRAGMA main.schema_version"));
    JEX_TRY_ASSIGN(out[1], pragma_value(db, "PRAGMA main.user_version"));
    JEX_TRY_ASSIGN(out[2], pragma_value(db, "PRAGMA main.application_id"));
    return {};
  }

  // One side of a written row of a table owned through another row: the owning row, which
  // the check looks up; false when its key or type is not one the reader matches to a row.
  template <class Column>
  bool note_owning_row(const TableRule& rule, Column&& column) {
    sqlite3_value* key = column(rule.key);
    if (!key || sqlite3_value_type(key) != SQLITE_INTEGER) return false;
    Through by = Through::PathOverride;
    if (rule.owner_type >= 0) {
      sqlite3_value* type = column(rule.owner_type);
      if (type && is_text(type, tables::owner::kBackground))
        by = Through::Background;
      else if (type && is_text(type, tables::owner::kStroke))
        by = Through::Stroke;
      else
        return false;
    }
    through.emplace_back(by, sqlite3_value_int64(key));
    return true;
  }

  // One side of a written row: the element it belongs to, or false when the row belongs to
  // no element for certain.
  bool note(const TableRule& rule, bool old_side) {
    auto column = [&](int at) -> sqlite3_value* {
      sqlite3_value* value = nullptr;
      const int rc =
          old_side ? sqlite3_preupdate_old(db, at, &value) : sqlite3_preupdate_new(db, at, &value);
      return rc == SQLITE_OK ? value : nullptr;
    };
    if (rule.noted == Noted::Row) return note_owning_row(rule, column);
    if (rule.owner_type >= 0) {
      sqlite3_value* type = column(rule.owner_type);
      if (!type || !is_element_owner(type)) return false;
    }
    sqlite3_value* key = column(rule.key);
    if (!key) return false;
    keys.add(key);
    return true;
  }

  // The rule of a table no declaration names directly: a full-text table's shadow tables
  // follow their table; any other makes the record whole.
  const TableRule& rule_for_undeclared() {
    const tables::Owner* owner = tables::owner_of(table);
    TableRule rule;
    rule.noted = owner && noted_as(*owner) == Noted::Ignored ? Noted::Ignored : Noted::Whole;
    return rules.emplace(table, rule).first->second;
  }

  void written(int op, const char* database, const char* name) {
    if (std::strcmp(database, "main") != 0) return;
    if (op == SQLITE_DELETE && !deleted_guarded) {
      for (const std::string& t : guarded)
        if (t == name) deleted_guarded = t;
    }
    if (whole) return;
    table.assign(name);
    auto it = rules.find(table);
    const TableRule& rule = it != rules.end() ? it->second : rule_for_undeclared();
    switch (rule.noted) {
      case Noted::Ignored:
        return;
      case Noted::Files:
        files = true;
        return;
      case Noted::Whole:
        whole = true;
        return;
      case Noted::Element:
      case Noted::Row:
        break;
    }
    touched = true;
    bool kept = true;
    if (op != SQLITE_INSERT) kept = note(rule, true);
    if (kept && op != SQLITE_DELETE) kept = note(rule, false);
    if (!kept) whole = true;
  }
};

namespace {

void on_preupdate(void* data, sqlite3*, int op, const char* database, const char* table,
                  sqlite3_int64, sqlite3_int64) {
  static_cast<DocumentChanges::State*>(data)->written(op, database, table);
}

}  // namespace

DocumentChanges::DocumentChanges(std::unique_ptr<State> state) : state_(std::move(state)) {}
DocumentChanges::DocumentChanges(DocumentChanges&&) noexcept = default;
DocumentChanges& DocumentChanges::operator=(DocumentChanges&&) noexcept = default;

DocumentChanges::~DocumentChanges() {
  if (state_ && state_->recording) sqlite3_preupdate_hook(state_->db, nullptr, nullptr);
}

Result<DocumentChanges> DocumentChanges::prepare(sqlite3* db) {
  auto state = std::make_unique<State>();
  state->db = db;
  auto version = read_user_version(db);
  if (!version) return std::unexpected(JexError::db(std::move(version).error()));
  state->layout_known = *version == kCurrentSchemaVersion;
  JEX_TRY_ASSIGN(Statement q, reader::prepare(db,
                                              "SELECT cid FROM pragma_table_info(?1, 'main') "
                                              "WHERE name = ?2"));
  for (const tables::OwnedTable& declared : tables::owned_tables()) {
    TableRule rule;
    rule.noted = noted_as(declared.owner);
    if (rule.noted == Noted::Element || rule.noted == Noted::Row) {
      JEX_TRY_ASSIGN(rule.key, column_position(q, declared.name, declared.owner.key));
      const std::string_view type = declared.owner.owner_type;
      if (!type.empty()) {
        JEX_TRY_ASSIGN(rule.owner_type, column_position(q, declared.name, type));
      }
      if (rule.key < 0 || (!type.empty() && rule.owner_type < 0)) state->layout_known = false;
    }
    state->rules.emplace(std::string(declared.name), rule);
  }
  return DocumentChanges(std::move(state));
}

Result<void> DocumentChanges::start() {
  State& s = *state_;
  JEX_TRY(s.read_header(s.header));
  if (!s.layout_known) s.whole = true;
  sqlite3_preupdate_hook(s.db, on_preupdate, &s);
  s.recording = true;
  return {};
}

Result<void> DocumentChanges::stop() {
  State& s = *state_;
  if (s.recording) sqlite3_preupdate_hook(s.db, nullptr, nullptr);
  s.recording = false;
  std::int64_t now[3];
  JEX_TRY(s.read_header(now));
  if (std::memcmp(now, s.header, sizeof now) != 0) s.whole = true;
  return {};
}

void DocumentChanges::guard_deletes(std::vector<std::string> tables) {
  state_->guarded = std::move(tables);
}
std::optional<std::string> DocumentChanges::guarded_delete() const {
  return state_->deleted_guarded;
}

void DocumentChanges::mark_whole() {
  state_->whole = true;
}
bool DocumentChanges::untouched() const {
  return !state_->whole && !state_->touched && !state_->files;
}
bool DocumentChanges::whole() const {
  return state_->whole;
}

namespace {

// Adds to `keys` the elements that own the rows named in `through`, as the document is now;
// false when one of them is not an element's or the lookup fails: the whole check then
// answers. A row naming a key no row has now is read by no element now (the reader skips
// it), and the element that owned the named row before the change is noted already: that
// row was deleted or rekeyed, and the record saw it.
bool add_owning_elements(sqlite3* db, std::vector<std::pair<Through, std::int64_t>> through,
                         reader::ElementKeys& keys) {
  std::sort(through.begin(), through.end());
  through.erase(std::unique(through.begin(), through.end()), through.end());
  static constexpr const char* kLookups[] = {
      "SELECT owner_type = 'element', owner_id FROM main.backgrounds WHERE id = ?1",
      "SELECT owner_type = 'element', owner_id FROM main.strokes WHERE id = ?1",
      "SELECT 1, element_id FROM main.linear_path_overrides WHERE id = ?1",
  };
  std::optional<Statement> lookups[std::size(kLookups)];
  for (const auto& [by, key] : through) {
    std::optional<Statement>& q = lookups[static_cast<int>(by)];
    if (!q) {
      auto prepared = reader::prepare(db, kLookups[static_cast<int>(by)]);
      if (!prepared) return false;
      q.emplace(std::move(*prepared));
    }
    q->reset();
    if (!reader::bind_checked(*q, 1, key)) return false;
    for (;;) {
      auto row = reader::step(*q);
      if (!row) return false;
      if (!*row) break;
      sqlite3_stmt* r = q->get();
      if (sqlite3_column_type(r, 0) != SQLITE_INTEGER || sqlite3_column_int64(r, 0) != 1)
        return false;
      keys.add(sqlite3_column_value(r, 1));
    }
  }
  return true;
}

}  // namespace

Result<void> check_changed_document(sqlite3* db, const DocumentChanges& changes) {
  const DocumentChanges::State& s = *changes.state_;
  if (s.whole) return check_document(db);
  // Nothing the reader reads changed: it reads as it did.
  if (!s.touched && !s.files) return {};
  std::optional<reader::ElementKeys> with_owners;
  if (!s.through.empty()) {
    with_owners.emplace(s.keys);
    if (!add_owning_elements(db, s.through, *with_owners)) return check_document(db);
  }
  const reader::ElementKeys& keys = with_owners ? *with_owners : s.keys;
  auto read_changed = [&]() -> Result<void> {
    if (s.touched) {
      reader::ReadContext ctx(db);
      JEX_TRY(reader::read_elements(ctx, &keys));
    }
    // The file tables are small: they are read again whole.
    if (s.files) JEX_TRY(check_external_files(db));
    return {};
  };
  // The repair of the version chains that reading makes first touches only tables that this
  // change did not write and this read does not read: it can change the answer only where
  // the schema's checks fail without it.
  if (check_document_schema(db)) return read_changed();
  return read_as_opened(db, [&]() -> Result<void> {
    JEX_TRY(check_document_schema(db));
    return read_changed();
  });
}

}  // namespace jex
