/*
 * Runs the read queries on a local drawing's SQLite database and turns their rows into records.
 * Rows are mostly read through a ColumnReader, whose ok() is tested after the reads, so a refused
 * value does not pass as a good record. Two policies share that path: the strict helpers return
 * every failure, while first_row reads a failure other than damage as an absent row, so a drawing
 * without an optional table can still be summarised. Listings hand rows to a visitor one at a
 * time, and the collecting variants are built on them. Extraction of an external file streams,
 * syncs and then commits, in that order.
 */
#include "local/local_queries.h"

#include <fmt/format.h>

#include <charconv>
#include <system_error>

#include "errors/from_library.h"
#include "jex/byte_stream.h"
#include "jex/document.h"
#include "local/column_reader.h"
#include "local/local_messages.h"
#include "plotvane/platform/atomic_file.h"
#include "plotvane/platform/utf8.h"

namespace plotvane::cli {

namespace msg = local_messages;

namespace {

// The column order is a contract: element_from_row reads these by index 0 to 12, and so do the
// visitors of for_each_local_element_row. Add a column at the end, or renumber both. The LEFT JOIN
// keeps elements that have no model row; their model_type and code are NULL.
constexpr std::string_view kElementColumns =
    "SELECT e.id, e.element_type, e.label, e.x, e.y, e.width, e.height, e.layer_id, "
    "e.frame_id, e.is_visible, e.locked, m.model_type, m.code FROM elements e LEFT JOIN "
    "element_model m ON e.id = m.element_id";

// A database that is not one (or is damaged) must not pass as an empty drawing.
bool is_damage(const CliError& e) {
  // An error without SQLite detail, or with detail of another form, is not damage, so first_row
  // turns it into an absent row.
  const SqliteDetail* failure = e.sqlite_detail();
  if (failure == nullptr || failure->form != SqliteDetail::Form::Failure) return false;
  // SQLite's extended codes keep the primary code in their low byte: SQLITE_CORRUPT_VTAB is 267,
  // and 267 & 255 is 11, SQLITE_CORRUPT. Comparing primary codes covers such variants too.
  return failure->primary_code() == SQLITE_NOTADB || failure->primary_code() == SQLITE_CORRUPT;
}

// Runs `sql` for its first row and hands it to `read`: true once the row is read, false
// when there is none; SQLite's failure, or a value the reader refuses, is the error.
template <typename Read>
CliResult<bool> read_first_row(LocalDrawingStore& store, std::string_view sql, Read&& read) {
  auto stmt = store.statements().get(sql);
  if (!stmt) return fail(from_library::sqlite(stmt.error()));
  auto row = stmt->step();
  if (!row) return fail(from_library::sqlite(row.error()));
  // An empty result is a normal answer here; callers decide whether it is an error (only_value) or
  // a default (first_row).
  if (!*row) return false;
  ColumnReader reader(stmt->get());
  // The callback runs before ok() is tested, so it may already have stored something when a value
  // is refused. A callback that must keep its defaults in that case tests r.ok() itself before
  // assigning.
  read(reader);
  if (!reader.ok()) return fail(reader.error());
  return true;
}

// The same for the summary's optional parts: only damage is an error, any other failure
// reads as no row.
template <typename Read>
CliResult<bool> first_row(LocalDrawingStore& store, std::string_view sql, Read&& read) {
  // A row, a plain "no row" and damage pass through unchanged. Other failures, such as a missing
  // table or a refused value, become false, so false does not prove that the callback never ran.
  auto row = read_first_row(store, sql, std::forward<Read>(read));
  if (row || is_damage(row.error())) return row;
  return false;
}

// Column 0 of the first row as `read` takes it; no row is an error.
template <typename T, typename Read>
CliResult<T> only_value(LocalDrawingStore& store, std::string_view sql, Read&& read) {
  // Needs a default-constructible T; the default never reaches the caller, because a missing row
  // is turned into an error below.
  T value{};
  auto row = read_first_row(store, sql, [&](ColumnReader& r) { value = read(r); });
  if (!row) return fail(std::move(row).error());
  if (!*row) return fail(CliError::sqlite_other("Query returned no rows"));
  return value;
}

// `read` is cleared when the count is 0 for want of a row (a failure that is not damage).
CliResult<std::uint64_t> summary_count(LocalDrawingStore& store, std::string_view sql, bool& read) {
  // COUNT(*) without GROUP BY gives one row even for an empty table, so a missing row here means
  // that the query failed, for example on an absent table.
  std::uint64_t value = 0;
  auto row = first_row(store, sql, [&](ColumnReader& r) { value = r.count(0); });
  if (!row) return fail(std::move(row).error());
  if (!*row) read = false;
  // The callback may have set the value before the reader refused it, so the value is used only
  // when the row was accepted.
  return *row ? value : 0;
}

// The members stand in the order in which the note stores them; writing and parsing the note both
// depend on it.
struct SummaryCounts {
  std::uint64_t elements = 0, layers = 0, issues = 0;
};

// The counts depend on the drawing's bytes alone, and the element count grows with the
// drawing: a read keeps them as a note of the drawing (with its cached copy, or for a plain
// drawing in the cache folder; the summary's read transaction is open), so that the next
// read of the unchanged drawing costs the same at every size. Only counts that each read a
// row are kept (a failure may be passing).
constexpr std::string_view kCountsNote = "drawing-counts-1";

// Accepts exactly three unsigned decimals with one space between them: "12 3 0" gives 12 elements,
// 3 layers and 0 issues. "12 3" ends before the third number and "12 3 0 " leaves a space over, so
// both give nullopt, which makes summary_counts count again.
std::optional<SummaryCounts> parse_counts_note(std::string_view note) {
  SummaryCounts c;
  std::uint64_t* fields[] = {&c.elements, &c.layers, &c.issues};
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (note.empty() || note.front() != ' ') return std::nullopt;
      note.remove_prefix(1);
    }
    const char* end = note.data() + note.size();
    auto [next, ec] = std::from_chars(note.data(), end, *fields[i]);
    // from_chars skips no leading space and takes no sign for an unsigned type, and it reports a
    // number above 18446744073709551615 through ec. Each of these refuses the whole note.
    if (ec != std::errc() || next == note.data()) return std::nullopt;
    note.remove_prefix(static_cast<std::size_t>(next - note.data()));
  }
  if (!note.empty()) return std::nullopt;
  return c;
}

