// Element patches applied row by row in an in-memory copy of the base (see jex/row_merge.h).
#include "jex/row_merge.h"

#include <libdeflate.h>
#include <sqlite3.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <thread>
#include <type_traits>

#include "jex/document.h"
#include "jex/document_connection.h"
#include "jex/gzip_codec.h"
#include "jex/schema.h"
#include "sqlite/exec.h"
#include "storage/schema/read_guard.h"
#include "storage/sessions/gzip_blocks.h"
#include "storage/sessions/whole_input.h"
#include "support/try.h"

namespace jex::rows {

namespace {

// The tables whose rows belong to one element through an `element_id` column, in the order
// the writer fills them.
constexpr std::array<std::string_view, 24> kElementTables = {
    "element_bound_elements",
    "element_group_memberships",
    "element_block_memberships",
    "element_region_memberships",
    "element_polygon",
    "element_ellipse",
    "element_embeddable",
    "element_image",
    "element_text",
    "element_linear",
    "linear_element_points",
    "linear_element_lines",
    "element_freedraw",
    "freedraw_element_points",
    "element_stack_properties",
    "element_frame",
    "element_plot",
    "document_grid_config",
    "element_pdf",
    "element_table",
    "element_doc",
    "doc_element_referenced_files",
    "element_model",
    "model_element_files",
};

// Tables with element rows beside rows of other owners, handled one by one.
constexpr std::array<std::string_view, 7> kMixedTables = {"elements",
                                                          "backgrounds",
                                                          "strokes",
                                                          "hatch_pattern_lines",
                                                          "model_viewer_state",
                                                          "linear_path_overrides",
                                                          "linear_path_override_indices"};

// What a merge never takes from a patch: the document row, the dictionary, the editor states
// and the charter (the caller decides about those) and the history tables.
constexpr std::array<std::string_view, 18> kBaseTables = {
    "jex_document",
    "document_dictionary",
    "jex_global_state",
    "jex_local_state",
    "jex_charter",
    "jex_charter_requirements",
    "jex_charter_requirement_acceptance_criteria",
    "jex_charter_constraints",
    "jex_charter_decisions",
    "jex_charter_decision_issue_ids",
    "jex_charter_stakeholders",
    "schema_migrations",
    "version_graph",
    "version_chains",
    "checkpoints",
    "checkpoint_data_chunks",
    "deltas",
    "delta_changeset_chunks",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

// SQLite's own tables and the search indexes with their shadow tables follow the rows.
bool derived(std::string_view name) {
  return name.starts_with("sqlite_") || name.starts_with("search_");
}

JexError failure(sqlite3* db, int rc) {
  return JexError::sqlite(last_sqlite_error(db, rc));
}

struct StatementFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// A prepared statement stepped with text or integer parameters.
class Query {
 public:
  static Result<Query> prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(failure(db, rc));
    return Query(db, stmt);
  }
  Query& text(int i, std::string_view v) {
    sqlite3_bind_text(stmt_.get(), i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Query& integer(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_.get(), i, v);
    return *this;
  }
  // True while a row is there.
  Result<bool> step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(failure(db_, rc));
  }
  // Steps to the end and resets, ready for new parameters.
  Result<void> run() {
    for (;;) {
      auto more = step();
      if (!more) return std::unexpected(std::move(more).error());
      if (!*more) break;
    }
    sqlite3_reset(stmt_.get());
    return {};
  }
  void reset() { sqlite3_reset(stmt_.get()); }
  std::int64_t column_int(int i) const { return sqlite3_column_int64(stmt_.get(), i); }
  std::string column_text(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), i)))
             : std::string();
  }

 private:
  Query(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, StatementFinalize> stmt_;
};

Result<void> exec(sqlite3* db, std::string_view sql) {
  if (auto done = exec_batch(db, sql); !done)
    return std::unexpected(JexError::sqlite(done.error()));
  return {};
}

Result<std::int64_t> single(sqlite3* db, const std::string& sql) {
  auto v = query_single_int64(db, sql);
  if (!v) return std::unexpected(JexError::sqlite(std::move(v).error()));
  return *v;
}

// A database image in memory: the bytes as they are, or decoded from one gzip member;
// nullopt for a gzip stream that does not decode in one piece here.
std::optional<Bytes> plain_image(std::span<const std::uint8_t> data) {
  if (data.size() < 2 || data[0] != 0x1F || data[1] != 0x8B) return Bytes(data.begin(), data.end());
  if (data.size() < 18) return std::nullopt;
  const std::size_t declared = gzip_trailer_size(data.data() + data.size());
  if (declared > gzip::kWholeDecodeLimit) return std::nullopt;
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decompressor(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!decompressor) return std::nullopt;
  Bytes out(declared);
  std::size_t in_used = 0;
  std::size_t out_size = 0;
  if (libdeflate_gzip_decompress_ex(decompressor.get(), data.data(), data.size(), out.data(),
                                    out.size(), &in_used, &out_size) != LIBDEFLATE_SUCCESS ||
      in_used != data.size() || out_size != declared)
    return std::nullopt;
  return out;
}

constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};

