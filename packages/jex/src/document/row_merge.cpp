// Element patches applied row by row in an in-memory copy of the base (see jex/row_merge.h).
#include "jex/row_merge.h"

#include <sqlite3.h>

#include <array>
#include <map>
#include <memory>
#include <string_view>

#include "document/document_images.h"
#include "document/element_tables.h"
#include "jex/document.h"
#include "jex/document_changes.h"
#include "plotvane/platform/files.h"
#include "sqlite/exec.h"
#include "sqlite/file_header.h"
#include "storage/schema/read_guard.h"
#include "storage/sessions/finished_image.h"
#include "support/try.h"

namespace jex::rows {

namespace {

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

// Whether the patch holds rows that an element merge does not take.
Result<bool> patch_has_other_records(sqlite3* db) {
  auto names = table_names(db, "patch");
  JEX_TRY(names);
  for (const std::string& name : *names) {
    if (derived(name) || listed(element_tables(), name) || listed(mixed_tables(), name) ||
        listed(base_tables(), name))
      continue;
    auto rows = single(db, "SELECT EXISTS (SELECT 1 FROM patch." + quoted_identifier(name) + ")");
    JEX_TRY(rows);
    if (*rows) return true;
  }
  // Fills and strokes of the editor state stay the base's with the state itself.
  for (const char* table : {"backgrounds", "strokes"}) {
    auto rows = single(db, std::string("SELECT EXISTS (SELECT 1 FROM patch.") + table +
                               " WHERE owner_type NOT IN ('element', 'path_override', "
                               "'local_state'))");
    JEX_TRY(rows);
    if (*rows) return true;
  }
  auto viewers = single(
      db, "SELECT EXISTS (SELECT 1 FROM patch.model_viewer_state WHERE owner_type <> 'element')");
  JEX_TRY(viewers);
  return *viewers != 0;
}

// The statements of one merge, prepared once for all elements.
class ElementCopier {
 public:
  static Result<std::unique_ptr<ElementCopier>> prepare(sqlite3* db) {
    auto c = std::unique_ptr<ElementCopier>(new ElementCopier(db));
    JEX_TRY(c->prepare_all());
    return c;
  }

  // Replaces (or adds) the element `id` with the patch's rows.
  Result<void> replace(const std::string& id) {
    exists_->bind_text(1, id);
    auto found = step(*exists_);
    exists_->reset();
    JEX_TRY(found);
    if (*found) {
      for (auto& q : deletes_) JEX_TRY(run(q.bind_text(1, id)));
      JEX_TRY(run(update_element_->bind_text(1, id)));
    } else {
      JEX_TRY(run(insert_element_->bind_text(1, id)));
    }
    JEX_TRY(copy_styles("element", id, id));
    for (auto& q : copies_) JEX_TRY(run(q.bind_text(1, id)));
    JEX_TRY(copy_path_overrides(id));
    return run(viewer_copy_->bind_text(1, id));
  }

 private:
  explicit ElementCopier(sqlite3* db) : db_(db) {}

  Result<Statement> add(const std::string& sql) { return prepared(db_, sql); }

  Result<void> prepare_all() {
    auto element_columns = column_names(db_, "elements");
    JEX_TRY(element_columns);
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
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one statement over two lines
        "DELETE FROM main.linear_path_override_indices WHERE path_override_id IN (SELECT id FROM "
        "main.linear_path_overrides WHERE element_id = ?1)",
        "DELETE FROM main.linear_path_overrides WHERE element_id = ?1",
        "DELETE FROM main.model_viewer_state WHERE owner_type = 'element' AND owner_id = ?1",
    };
    for (std::string_view table : element_tables())
      deletes.push_back("DELETE FROM main." + quoted_identifier(table) + " WHERE element_id = ?1");
    for (const std::string& sql : deletes) {
      auto q = add(sql);
      JEX_TRY(q);
      deletes_.push_back(std::move(*q));
    }
    for (std::string_view table : element_tables()) {
      auto q = add(copy_sql(table, "element_id = ?1", {}));
      JEX_TRY(q);
      copies_.push_back(std::move(*q));
    }
    auto viewer =
        add(copy_sql("model_viewer_state", "owner_type = 'element' AND owner_id = ?1", {}));
    JEX_TRY(viewer);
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
    JEX_TRY(indices);
    index_copy_.emplace(std::move(*indices));
    return {};
  }