// Tries the stored note first; a note that is absent or does not parse falls through to the three
// counting queries, whose result may then replace it.
CliResult<SummaryCounts> summary_counts(LocalDrawingStore& store) {
  if (auto note = store.cached_note(kCountsNote)) {
    if (auto counts = parse_counts_note(*note)) return *counts;
  }
  // One flag serves all three counts: any count without a row clears it and nothing sets it again.
  // A drawing without jex_issues reports 0 issues, but that 0 is not written into the note.
  bool read = true;
  auto elements = summary_count(store, "SELECT COUNT(*) FROM elements WHERE is_deleted = 0", read);
  if (!elements) return fail(std::move(elements).error());
  auto layers = summary_count(store, "SELECT COUNT(*) FROM layers", read);
  if (!layers) return fail(std::move(layers).error());
  auto issues =
      summary_count(store, "SELECT COUNT(*) FROM jex_issues WHERE deleted_at IS NULL", read);
  if (!issues) return fail(std::move(issues).error());
  const SummaryCounts counts{*elements, *layers, *issues};
  if (read)
    store.keep_cached_note(kCountsNote,
                           fmt::format("{} {} {}", counts.elements, counts.layers, counts.issues));
  return counts;
}

// Reads one row of kElementColumns by position. The record may be used only after the caller has
// found reader.ok() true, since refused values are not reported here.
ElementSummary element_from_row(ColumnReader& r) {
  ElementSummary e;
  e.id = r.text(0);
  e.element_type = r.text(1);
  e.label = r.optional_text(2);
  e.x = r.number(3);
  e.y = r.number(4);
  e.width = r.number(5);
  e.height = r.number(6);
  e.layer_id = r.optional_text(7);
  e.frame_id = r.optional_text(8);
  auto visible = r.optional_flag(9);
  // NULL flags take opposite defaults: an element without a visibility value is visible, and one
  // without a lock value is unlocked. For a value that is present, 0 is false and anything else
  // true.
  e.is_visible = !visible || *visible != 0;
  auto locked = r.optional_flag(10);
  e.locked = locked && *locked != 0;
  e.model_type = r.optional_text(11);
  e.code = r.optional_text(12);
  return e;
}