// A current document image in rollback-journal form (write and read versions 1 at offsets
// 18 and 19).
bool current_form(const Bytes& image) {
  return image.size() >= 100 &&
         std::memcmp(image.data(), kSqliteMagic.data(), kSqliteMagic.size()) == 0 &&
         image[18] == 1 && image[19] == 1;
}

// Loads `image` as schema `name` of `db` (attaching it unless it is main); false when it is
// not a document at the current schema version.
Result<bool> load(sqlite3* db, const char* name, const Bytes& image, bool writable) {
  if (!current_form(image)) return false;
  if (std::string_view(name) != "main")
    JEX_TRY(exec(db, std::string("ATTACH ':memory:' AS ") + name));
  auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(image.size()));
  if (!copy) return std::unexpected(failure(db, SQLITE_NOMEM));
  std::memcpy(copy, image.data(), image.size());
  const unsigned flags = SQLITE_DESERIALIZE_FREEONCLOSE |
                         (writable ? SQLITE_DESERIALIZE_RESIZEABLE : SQLITE_DESERIALIZE_READONLY);
  const int rc = sqlite3_deserialize(db, name, copy, static_cast<sqlite3_int64>(image.size()),
                                     static_cast<sqlite3_int64>(image.size()), flags);
  if (rc != SQLITE_OK) return std::unexpected(failure(db, rc));
  const std::string schema(name);
  auto version = query_single_int64(db, "PRAGMA " + schema + ".user_version");
  auto application = query_single_int64(db, "PRAGMA " + schema + ".application_id");
  if (!version || !application) return false;
  return *version == kCurrentSchemaVersion && *application == kApplicationId;
}

// A private in-memory connection. Only one thread uses it at a time, so it runs without
// SQLite's per-call locking (the reader makes many column calls).
Result<Connection> open_memory() {
  auto db = open_document_connection(
      {}, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!db) return std::unexpected(JexError::sqlite(std::move(db).error()));
  return std::move(*db);
}

// Makes the base loaded as main hold the library's schema objects alone before a row of it
// is written, as the full merge's fresh document does: none of the document's indexes,
// triggers or views runs on the merge's writes, and none reaches the merged document. False
// for a base whose tables the open path refuses (a view in place of one of the library's, an
// expression of its own): the full merge reports it in its words.
Result<bool> keep_library_objects(sqlite3* db) {
  if (!check_table_kinds(db) || !check_write_expressions(db)) return false;
  JEX_TRY(keep_library_schema(db));
  return true;
}

// The first column of every row `q` gives, as text or as integers; `q` is reset after,
// ready for new parameters.
template <class T = std::string>
Result<std::vector<T>> first_column(Query& q) {
  std::vector<T> values;
  for (;;) {
    auto more = q.step();
    if (!more) {
      q.reset();
      return std::unexpected(std::move(more).error());
    }
    if (!*more) break;
    if constexpr (std::is_same_v<T, std::string>)
      values.push_back(q.column_text(0));
    else
      values.push_back(q.column_int(0));
  }
  q.reset();
  return values;
}

Result<std::vector<std::string>> table_names(sqlite3* db, std::string_view schema) {
  auto q = Query::prepare(db, "SELECT name FROM " + std::string(schema) +
                                  ".sqlite_master WHERE type = 'table' ORDER BY name");
  if (!q) return std::unexpected(std::move(q).error());
  return first_column(*q);
}

Result<std::vector<std::string>> column_names(sqlite3* db, std::string_view table) {
  auto q = Query::prepare(db, "SELECT name FROM pragma_table_info(?1, 'main') ORDER BY cid");
  if (!q) return std::unexpected(std::move(q).error());
  q->text(1, table);
  return first_column(*q);
}

// Owners whose fills and strokes belong to an element: the element and its path overrides.
constexpr std::string_view kElementOwned = "owner_type IN ('element', 'path_override')";

// Whether the patch holds rows that an element merge does not take.
Result<bool> patch_has_other_records(sqlite3* db) {
  auto names = table_names(db, "patch");
  if (!names) return std::unexpected(std::move(names).error());
  for (const std::string& name : *names) {
    if (derived(name) || listed(kElementTables, name) || listed(kMixedTables, name) ||
        listed(kBaseTables, name))
      continue;
    auto rows = single(db, "SELECT EXISTS (SELECT 1 FROM patch." + quoted_identifier(name) + ")");
    if (!rows) return std::unexpected(std::move(rows).error());
    if (*rows) return true;
  }
  // Fills and strokes of the editor state stay the base's with the state itself.
  for (const char* table : {"backgrounds", "strokes"}) {
    auto rows = single(db, std::string("SELECT EXISTS (SELECT 1 FROM patch.") + table +
                               " WHERE owner_type NOT IN ('element', 'path_override', "
                               "'local_state'))");
    if (!rows) return std::unexpected(std::move(rows).error());
    if (*rows) return true;
  }
  auto viewers = single(
      db, "SELECT EXISTS (SELECT 1 FROM patch.model_viewer_state WHERE owner_type <> 'element')");
  if (!viewers) return std::unexpected(std::move(viewers).error());
  return *viewers != 0;
}

// The statements of one merge, prepared once for all elements.
class ElementCopier {
 public:
  static Result<std::unique_ptr<ElementCopier>> prepare(sqlite3* db) {
    auto c = std::unique_ptr<ElementCopier>(new ElementCopier(db));
    if (auto r = c->prepare_all(); !r) return std::unexpected(std::move(r).error());
    return c;
  }