  static Result<void> first_error(const Result<Statement>& a, const Result<Statement>& b,
                                  const Result<Statement>& c) {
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
          integer_column(style_lists_[s].bind_text(1, owner_type).bind_text(2, old_owner)));
      for (std::int64_t key : keys) {
        JEX_TRY(run(style_copies_[s].bind_int(1, key).bind_text(2, new_owner)));
        const std::int64_t made = sqlite3_last_insert_rowid(db_);
        JEX_TRY(run(line_copy_->bind_text(1, kLineOwners[s]).bind_int(2, key).bind_int(3, made)));
      }
    }
    return {};
  }

  Result<void> copy_path_overrides(const std::string& id) {
    JEX_TRY_ASSIGN(const std::vector<std::int64_t> keys,
                   integer_column(override_list_->bind_text(1, id)));
    for (std::int64_t key : keys) {
      JEX_TRY(run(override_copy_->bind_int(1, key)));
      const std::int64_t made = sqlite3_last_insert_rowid(db_);
      JEX_TRY(run(index_copy_->bind_int(1, key).bind_int(2, made)));
      JEX_TRY(copy_styles("path_override", std::to_string(key), std::to_string(made)));
    }
    return {};
  }

  sqlite3* db_;
  std::optional<Statement> exists_, update_element_, insert_element_, viewer_copy_, line_copy_,
      override_list_, override_copy_, index_copy_;
  std::vector<Statement> deletes_, copies_, style_lists_, style_copies_;
};

Result<std::vector<std::string>> patch_element_ids(sqlite3* db) {
  JEX_TRY_ASSIGN(Statement q,
                 prepared(db, "SELECT id FROM patch.elements ORDER BY z_index, rowid"));
  return text_column(q);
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
  JEX_TRY(moved);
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
  JEX_TRY(differs);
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

}  // namespace

Result<bool> check_image(std::span<const std::uint8_t> data) {
  auto image = plain_image(data);
  if (!image) return false;
  return check_loaded(*image);
}

namespace {

// The checks `how` asks for that fall to the caller once the rows are merged.
bool reads_merged_whole(const ElementRowMerge& how) {
  return how.check && !how.base_checked && !how.check_changed;
}

// Merges the patch's element rows into the base loaded as main of `c` (the patch is attached
// here) and checks what `how` asks for, all but the whole read of the merged document
// (reads_merged_whole), which is the caller's; false when the inputs are not for this merge.
Result<bool> merge_loaded(sqlite3* c, std::optional<Bytes> patch_image,
                          const ElementRowMerge& how) {
  auto loaded = load(c, "patch", *patch_image, false);
  JEX_TRY(loaded);
  if (!*loaded) return false;
  auto library_only = keep_library_objects(c);
  JEX_TRY(library_only);
  if (!*library_only) return false;
  const bool check_changed = how.check && how.check_changed;
  if (how.check && how.base_checked && !check_changed) {
    auto patch_reads = check_loaded(*patch_image);
    JEX_TRY(patch_reads);
    if (!*patch_reads) return false;
  }
  patch_image.reset();

  std::vector<std::string> ids;
  if (how.element_ids) {
    ids = *how.element_ids;
  } else {
    auto other = patch_has_other_records(c);
    JEX_TRY(other);
    if (*other) return false;
    auto listed_ids = patch_element_ids(c);
    JEX_TRY(listed_ids);
    ids = std::move(*listed_ids);
  }
  // The record of what the merge writes, for the check of the changed document.
  std::optional<DocumentChanges> record;
  if (check_changed) {
    auto prepared = DocumentChanges::prepare(c);
    JEX_TRY(prepared);
    record.emplace(std::move(*prepared));
    JEX_TRY(record->start());
  }
  JEX_TRY(exec(c, "PRAGMA foreign_keys = OFF; BEGIN"));
  auto moved = z_index_moves(c);
  JEX_TRY(moved);
  if (*moved) JEX_TRY(exec(c, kBaseOrder));
  {
    auto copier = ElementCopier::prepare(c);
    JEX_TRY(copier);
    auto present = prepared(c, "SELECT 1 FROM patch.elements WHERE id = ?1");
    JEX_TRY(present);
    for (const std::string& id : ids) {
      if (how.element_ids) {
        auto found = step(present->bind_text(1, id));
        present->reset();
        JEX_TRY(found);
        if (!*found) continue;
      }
      JEX_TRY((*copier)->replace(id));
    }
  }
  if (*moved) JEX_TRY(put_in_full_merge_order(c));
  JEX_TRY(exec(c, "COMMIT; DETACH DATABASE patch"));
  if (record) {
    JEX_TRY(record->stop());
    JEX_TRY(check_changed_document(c, *record));
  }
  return true;
}

JexError read_failure(int err) {
  return JexError::io(stream::os_error_text(err), err);
}

// Whether the working file at `path` begins as a current document image in rollback-journal
// form. Read before any statement of the working copy's connection, which then holds no lock
// that closing this descriptor could drop.
Result<bool> working_file_in_current_form(const std::filesystem::path& path) {
  auto fd = plotvane::platform::open_for_reading(path);
  if (!fd) return std::unexpected(read_failure(fd.error().code()));
  std::array<unsigned char, sqlite_header::kSize> header{};
  auto got = plotvane::platform::read_exact_at(
      fd->get(), {reinterpret_cast<char*>(header.data()), header.size()}, 0);
  if (!got) return std::unexpected(read_failure(got.error().code()));
  return current_form(std::span<const unsigned char>(header.data(), *got));
}

}  // namespace