// Steps every row of `stmt`, mapping each with `map` and handing the value to `visit`;
// the first failure is returned, else the number of rows.
template <typename T, typename Map>
CliResult<std::uint64_t> each_row(jex::Statement& stmt, Map&& map, const RecordVisitor<T>& visit) {
  // Counts the rows already handed to the visitor. On a later failure the count is lost but the
  // visits are not undone, so a visitor must cope with a listing that stops midway.
  std::uint64_t rows = 0;
  while (true) {
    auto row = stmt.step();
    if (!row) return fail(from_library::sqlite(row.error()));
    if (!*row) break;
    ColumnReader reader(stmt.get());
    T value = map(reader);
    // Tested before the visit, so the visitor never gets a record with a refused value in it.
    if (!reader.ok()) return fail(reader.error());
    visit(std::move(value));
    ++rows;
  }
  return rows;
}

// Steps every row of `stmt`, mapping each with `map`; the first failure is returned.
template <typename T, typename Map>
CliResult<std::vector<T>> all_rows(jex::Statement& stmt, Map&& map) {
  std::vector<T> out;
  // The visitor appends to a local vector, so when a later row fails the rows gathered so far are
  // dropped and the caller gets only the error.
  auto rows = each_row<T>(stmt, std::forward<Map>(map),
                          RecordVisitor<T>([&](T&& value) { out.push_back(std::move(value)); }));
  if (!rows) return fail(std::move(rows).error());
  return out;
}

// For SQL without parameters. A query that binds values fetches its statement itself and passes it
// to all_rows, as list_model_element_files does.
template <typename T, typename Map>
CliResult<std::vector<T>> list_query(LocalDrawingStore& store, std::string_view sql, Map&& map) {
  auto stmt = store.statements().get(sql);
  if (!stmt) return fail(from_library::sqlite(stmt.error()));
  return all_rows<T>(*stmt, std::forward<Map>(map));
}

}  // namespace

namespace {

// One read transaction around several queries: the file is locked and its change counter
// checked once instead of once per statement, and every count comes from the same state of
// the drawing. Ending it is the drop's: a read transaction has nothing to commit.
class ReadTransaction {
 public:
  // SQLite refuses a BEGIN inside an open transaction, so BEGIN is issued only in autocommit mode.
  // If a transaction is already open, the queries run inside it and its owner ends it; if BEGIN
  // fails, they run without a common transaction. In both cases db_ is null.
  explicit ReadTransaction(sqlite3* db)
      : db_(sqlite3_get_autocommit(db) != 0 &&
                    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK
                ? db
                : nullptr) {}
  // A copy would try to end the same transaction a second time.
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  ~ReadTransaction() {
    // SQLite can roll a transaction back by itself after some errors, which restores autocommit; a
    // ROLLBACK would then have nothing to end.
    if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0)
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  // Null when this object opened no transaction and so has none to end.
  sqlite3* db_;
};

}  // namespace

// Takes the strict path: a missing table or an empty result is an error here, unlike in the
// summary's queries.
CliResult<std::string> query_local_text(LocalDrawingStore& store, std::string_view sql) {
  return only_value<std::string>(store, sql, [](ColumnReader& r) { return r.text(0); });
}

CliResult<std::int64_t> query_local_integer(LocalDrawingStore& store, std::string_view sql) {
  return only_value<std::int64_t>(store, sql, [](ColumnReader& r) { return r.integer(0); });
}

CliResult<DrawingSummary> read_local_drawing_summary(LocalDrawingStore& store) {
  // Declared before the first query so that it covers all of them; its destructor also ends the
  // transaction on the early returns.
  const ReadTransaction snapshot(store.db());
  DrawingSummary s;
  std::string id = "local-document", version = "unknown", source = "plotvane";
  auto doc = first_row(store, "SELECT id, version, source FROM jex_document LIMIT 1",
                       [&](ColumnReader& r) {
                         // All three texts are read before any is stored: first_row reports a
                         // refused value as no row, and the defaults must then stand together
                         // instead of mixing with values from the row.
                         std::string i = r.text(0), v = r.text(1), src = r.text(2);
                         if (r.ok()) id = i, version = v, source = src;
                       });
  if (!doc) return fail(std::move(doc).error());
  s.id = id;
  s.version = version;
  s.source = source;

  std::string color;
  auto bg = first_row(store, "SELECT view_background_color FROM jex_global_state WHERE id = 1",
                      [&](ColumnReader& r) { color = r.text(0); });
  if (!bg) return fail(std::move(bg).error());
  // The flag decides, not the text: without an accepted row the colour stays unset.
  if (*bg) s.background_color = color;

  auto counts = summary_counts(store);
  if (!counts) return fail(std::move(counts).error());
  s.elements_count = counts->elements;
  s.layers_count = counts->layers;
  s.issues_count = counts->issues;

  std::string title;
  auto charter = first_row(store, "SELECT title FROM jex_charter LIMIT 1",
                           [&](ColumnReader& r) { title = r.text(0); });
  if (!charter) return fail(std::move(charter).error());
  // Needs s.id, set above. A title of only blanks counts as none: with the title "  " and the id
  // "local-document", the name is "local-document".
  s.name = (*charter && !platform::utf8::is_blank(title)) ? title : s.id;
  return s;
}