  // Replaces (or adds) the element `id` with the patch's rows.
  Result<void> replace(const std::string& id) {
    exists_->text(1, id);
    auto found = exists_->step();
    exists_->reset();
    if (!found) return std::unexpected(std::move(found).error());
    if (*found) {
      for (auto& q : deletes_) JEX_TRY(q.text(1, id).run());
      JEX_TRY(update_element_->text(1, id).run());
    } else {
      JEX_TRY(insert_element_->text(1, id).run());
    }
    JEX_TRY(copy_styles("element", id, id));
    for (auto& q : copies_) JEX_TRY(q.text(1, id).run());
    JEX_TRY(copy_path_overrides(id));
    return viewer_copy_->text(1, id).run();
  }

 private:
  explicit ElementCopier(sqlite3* db) : db_(db) {}

  Result<Query> add(const std::string& sql) { return Query::prepare(db_, sql); }

  Result<void> prepare_all() {
    auto element_columns = column_names(db_, "elements");
    if (!element_columns) return std::unexpected(std::move(element_columns).error());
    std::string all;
    std::string values;
    for (const std::string& c : *element_columns) {
      if (!all.empty()) all += ", ";
      all += quoted_identifier(c);
      if (c == "id") continue;
      if (!values.empty()) values += ", ";
      values += quoted_identifier(c);
    }
    auto exists = add("SELECT 1 FROM main.elements WHERE id = ?1");
    auto update = add("UPDATE main.elements SET (" + values + ") = (SELECT " + values +
                      " FROM patch.elements WHERE id = ?1) WHERE id = ?1");
    auto insert = add("INSERT INTO main.elements (" + all + ") SELECT " + all +
                      " FROM patch.elements WHERE id = ?1");
    if (!exists || !update || !insert) return first_error(exists, update, insert);
    exists_.emplace(std::move(*exists));
    update_element_.emplace(std::move(*update));
    insert_element_.emplace(std::move(*insert));

    // The old rows of an element, children before what they name.
    const std::string overrides =
        "SELECT CAST(id AS TEXT) FROM main.linear_path_overrides WHERE element_id = ?1";
    const std::string styled =
        "(owner_type = 'element' AND owner_id = ?1) OR (owner_type = "
        "'path_override' AND owner_id IN (" +
        overrides + "))";
    std::vector<std::string> deletes = {
        "DELETE FROM main.hatch_pattern_lines WHERE owner_type = 'background' AND owner_id IN "
        "(SELECT id FROM main.backgrounds WHERE " +
            styled + ")",
        "DELETE FROM main.hatch_pattern_lines WHERE owner_type = 'stroke' AND owner_id IN "
        "(SELECT id FROM main.strokes WHERE " +
            styled + ")",
        "DELETE FROM main.backgrounds WHERE " + styled,
        "DELETE FROM main.strokes WHERE " + styled,
        "DELETE FROM main.linear_path_override_indices WHERE path_override_id IN (SELECT id FROM "
        "main.linear_path_overrides WHERE element_id = ?1)",
        "DELETE FROM main.linear_path_overrides WHERE element_id = ?1",
        "DELETE FROM main.model_viewer_state WHERE owner_type = 'element' AND owner_id = ?1",
    };
    for (std::string_view table : kElementTables)
      deletes.push_back("DELETE FROM main." + quoted_identifier(table) + " WHERE element_id = ?1");
    for (const std::string& sql : deletes) {
      auto q = add(sql);
      if (!q) return std::unexpected(std::move(q).error());
      deletes_.push_back(std::move(*q));
    }
    for (std::string_view table : kElementTables) {
      auto q = add(copy_sql(table, "element_id = ?1", {}));
      if (!q) return std::unexpected(std::move(q).error());
      copies_.push_back(std::move(*q));
    }
    auto viewer =
        add(copy_sql("model_viewer_state", "owner_type = 'element' AND owner_id = ?1", {}));
    if (!viewer) return std::unexpected(std::move(viewer).error());
    viewer_copy_.emplace(std::move(*viewer));

    // Rows under a database-made key: listed by owner, copied one by one with a new key.
    for (const char* table : {"backgrounds", "strokes"}) {
      auto list = add(std::string("SELECT id FROM patch.") + table +
                      " WHERE owner_type = ?1 AND owner_id = ?2 ORDER BY id");
      auto copy = add(copy_sql(table, "id = ?1", {{"id", ""}, {"owner_id", "?2"}}));
      if (!list || !copy) return first_error(list, copy, list);
      style_lists_.push_back(std::move(*list));
      style_copies_.push_back(std::move(*copy));
    }
    auto lines =
        add(copy_sql("hatch_pattern_lines", "owner_type = ?1 AND owner_id = ?2 ORDER BY id",
                     {{"id", ""}, {"owner_id", "?3"}}));
    auto override_list =
        add("SELECT id FROM patch.linear_path_overrides WHERE element_id = ?1 "
            "ORDER BY id");
    auto override_copy = add(copy_sql("linear_path_overrides", "id = ?1", {{"id", ""}}));
    if (!lines || !override_list || !override_copy)
      return first_error(lines, override_list, override_copy);
    line_copy_.emplace(std::move(*lines));
    override_list_.emplace(std::move(*override_list));
    override_copy_.emplace(std::move(*override_copy));
    auto indices = add(copy_sql("linear_path_override_indices", "path_override_id = ?1",
                                {{"path_override_id", "?2"}}));
    if (!indices) return std::unexpected(std::move(indices).error());
    index_copy_.emplace(std::move(*indices));
    return {};
  }