Result<std::optional<Bytes>> merge_element_rows(std::span<const std::uint8_t> base,
                                                std::span<const std::uint8_t> patch,
                                                const ElementRowMerge& how) {
  // The base is decoded straight into the memory its connection takes over: one copy of it.
  auto base_image = sqlite_image(base);
  auto patch_image = plain_image(patch);
  if (!base_image || !patch_image) return std::nullopt;
  auto db = open_memory();
  JEX_TRY(db);
  sqlite3* c = db->get();
  auto loaded = load(c, "main", std::move(*base_image), true);
  JEX_TRY(loaded);
  if (!*loaded) return std::nullopt;
  auto merged = merge_loaded(c, std::move(patch_image), how);
  JEX_TRY(merged);
  if (!*merged) return std::nullopt;
  // The merged document must read as the base did: damage anywhere in it fails the merge
  // with the reader's own text, as a merge that reads both documents whole would.
  auto image = finished_image(c, reads_merged_whole(how) ? ImageCheck::Read : ImageCheck::None,
                              how.gzip ? ImageForm::Gzip : ImageForm::Plain);
  JEX_TRY(image);
  return std::optional<Bytes>(std::move(*image));
}

Result<bool> merge_element_rows_into_file(const std::filesystem::path& base,
                                          std::span<const std::uint8_t> patch,
                                          const std::filesystem::path& output,
                                          const ElementRowMerge& how) {
  auto patch_image = plain_image(patch);
  if (!patch_image) return false;
  // The base's bytes as the in-memory merge takes them, in a private working file: a gzip
  // file only as one whole member, anything else as it is.
  WorkingCopyOptions door;
  door.purpose = WorkingCopyOptions::Purpose::Copy;
  auto working = open_working_copy(base, door);
  if (!working) {
    if (working.error().is(OpenStep::NotDocument)) return false;
    return std::unexpected(std::move(working).error());
  }
  auto current = working_file_in_current_form(working->database_path());
  JEX_TRY(current);
  if (!*current) return false;
  sqlite3* c = working->connection();
  auto version = at_current_version(c, "main");
  JEX_TRY(version);
  if (!*version) return false;
  // The working file is thrown away on any failure: nothing to keep safe on disk.
  JEX_TRY(exec(c, "PRAGMA main.synchronous = OFF"));
  auto merged = merge_loaded(c, std::move(patch_image), how);
  JEX_TRY(merged);
  if (!*merged) return false;
  if (reads_merged_whole(how)) JEX_TRY(check_document(c));
  working->close();
  JEX_TRY(write_back_working_file(working->database_path(), output));
  return true;
}

}  // namespace jex::rows