// The charter row is read leniently through first_row, whereas the three lists go through
// list_query, where any failure, even a missing table, fails the whole call.
CliResult<CharterSummary> read_local_charter(LocalDrawingStore& store) {
  CharterSummary c;
  auto row =
      first_row(store, "SELECT title, description, objective, phase FROM jex_charter WHERE id = 1",
                [&](ColumnReader& r) {
                  // The four texts are read first and stored only if all were accepted, so one
                  // refused column leaves all four absent.
                  auto t = r.optional_text(0), d = r.optional_text(1);
                  auto o = r.optional_text(2), p = r.optional_text(3);
                  if (!r.ok()) return;
                  c.title = t, c.description = d, c.objective = o, c.phase = p;
                });
  if (!row) return fail(std::move(row).error());

  auto requirements = list_query<CharterRequirementSummary>(
      store, "SELECT id, statement, must FROM jex_charter_requirements ORDER BY sort_order ASC",
      [](ColumnReader& r) {
        CharterRequirementSummary q{r.text(0), r.text(1), true};
        // The true given above is a placeholder that this line overwrites. NULL counts as 1, so a
        // requirement is mandatory unless its column holds 0.
        q.must = r.optional_flag(2).value_or(1) != 0;
        return q;
      });
  if (!requirements) return fail(std::move(requirements).error());
  auto constraints = list_query<CharterConstraintSummary>(
      store, "SELECT id, statement, hard FROM jex_charter_constraints ORDER BY sort_order ASC",
      [](ColumnReader& r) {
        CharterConstraintSummary q{r.text(0), r.text(1), true};
        // The same rule as for requirements: NULL means hard, and only 0 means not hard.
        q.hard = r.optional_flag(2).value_or(1) != 0;
        return q;
      });
  if (!constraints) return fail(std::move(constraints).error());
  auto decisions = list_query<CharterDecisionSummary>(
      store,
      "SELECT id, decision, rationale, accepted FROM jex_charter_decisions ORDER BY sort_order ASC",
      [](ColumnReader& r) {
        CharterDecisionSummary q{r.text(0), r.text(1), r.text(2), true};
        // NULL means accepted, and only 0 means not accepted.
        q.accepted = r.optional_flag(3).value_or(1) != 0;
        return q;
      });
  if (!decisions) return fail(std::move(decisions).error());
  c.requirements = std::move(*requirements);
  c.constraints = std::move(*constraints);
  c.decisions = std::move(*decisions);
  return c;
}

CliResult<ElementSummary> get_local_element(LocalDrawingStore& store, const std::string& id) {
  // Built once, on the first call. It leaves out the is_deleted condition that element_listing
  // adds, which is why deleted elements are found.
  static const std::string sql = std::string(kElementColumns) + " WHERE e.id = ? LIMIT 1";
  auto stmt = store.statements().get(sql);
  if (!stmt) return fail(msg::element_not_found(id));
  stmt->bind_text(1, id);
  auto row = stmt->step();
  if (!row || !*row) return fail(msg::element_not_found(id));
  ColumnReader reader(stmt->get());
  ElementSummary element = element_from_row(reader);
  if (!reader.ok()) return fail(msg::element_not_found(id));
  return element;
}

namespace {

// The live elements' statement with the filters bound; see for_each_local_element. Texts
// are bound in place, so `pattern` holds the search's until the reading ends.
CliResult<jex::Statement> element_listing(LocalDrawingStore& store,
                                          const std::optional<std::string>& element_type,
                                          const std::optional<std::string>& layer_id,
                                          const std::optional<std::string>& search,
                                          std::string& pattern) {
  // Only fixed fragments are joined, never a filter's value; three optional conditions give at
  // most eight different texts.
  std::string sql = std::string(kElementColumns) + " WHERE e.is_deleted = 0";
  if (element_type) sql += " AND e.element_type = ?";
  if (layer_id) sql += " AND e.layer_id = ?";
  if (search) sql += " AND (e.label LIKE ? OR e.description LIKE ?)";
  sql += " ORDER BY e.z_index ASC";

  auto stmt = store.statements().get(sql);
  if (!stmt) return fail(from_library::sqlite(stmt.error()));
  // SQLite numbers parameters from 1 in the order of the question marks, so the binds must follow
  // the order in which the conditions were appended. With only a layer and a search, the layer is
  // 1 and the pattern 2 and 3.
  int index = 1;
  if (element_type) stmt->bind_text(index++, *element_type);
  if (layer_id) stmt->bind_text(index++, *layer_id);
  if (search) {
    // The search "wall" becomes "%wall%". An empty search gives "%%", which matches any text but
    // not NULL, so an element whose label and description are both NULL is still left out.
    pattern = "%" + *search + "%";
    stmt->bind_text(index++, pattern);
    stmt->bind_text(index++, pattern);
  }
  return std::move(*stmt);
}

}  // namespace