  static Result<void> first_error(const Result<Query>& a, const Result<Query>& b,
                                  const Result<Query>& c) {
    if (!a) return std::unexpected(a.error());
    if (!b) return std::unexpected(b.error());
    return std::unexpected(c.error());
  }

  // INSERT INTO main.t SELECT ... FROM patch.t WHERE `where`, with columns replaced by
  // expressions (an empty expression leaves the column out: the database makes it).
  std::string copy_sql(std::string_view table, std::string_view where,
                       const std::map<std::string, std::string>& replaced) {
    auto columns = column_names(db_, table);
    std::string names;
    std::string values;
    if (columns) {
      for (const std::string& c : *columns) {
        auto it = replaced.find(c);
        if (it != replaced.end() && it->second.empty()) continue;
        if (!names.empty()) {
          names += ", ";
          values += ", ";
        }
        names += quoted_identifier(c);
        values += it != replaced.end() ? it->second : quoted_identifier(c);
      }
    }
    return "INSERT INTO main." + quoted_identifier(table) + " (" + names + ") SELECT " + values +
           " FROM patch." + quoted_identifier(table) + " WHERE " + std::string(where);
  }

  // The fills and strokes of one owner with their hatch lines, under new keys; the copies
  // name `new_owner`.
  Result<void> copy_styles(std::string_view owner_type, const std::string& old_owner,
                           const std::string& new_owner) {
    static constexpr std::array<std::string_view, 2> kLineOwners = {"background", "stroke"};
    for (std::size_t s = 0; s < style_lists_.size(); ++s) {
      JEX_TRY_ASSIGN(
          const std::vector<std::int64_t> keys,
          first_column<std::int64_t>(style_lists_[s].text(1, owner_type).text(2, old_owner)));
      for (std::int64_t key : keys) {
        JEX_TRY(style_copies_[s].integer(1, key).text(2, new_owner).run());
        const std::int64_t made = sqlite3_last_insert_rowid(db_);
        JEX_TRY(line_copy_->text(1, kLineOwners[s]).integer(2, key).integer(3, made).run());
      }
    }
    return {};
  }

  Result<void> copy_path_overrides(const std::string& id) {
    JEX_TRY_ASSIGN(const std::vector<std::int64_t> keys,
                   first_column<std::int64_t>(override_list_->text(1, id)));
    for (std::int64_t key : keys) {
      JEX_TRY(override_copy_->integer(1, key).run());
      const std::int64_t made = sqlite3_last_insert_rowid(db_);
      JEX_TRY(index_copy_->integer(1, key).integer(2, made).run());
      JEX_TRY(copy_styles("path_override", std::to_string(key), std::to_string(made)));
    }
    return {};
  }

  sqlite3* db_;
  std::optional<Query> exists_, update_element_, insert_element_, viewer_copy_, line_copy_,
      override_list_, override_copy_, index_copy_;
  std::vector<Query> deletes_, copies_, style_lists_, style_copies_;
};

Result<std::vector<std::string>> patch_element_ids(sqlite3* db) {
  auto q = Query::prepare(db, "SELECT id FROM patch.elements ORDER BY z_index, rowid");
  if (!q) return std::unexpected(std::move(q).error());
  return first_column(*q);
}

// Elements of one z index are read in the order of their rows. The full merge writes the
// base's elements in their reading order, each replaced where it stood, and the patch's new
// ones after them, in the patch's order: as long as no element of the base changes its z
// index the row merge keeps that order, since it updates the base's rows in place and adds
// the new ones at the end. An element moved to another z index must stand among the rows
// there where the base's reading order puts it, so then every element row takes the number
// of its place in that order.
Result<bool> z_index_moves(sqlite3* db) {
  auto moved = single(db,
                      "SELECT EXISTS (SELECT 1 FROM patch.elements p JOIN main.elements m ON m.id "
                      "= p.id WHERE p.z_index IS NOT m.z_index)");
  if (!moved) return std::unexpected(std::move(moved).error());
  return *moved != 0;
}

// The base's reading order, taken before the merge writes a row.
constexpr std::string_view kBaseOrder =
    "CREATE TEMP TABLE base_order AS SELECT id, row_number() OVER (ORDER BY z_index, rowid) AS "
    "position FROM main.elements";

