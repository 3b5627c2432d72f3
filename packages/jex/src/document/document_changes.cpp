// The record of what a caller's SQL changed in a document and the check that reads only
// that (see jex/document_changes.h).
// The pre-update hook is declared only under this option; the SQLite the library links is
// built with it.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "jex/document_changes.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
  Files,    // the external files are read again
  Ignored,  // the reader never reads it
  Whole,    // anything else: the whole document is read again
};

// Where a table of elements keeps the id of the element a row belongs to, and for a table
// of many owners, the owner's type, which must be the element's.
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

bool is_element_owner(sqlite3_value* value) {
  constexpr std::string_view kElement = tables::owner::kElement;
  return sqlite3_value_type(value) == SQLITE_TEXT &&
         static_cast<std::size_t>(sqlite3_value_bytes(value)) == kElement.size() &&
         std::memcmp(sqlite3_value_text(value), kElement.data(), kElement.size()) == 0;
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

  // One side of a written row: the element it belongs to, or false when the row belongs to
  // no element for certain.
  bool note(const TableRule& rule, bool old_side) {
    auto column = [&](int at) -> sqlite3_value* {
      sqlite3_value* value = nullptr;
      const int rc =
          old_side ? sqlite3_preupdate_old(db, at, &value) : sqlite3_preupdate_new(db, at, &value);
      return rc == SQLITE_OK ? value : nullptr;
    };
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
    if (rule.noted == Noted::Element) {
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

Result<void> check_changed_document(sqlite3* db, const DocumentChanges& changes) {
  const DocumentChanges::State& s = *changes.state_;
  if (s.whole) return check_document(db);
  // Nothing the reader reads changed: it reads as it did.
  if (!s.touched && !s.files) return {};
  auto read_changed = [&]() -> Result<void> {
    if (s.touched) {
      reader::ReadContext ctx(db);
      JEX_TRY(reader::read_elements(ctx, &s.keys));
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