CliResult<std::uint64_t> for_each_local_element(LocalDrawingStore& store,
                                                const std::optional<std::string>& element_type,
                                                const std::optional<std::string>& layer_id,
                                                const std::optional<std::string>& search,
                                                const RecordVisitor<ElementSummary>& visit) {
  // Declared before the statement so that it is destroyed after it: the statement refers to this
  // string while it is stepped.
  std::string pattern;
  auto stmt = element_listing(store, element_type, layer_id, search, pattern);
  if (!stmt) return fail(std::move(stmt).error());
  return each_row<ElementSummary>(*stmt, element_from_row, visit);
}

CliResult<std::uint64_t> for_each_local_element_row(LocalDrawingStore& store,
                                                    const std::optional<std::string>& element_type,
                                                    const std::optional<std::string>& layer_id,
                                                    const std::optional<std::string>& search,
                                                    const StatementRowVisitor& visit) {
  // Must outlive the statement, as in for_each_local_element.
  std::string pattern;
  auto stmt = element_listing(store, element_type, layer_id, search, pattern);
  if (!stmt) return fail(std::move(stmt).error());
  std::uint64_t rows = 0;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(from_library::sqlite(row.error()));
    if (!*row) break;
    // The visitor gets the live statement, so the row's column pointers hold only until the next
    // step; it must copy what it keeps and must not step the statement itself. A row it refuses is
    // not counted.
    if (auto taken = visit(stmt->get()); !taken) return fail(std::move(taken).error());
    ++rows;
  }
  return rows;
}

CliResult<std::vector<ElementSummary>> list_local_elements(
    LocalDrawingStore& store, const std::optional<std::string>& element_type,
    const std::optional<std::string>& layer_id, const std::optional<std::string>& search) {
  std::vector<ElementSummary> out;
  auto rows = for_each_local_element(store, element_type, layer_id, search,
                                     [&](ElementSummary&& e) { out.push_back(std::move(e)); });
  if (!rows) return fail(std::move(rows).error());
  return out;
}

// An element id that matches no rows gives an empty list, not an error.
CliResult<std::vector<std::string>> list_model_element_files(LocalDrawingStore& store,
                                                             const std::string& element_id) {
  auto stmt = store.statements().get(
      "SELECT file_id FROM model_element_files WHERE element_id = ? ORDER BY sort_order");
  if (!stmt) return fail(from_library::sqlite(stmt.error()));
  stmt->bind_text(1, element_id);
  return all_rows<std::string>(*stmt, [](ColumnReader& r) { return r.text(0); });
}

CliResult<bool> local_element_has_thumbnail(LocalDrawingStore& store,
                                            const std::string& element_id) {
  auto stmt = store.statements().get(
      "SELECT length(thumbnail) > 0 FROM element_model WHERE element_id = ?");
  if (!stmt) return fail(from_library::sqlite(stmt.error()));
  stmt->bind_text(1, element_id);
  auto row = stmt->step();
  if (!row) return fail(from_library::sqlite(row.error()));
  if (!*row) return fail(CliError::sqlite_other("Query returned no rows"));
  ColumnReader reader(stmt->get());
  // The comparison has three outcomes: a NULL thumbnail makes it NULL, read as false below; an
  // empty one gives 0; one of 1200 bytes gives 1 and so true.
  auto truth = reader.optional_truth(0);
  if (!reader.ok()) return fail(reader.error());
  return truth.value_or(false);
}