Result<void> put_in_full_merge_order(sqlite3* db) {
  JEX_TRY(exec(db,
               "CREATE TEMP TABLE wanted AS SELECT e.rowid AS old, row_number() OVER (ORDER BY "
               "o.position IS NULL, o.position, e.rowid) AS position FROM main.elements e LEFT "
               "JOIN temp.base_order o ON o.id = e.id"));
  auto differs = single(db,
                        "SELECT EXISTS (SELECT 1 FROM (SELECT row_number() OVER (ORDER BY "
                        "e.z_index, e.rowid) AS now_at, row_number() OVER (ORDER BY e.z_index, "
                        "w.position) AS wanted_at FROM main.elements e JOIN temp.wanted w ON "
                        "w.old = e.rowid) WHERE now_at <> wanted_at)");
  if (!differs) return std::unexpected(std::move(differs).error());
  if (*differs) {
    // Through numbers above every row's, so that no two rows ever share one; the full-text
    // index names elements by row number and is built again.
    JEX_TRY_ASSIGN(const std::int64_t shift,
                   single(db, "SELECT max(coalesce(max(rowid), 0), count(*)) FROM main.elements"));
    JEX_TRY(exec(db, "UPDATE main.elements SET rowid = " + std::to_string(shift) +
                         " + (SELECT position FROM temp.wanted WHERE old = elements.rowid)"));
    JEX_TRY(exec(db, "UPDATE main.elements SET rowid = rowid - " + std::to_string(shift)));
    JEX_TRY(exec(db, "INSERT INTO main.search_elements(search_elements) VALUES ('rebuild')"));
  }
  return exec(db, "DROP TABLE temp.wanted; DROP TABLE temp.base_order");
}

// `text` with every "{S}." naming `schema`.
std::string in_schema(const std::string& text, std::string_view schema) {
  std::string s = text;
  const std::string named = std::string(schema) + ".";
  for (std::size_t at = s.find("{S}."); at != std::string::npos;
       at = s.find("{S}.", at + named.size()))
    s.replace(at, 4, named);
  return s;
}

// One gzip member of `plain` with the codec's fixed header, at its level.
std::expected<Bytes, std::string> gzip_member(std::span<const unsigned char> plain,
                                              unsigned threads) {
  Bytes out;
  auto encoded = gzip::encode_member(plain, threads, [&](std::span<const unsigned char> piece) {
    const std::size_t at = out.size();
    out.resize(at + piece.size());
    if (!piece.empty()) std::memcpy(out.data() + at, piece.data(), piece.size());
    return stream::IoResult{};
  });
  if (!encoded) return std::unexpected(std::move(encoded).error());
  return out;
}

// The database image of `db`, checked (`check`) and compressed (`compress`) as asked: the
// check reads the connection while another thread compresses the image, which is already
// taken and does not change.
Result<Bytes> finished_image(sqlite3* db, bool check, bool compress) {
  sqlite3_int64 size = 0;
  std::unique_ptr<unsigned char, decltype(&sqlite3_free)> data(
      sqlite3_serialize(db, "main", &size, 0), &sqlite3_free);
  if (!data) return std::unexpected(failure(db, SQLITE_NOMEM));
  const std::span<const unsigned char> plain(data.get(), static_cast<std::size_t>(size));
  if (!compress) {
    if (check) JEX_TRY(check_document(db));
    return Bytes(plain.begin(), plain.end());
  }
  std::expected<Bytes, std::string> member = std::unexpected(std::string());
  // Large images are compressed in blocks on the threads the check leaves free.
  const unsigned usable = gzip::blocks::usable_threads();
  const unsigned threads = check && usable > 1 ? usable - 1 : usable;
  std::thread compressing([&] { member = gzip_member(plain, threads); });
  Result<void> checked = check ? check_document(db) : Result<void>{};
  compressing.join();
  if (!checked) return std::unexpected(std::move(checked).error());
  if (!member) return std::unexpected(JexError::io(std::move(member).error()));
  return std::move(*member);
}

// Where two images of one document can differ within one table, told from its pages: when
// every page but the leaves and their overflow pages is the same in both images, a leaf page
// that has the same number and bytes in both (its overflow pages too) holds the same rows in
// both, so only rows on the other leaves need comparing.
struct Narrowing {
  bool same = false;  // no leaf differs: the table's rows are equal
  // Rowid ranges holding every row of a differing leaf (a table with rowids), or nullopt:
  // compare every row (a table without rowids, or too many ranges to name).
  std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> ranges;
};

struct Leaf {
  std::int64_t page = 0;
  std::vector<std::int64_t> overflow;
};

// The pages of one b-tree: all of them, its leaves with their overflow pages by path, and
// the others (interior pages and the overflow pages of their cells) in path order.
struct Tree {
  std::vector<std::int64_t> pages;
  std::map<std::string, Leaf> leaves;
  std::vector<std::int64_t> inner;
};

// The b-trees of `schema` by name.
Result<std::map<std::string, Tree>> trees_of(sqlite3* db, const char* schema) {
  auto q = Query::prepare(db, std::string("SELECT name, path, pageno, pagetype FROM dbstat('") +
                                  schema + "') ORDER BY name, path");
  if (!q) return std::unexpected(std::move(q).error());
  std::map<std::string, Tree> trees;
  for (;;) {
    auto more = q->step();
    if (!more) return std::unexpected(std::move(more).error());
    if (!*more) break;
    const std::string type = q->column_text(3);
    const std::string path = q->column_text(1);
    const std::int64_t page = q->column_int(2);
    Tree& tree = trees[q->column_text(0)];
    tree.pages.push_back(page);
    if (type == "leaf") {
      tree.leaves[path].page = page;
    } else if (type == "overflow") {
      // "/0a3/01c+000002": the third overflow page of cell 0x1c of the page "/0a3/".
      const std::size_t plus = path.find('+');
      const std::size_t slash = path.rfind('/', plus);
      auto owner = tree.leaves.find(path.substr(0, slash + 1));
      if (owner != tree.leaves.end())
        owner->second.overflow.push_back(page);
      else
        tree.inner.push_back(page);
    } else {
      tree.inner.push_back(page);
    }
  }
  return trees;
}

