// The record of what a caller's SQL changed in a document and the check that reads only
// that (see jex/document_changes.h).
// The pre-update hook is declared only under this option; the SQLite the library links is
// built with it.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "jex/document_changes.h"

#include <cstring>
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
#include "tables/element_tables.h"
#include "tables/owner_types.h"
#include "tables/style_tables.h"

namespace jex {

namespace {

// Where a table of elements keeps the id of the element a row belongs to, and for a table
// of many owners, the owner's type, which must be the element's.
struct TableRule {
  int key = -1;
  int owner_type = -1;
};

// The tables of elements: each names its key column and, for tables of many owners, the
// owner type column.
struct RuleSpec {
  std::string_view table;
  std::string_view key;
  std::string_view owner_type;
};

std::vector<RuleSpec> rule_specs() {
  std::vector<RuleSpec> specs{{tables::elements().name(), "id", {}}};
  for (std::string_view table : {
           tables::bound_elements().name(),
           tables::group_memberships().name(),
           tables::block_memberships().name(),
           tables::region_memberships().name(),
           tables::polygons().name(),
           tables::ellipses().name(),
           tables::embeddables().name(),
           tables::texts().name(),
           tables::images().name(),
           tables::linears().name(),
           tables::linear_points().name(),
           tables::linear_lines().name(),
           tables::path_overrides().name(),
           tables::freedraws().name(),
           tables::freedraw_points().name(),
           tables::element_stack_properties().name(),
           tables::frames().name(),
           tables::plots().name(),
           tables::grid_configs().name(),
           tables::pdfs().name(),
           tables::table_elements().name(),
           tables::docs().name(),
           tables::doc_files().name(),
           tables::models().name(),
           tables::model_files().name(),
       }) {
    specs.push_back({table, "element_id", {}});
  }
  for (std::string_view table :
       {tables::backgrounds().name(), tables::strokes().name(), tables::viewer_states().name()})
    specs.push_back({table, "owner_id", "owner_type"});
  return specs;
}

// Tables whose rows the reader never reads: the search index (and its own tables) and the
// external files.
bool never_read(std::string_view table) {
  return table.starts_with("search_") || table.starts_with("external_file");
}

Result<int> column_position(sqlite3* db, std::string_view table, std::string_view column) {
  JEX_TRY_ASSIGN(Statement q,
                 reader::prepare(db, "SELECT cid FROM pragma_table_info(?1) WHERE name = ?2"));
  JEX_TRY(reader::bind_checked(q, 1, table));
  JEX_TRY(reader::bind_checked(q, 2, column));
  JEX_TRY_ASSIGN(bool found, reader::step(q));
  if (!found) return -1;
  return static_cast<int>(sqlite3_column_int(q.get(), 0));
}

Result<std::int64_t> pragma_value(sqlite3* db, std::string_view sql) {
  auto value = query_single_int64(db, sql);
  if (!value) return std::unexpected(JexError::sqlite(std::move(value).error()));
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
  reader::ElementKeys keys;
  std::int64_t header[3] = {0, 0, 0};
  std::string table;  // reused for lookups by name

  Result<void> read_header(std::int64_t (&out)[3]) const {
    JEX_TRY_ASSIGN(out[0], pragma_value(db, "PRAGMA schema_version"));
    JEX_TRY_ASSIGN(out[1], pragma_value(db, "PRAGMA user_version"));
    JEX_TRY_ASSIGN(out[2], pragma_value(db, "PRAGMA application_id"));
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

  void written(int op, const char* database, const char* name) {
    if (whole || std::strcmp(database, "main") != 0 || never_read(name)) return;
    table.assign(name);
    auto it = rules.find(table);
    if (it == rules.end()) {
      whole = true;
      return;
    }
    touched = true;
    bool kept = true;
    if (op != SQLITE_INSERT) kept = note(it->second, true);
    if (kept && op != SQLITE_DELETE) kept = note(it->second, false);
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
  for (const RuleSpec& spec : rule_specs()) {
    TableRule rule;
    JEX_TRY_ASSIGN(rule.key, column_position(db, spec.table, spec.key));
    if (!spec.owner_type.empty()) {
      JEX_TRY_ASSIGN(rule.owner_type, column_position(db, spec.table, spec.owner_type));
    }
    if (rule.key < 0 || (!spec.owner_type.empty() && rule.owner_type < 0))
      state->layout_known = false;
    state->rules.emplace(std::string(spec.table), rule);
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

void DocumentChanges::mark_whole() {
  state_->whole = true;
}
bool DocumentChanges::untouched() const {
  return !state_->whole && !state_->touched;
}
bool DocumentChanges::whole() const {
  return state_->whole;
}

Result<void> check_changed_document(sqlite3* db, const DocumentChanges& changes) {
  const DocumentChanges::State& s = *changes.state_;
  if (s.whole) return check_document(db);
  // Nothing the reader reads changed: it reads as it did.
  if (!s.touched) return {};
  JEX_TRY(check_document_schema(db));
  reader::ReadContext ctx(db);
  if (auto read = reader::read_elements(ctx, &s.keys); !read)
    return std::unexpected(std::move(read).error());
  return {};
}

}  // namespace jex