// The LEFT JOIN keeps files whose active revision is unset or has no row. There is no ORDER BY, so
// callers must not rely on the order of the files.
CliResult<std::uint64_t> for_each_local_external_file(
    LocalDrawingStore& store, const RecordVisitor<ExternalFileSummary>& visit) {
  auto stmt = store.statements().get(
      "SELECT f.id, f.active_revision_id, r.source_name, r.mime_type, r.size_bytes, r.checksum "
      "FROM external_files f LEFT JOIN external_file_revisions r ON f.active_revision_id = r.id");
  if (!stmt) return fail(from_library::sqlite(stmt.error()));
  return each_row<ExternalFileSummary>(
      *stmt,
      [](ColumnReader& r) {
        ExternalFileSummary f;
        f.id = r.text(0);
        // Comes from the file's own row, so it can be present while the four revision fields below
        // are absent.
        f.revision_id = r.optional_text(1);
        f.source_name = r.optional_text(2);
        f.mime_type = r.optional_text(3);
        f.size_bytes = r.optional_size(4);
        f.checksum = r.optional_text(5);
        return f;
      },
      visit);
}

CliResult<std::vector<ExternalFileSummary>> list_local_external_files(LocalDrawingStore& store) {
  std::vector<ExternalFileSummary> out;
  auto rows = for_each_local_external_file(
      store, [&](ExternalFileSummary&& f) { out.push_back(std::move(f)); });
  if (!rows) return fail(std::move(rows).error());
  return out;
}

namespace {

// Callers must go by `found`, not by whether the text is empty. The inner JOIN drops a file whose
// active revision has no row, and a failing query also leaves `found` false, so the caller reports
// each of these as not found.
std::string active_revision_of(LocalDrawingStore& store, const std::string& file_id, bool& found) {
  found = false;
  auto stmt = store.statements().get(
      "SELECT f.active_revision_id FROM external_files f JOIN external_file_revisions r ON "
      "r.id = f.active_revision_id WHERE f.id = ?");
  if (!stmt) return {};
  stmt->bind_text(1, file_id);
  auto row = stmt->step();
  if (!row || !*row) return {};
  ColumnReader reader(stmt->get());
  std::string revision = reader.text(0);
  found = reader.ok();
  return revision;
}

// The output as the library's stream writes it; a failing write keeps the platform's error
// for the tool's own wording.
class OutputSink final : public jex::ByteWriter {
 public:
  // Borrows the writer, which must outlive the sink; syncing and committing stay with the caller.
  explicit OutputSink(platform::AtomicFileWriter& out) : out_(out) {}

  jex::stream::IoResult write_all(std::span<const std::uint8_t> bytes) override {
    auto written = out_.write(std::as_bytes(bytes));
    if (written) return {};
    // Kept here because the library gets only the refusal's message, while the caller needs the
    // platform error itself to report an output failure.
    failure_ = written.error();
    return from_library::sink_refusal(written.error().message());
  }

  const std::optional<platform::PlatformError>& failure() const { return failure_; }

 private:
  platform::AtomicFileWriter& out_;
  // Empty until a write fails, which is how the caller tells a failing output from a failing
  // payload.
  std::optional<platform::PlatformError> failure_;
};

}  // namespace

CliResult<std::uint64_t> read_external_file_content(LocalDrawingStore& store,
                                                    const std::string& file_id,
                                                    const std::string& output_path) {
  bool found = false;
  const std::string revision = active_revision_of(store, file_id, found);
  // Tested before the output is opened, so a failed lookup does not touch the output path.
  if (!found) return fail(msg::external_file_not_found(file_id));

  // Links are followed and FIFOs or devices written where they are: renaming a temporary
  // file over `/dev/null` would replace the device node itself.
  auto out = platform::AtomicFileWriter::create_output(output_path);
  if (!out) return fail(msg::io_from(out.error()));

  // The library checks every chunk and the revision's size as it streams, so a damaged
  // revision fails here and the uncommitted output goes with the writer.
  OutputSink sink(*out);
  auto total =
      jex::stream_payload(store.db(), jex::PayloadKind::ExternalFileRevision, revision, sink);
  if (!total) {
    // Asked first: a failed write also makes the stream fail, and without this test a full disk
    // would be reported as a fault in the stored payload.
    if (sink.failure()) return fail(msg::io_from(*sink.failure()));
    return fail(from_library::stored_payload(total.error()));
  }
  // The bytes are synced before the commit, so that a finished output does not take its place
  // before its content has been flushed.
  if (auto synced = out->sync(); !synced) return fail(msg::io_from(synced.error()));
  if (auto done = out->commit_replace(); !done) return fail(msg::io_from(done.error()));
  return *total;
}

}  // namespace plotvane::cli