// SQLite's variable-length integer at `at`; `at` moves past it.
std::int64_t read_varint(std::span<const std::uint8_t> page, std::size_t& at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 9 && at < page.size(); ++i) {
    const std::uint8_t b = page[at++];
    if (i == 8) return static_cast<std::int64_t>((v << 8) | b);
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return static_cast<std::int64_t>(v);
}

class PageImages {
 public:
  PageImages(const Bytes& a, const Bytes& b)
      : a_(a), b_(b), page_size_(page_size_of(a)), comparable_(page_size_ == page_size_of(b)) {}
  // Page numbers name the same places in both images only at one page size.
  bool comparable() const { return comparable_; }
  std::span<const std::uint8_t> page(const Bytes& image, std::int64_t n) const {
    const std::size_t at = static_cast<std::size_t>(n - 1) * page_size_;
    if (n < 1 || at + page_size_ > image.size()) return {};
    return {image.data() + at, page_size_};
  }
  bool same_page(std::int64_t n) const {
    auto x = page(a_, n);
    auto y = page(b_, n);
    return !x.empty() && !y.empty() && std::memcmp(x.data(), y.data(), page_size_) == 0;
  }
  // The smallest and largest rowid on a table leaf page (an empty range for none), or
  // nullopt for a page of another kind.
  std::optional<std::pair<std::int64_t, std::int64_t>> rowids(const Bytes& image,
                                                              std::int64_t n) const {
    auto p = page(image, n);
    const std::size_t header = n == 1 ? 100 : 0;
    if (p.empty() || p[header] != 0x0D) return std::nullopt;
    const std::size_t cells = (p[header + 3] << 8) | p[header + 4];
    std::pair<std::int64_t, std::int64_t> range{1, 0};
    for (std::size_t i = 0; i < cells; ++i) {
      const std::size_t pointer = header + 8 + 2 * i;
      if (pointer + 1 >= p.size()) return std::nullopt;
      std::size_t at = (p[pointer] << 8) | p[pointer + 1];
      if (at >= p.size()) return std::nullopt;
      (void)read_varint(p, at);
      const std::int64_t rowid = read_varint(p, at);
      if (i == 0) range = {rowid, rowid};
      range.first = std::min(range.first, rowid);
      range.second = std::max(range.second, rowid);
    }
    return range;
  }
  const Bytes& a() const { return a_; }
  const Bytes& b() const { return b_; }

 private:
  static std::size_t page_size_of(const Bytes& image) {
    const unsigned size = (image[16] << 8) | image[17];
    return size == 1 ? 65536 : size;
  }
  const Bytes& a_;
  const Bytes& b_;
  std::size_t page_size_;
  bool comparable_;
};

constexpr std::size_t kMostRanges = 64;

Narrowing narrowing(const PageImages& images, const Tree& a, const Tree& b) {
  Narrowing out;
  if (!images.comparable()) return out;
  out.same = a.pages == b.pages;
  for (std::size_t i = 0; out.same && i < a.pages.size(); ++i)
    out.same = images.same_page(a.pages[i]);
  if (out.same) return out;
  // In a table without rowids interior cells hold rows too: where a page other than a leaf
  // (or a leaf's overflow page) differs, every row is compared.
  bool inner_same = a.inner == b.inner;
  for (std::size_t i = 0; inner_same && i < a.inner.size(); ++i)
    inner_same = images.same_page(a.inner[i]);
  if (!inner_same) return out;
  // A leaf holds the same rows in both when its page and overflow pages are the same pages
  // with the same bytes in both.
  std::map<std::int64_t, const Leaf*> a_pages;
  std::map<std::int64_t, const Leaf*> b_pages;
  for (const auto& [path, leaf] : a.leaves) a_pages.emplace(leaf.page, &leaf);
  for (const auto& [path, leaf] : b.leaves) b_pages.emplace(leaf.page, &leaf);
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  bool all_ranges = true;
  auto visit = [&](const Tree& mine, const std::map<std::int64_t, const Leaf*>& theirs,
                   const Bytes& image) {
    for (const auto& [path, leaf] : mine.leaves) {
      (void)path;
      auto found = theirs.find(leaf.page);
      bool same = found != theirs.end() && found->second->overflow == leaf.overflow &&
                  images.same_page(leaf.page);
      for (std::size_t i = 0; same && i < leaf.overflow.size(); ++i)
        same = images.same_page(leaf.overflow[i]);
      if (same) continue;
      auto range = images.rowids(image, leaf.page);
      if (!range)
        all_ranges = false;
      else if (range->first <= range->second)
        ranges.push_back(*range);
    }
  };
  visit(a, b_pages, images.a());
  visit(b, a_pages, images.b());
  if (all_ranges && ranges.size() <= kMostRanges) out.ranges = std::move(ranges);
  return out;
}

// Whether `image` is a current document that reads whole, in a connection of its own.
Result<bool> check_loaded(const Bytes& image) {
  auto db = open_memory();
  if (!db) return std::unexpected(std::move(db).error());
  auto loaded = load(db->get(), "main", image, false);
  if (!loaded || !*loaded) return loaded;
  JEX_TRY(check_document(db->get()));
  return true;
}

}  // namespace

Result<bool> check_image(std::span<const std::uint8_t> data) {
  auto image = plain_image(data);
  if (!image) return false;
  return check_loaded(*image);
}

Result<std::optional<Bytes>> merge_element_rows(std::span<const std::uint8_t> base,
                                                std::span<const std::uint8_t> patch,
                                                const ElementRowMerge& how) {
  auto base_image = plain_image(base);
  auto patch_image = plain_image(patch);
  if (!base_image || !patch_image) return std::nullopt;
  auto db = open_memory();
  if (!db) return std::unexpected(std::move(db).error());
  sqlite3* c = db->get();
  auto loaded = load(c, "main", *base_image, true);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  if (!*loaded) return std::nullopt;
  base_image.reset();
  loaded = load(c, "patch", *patch_image, false);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  if (!*loaded) return std::nullopt;
  auto library_only = keep_library_objects(c);
  if (!library_only) return std::unexpected(std::move(library_only).error());
  if (!*library_only) return std::nullopt;
  const bool check_merged = how.check && !how.base_checked;
  if (how.check && how.base_checked) {
    auto patch_reads = check_loaded(*patch_image);
    if (!patch_reads) return std::unexpected(std::move(patch_reads).error());
    if (!*patch_reads) return std::nullopt;
  }
  patch_image.reset();

  std::vector<std::string> ids;
  if (how.element_ids) {
    ids = *how.element_ids;
  } else {
    auto other = patch_has_other_records(c);
    if (!other) return std::unexpected(std::move(other).error());
    if (*other) return std::nullopt;
    auto listed_ids = patch_element_ids(c);
    if (!listed_ids) return std::unexpected(std::move(listed_ids).error());
    ids = std::move(*listed_ids);
  }
  JEX_TRY(exec(c, "PRAGMA foreign_keys = OFF; BEGIN"));
  auto moved = z_index_moves(c);
  if (!moved) return std::unexpected(std::move(moved).error());
  if (*moved) JEX_TRY(exec(c, kBaseOrder));
  {
    auto copier = ElementCopier::prepare(c);
    if (!copier) return std::unexpected(std::move(copier).error());
    auto present = Query::prepare(c, "SELECT 1 FROM patch.elements WHERE id = ?1");
    if (!present) return std::unexpected(std::move(present).error());
    for (const std::string& id : ids) {
      if (how.element_ids) {
        auto found = present->text(1, id).step();
        present->reset();
        if (!found) return std::unexpected(std::move(found).error());
        if (!*found) continue;
      }
      if (auto r = (*copier)->replace(id); !r) return std::unexpected(std::move(r).error());
    }
  }
  if (*moved) JEX_TRY(put_in_full_merge_order(c));
  JEX_TRY(exec(c, "COMMIT; DETACH DATABASE patch"));
  // The merged document must read as the base did: damage anywhere in it fails the merge
  // with the reader's own text, as a merge that reads both documents whole would.
  auto image = finished_image(c, check_merged, how.gzip);
  if (!image) return std::unexpected(std::move(image).error());
  return std::optional<Bytes>(std::move(*image));
}

Result<std::optional<std::vector<std::string>>> changed_element_ids(
    std::span<const std::uint8_t> before, std::span<const std::uint8_t> after) {
  auto before_image = plain_image(before);
  auto after_image = plain_image(after);
  if (!before_image || !after_image) return std::nullopt;
  auto db = open_memory();
  if (!db) return std::unexpected(std::move(db).error());
  sqlite3* c = db->get();
  auto loaded = load(c, "main", *before_image, false);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  if (!*loaded) return std::nullopt;
  loaded = load(c, "other", *after_image, false);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  if (!*loaded) return std::nullopt;

  auto names = table_names(c, "main");
  if (!names) return std::unexpected(std::move(names).error());
  auto other_names = table_names(c, "other");
  if (!other_names) return std::unexpected(std::move(other_names).error());
  if (*names != *other_names) return std::nullopt;

  // Only rows on leaves that differ between the images are compared.
  auto trees_a = trees_of(c, "main");
  if (!trees_a) return std::unexpected(std::move(trees_a).error());
  auto trees_b = trees_of(c, "other");
  if (!trees_b) return std::unexpected(std::move(trees_b).error());
  const PageImages images(*before_image, *after_image);
  std::map<std::string, Narrowing> narrowed;
  auto narrowed_of = [&](const std::string& table) -> const Narrowing& {
    auto found = narrowed.find(table);
    if (found == narrowed.end())
      found =
          narrowed.emplace(table, narrowing(images, (*trees_a)[table], (*trees_b)[table])).first;
    return found->second;
  };

  // The rows `d` of `table` in one database (those `filter` keeps) that the other has not,
  // column for column; {S} names the database of `d`.
  std::map<std::string, std::vector<std::string>> columns;
  auto missing_rows = [&](const std::string& table, const std::string& filter, const char* from,
                          const char* to, const std::string& selected) -> Result<std::string> {
    auto found = columns.find(table);
    if (found == columns.end()) {
      auto listed_columns = column_names(c, table);
      if (!listed_columns) return std::unexpected(std::move(listed_columns).error());
      found = columns.emplace(table, std::move(*listed_columns)).first;
    }
    const Narrowing& where = narrowed_of(table);
    if (where.same) return std::string();
    std::string kept = filter.empty() ? std::string("1") : filter;
    if (where.ranges) {
      std::string any;
      for (const auto& [lo, hi] : *where.ranges) {
        if (!any.empty()) any += " OR ";
        any += "d.rowid BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi);
      }
      kept = "(" + kept + ") AND (" + (any.empty() ? std::string("0") : any) + ")";
    }
    std::string same;
    for (const std::string& column : found->second) {
      if (!same.empty()) same += " AND ";
      same += "o." + quoted_identifier(column) + " IS d." + quoted_identifier(column);
    }
    return in_schema("SELECT " + selected + " FROM {S}." + quoted_identifier(table) + " d WHERE " +
                         kept + " AND NOT EXISTS (SELECT 1 FROM " + to + "." +
                         quoted_identifier(table) + " o WHERE " + same + ")",
                     from);
  };
  struct Part {
    std::string table;
    std::string filter;   // over `d`
    std::string element;  // the element id of `d`, over {S} and `d`
  };
  std::vector<Part> others;
  for (const std::string& name : *names) {
    if (derived(name) || listed(kElementTables, name) || listed(kMixedTables, name)) continue;
    others.push_back({name, "", ""});
  }
  const std::string element_owned = "d." + std::string(kElementOwned);
  for (const char* table : {"backgrounds", "strokes"}) {
    others.push_back({table, "NOT (" + element_owned + ")", ""});
    others.push_back({"hatch_pattern_lines",
                      std::string("d.owner_type = '") +
                          (table[0] == 'b' ? "background" : "stroke") +
                          "' AND d.owner_id IN (SELECT id FROM {S}." + table + " WHERE NOT (" +
                          std::string(kElementOwned) + "))",
                      ""});
  }
  others.push_back({"model_viewer_state", "d.owner_type <> 'element'", ""});
  for (const Part& part : others) {
    for (auto [from, to] : {std::pair{"main", "other"}, std::pair{"other", "main"}}) {
      auto rows = missing_rows(part.table, part.filter, from, to, "1");
      if (!rows) return std::unexpected(std::move(rows).error());
      if (rows->empty()) continue;
      auto any = single(c, "SELECT EXISTS (" + *rows + ")");
      if (!any) return std::unexpected(std::move(any).error());
      if (*any) return std::nullopt;
    }
  }

  // Element ids of differing rows, looked up in the database each row comes from.
  JEX_TRY(exec(c, "CREATE TEMP TABLE changed (id TEXT PRIMARY KEY)"));
  std::vector<Part> keyed;
  keyed.push_back({"elements", "", "d.id"});
  for (std::string_view table : kElementTables)
    keyed.push_back({std::string(table), "", "d.element_id"});
  keyed.push_back({"linear_path_overrides", "", "d.element_id"});
  keyed.push_back({"model_viewer_state", "d.owner_type = 'element'", "d.owner_id"});
  keyed.push_back({"linear_path_override_indices", "",
                   "(SELECT p.element_id FROM {S}.linear_path_overrides p WHERE p.id = "
                   "d.path_override_id)"});
  const std::string style_owner =
      "CASE b.owner_type WHEN 'element' THEN b.owner_id ELSE (SELECT p.element_id FROM "
      "{S}.linear_path_overrides p WHERE CAST(p.id AS TEXT) = b.owner_id) END";
  for (const char* table : {"backgrounds", "strokes"}) {
    keyed.push_back({table, element_owned,
                     "(SELECT " + style_owner + " FROM {S}." + table + " b WHERE b.id = d.id)"});
    keyed.push_back(
        {"hatch_pattern_lines",
         std::string("d.owner_type = '") + (table[0] == 'b' ? "background" : "stroke") + "'",
         "(SELECT " + style_owner + " FROM {S}." + table + " b WHERE b.id = d.owner_id AND b." +
             std::string(kElementOwned) + ")"});
  }
  for (const Part& part : keyed) {
    for (auto [from, to] : {std::pair{"main", "other"}, std::pair{"other", "main"}}) {
      auto rows = missing_rows(part.table, part.filter, from, to, part.element + " AS element_id");
      if (!rows) return std::unexpected(std::move(rows).error());
      if (rows->empty()) continue;
      JEX_TRY(exec(c, "INSERT OR IGNORE INTO temp.changed SELECT element_id FROM (" + *rows +
                          ") WHERE element_id IS NOT NULL"));
    }
  }
  auto q = Query::prepare(c,
                          "SELECT e.id FROM other.elements e JOIN temp.changed USING (id) "
                          "ORDER BY e.z_index, e.rowid");
  if (!q) return std::unexpected(std::move(q).error());
  auto ids = first_column(*q);
  if (!ids) return std::unexpected(std::move(ids).error());
  return std::optional<std::vector<std::string>>(std::move(*ids));
}

}  // namespace jex::rows
