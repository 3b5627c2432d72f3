// The elements reader: every row of `elements` in z order with its styles, memberships and
// bound elements, completed by the reader of its kind. The freedraw kind is read here.
#include <fmt/format.h>

#include <array>
#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <unordered_map>

#include "reader/kind_rows.h"
#include "reader/parts.h"
#include "sqlite/blob_codec.h"
#include "tables/element_tables.h"
#include "tables/owner_types.h"

namespace jex::reader {

namespace {

struct ElementRow {
  JexElementBase common;
  std::string element_type;
};

Result<ElementRow> element_from_row(const Row& r) {
  static const int type_col = tables::elements().index_of("element_type");
  ElementRow out;
  JEX_TRY(tables::elements().read(r, out.common));
  // The declared columns read in order; the kind tag is the second of them and is read
  // in its place.
  JEX_TRY_ASSIGN(out.element_type, r.text(type_col));
  return out;
}

// Positions of the elements by id, for the lists that are read table by table.
using ElementIndex = OwnerIndex;

ElementIndex index_of(const std::vector<ElementRow>& rows) {
  ElementIndex index;
  index.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) index.emplace(rows[i].common.id, i);
  return index;
}

// The fills and strokes of the elements, by position.
struct ElementStyles {
  std::vector<std::vector<ElementBackground>> fills;
  std::vector<std::vector<ElementStroke>> strokes;
};

Result<ElementStyles> read_element_styles(ReadContext& ctx, const ElementIndex& index) {
  ElementStyles styles;
  JEX_TRY_ASSIGN(styles.fills, read_backgrounds_of_all(ctx, tables::owner::kElement, index));
  JEX_TRY_ASSIGN(styles.strokes, read_strokes_of_all(ctx, tables::owner::kElement, index));
  return styles;
}

void give_styles(ElementStyles styles, std::vector<ElementRow>& rows) {
  // Positions past the last known one (ids repeated in a document without its key) get
  // no styles.
  for (std::size_t i = 0; i < rows.size() && i < styles.fills.size(); ++i)
    rows[i].common.styles.background = std::move(styles.fills[i]);
  for (std::size_t i = 0; i < rows.size() && i < styles.strokes.size(); ++i)
    rows[i].common.styles.stroke = std::move(styles.strokes[i]);
}

// Reads the schema on a new connection, as its first statement would: SQLite then parses
// it while the caller still reads on. A failure is met again, and reported, by the read.
void load_schema(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  (void)sqlite3_prepare_v2(db, "SELECT 1 FROM main.sqlite_schema", -1, &stmt, nullptr);
  sqlite3_finalize(stmt);
}

// The element styles read on the read's second connection, on a thread of their own, while
// the caller reads the other tables: the two largest list tables, which need nothing but
// the element index. The thread opens its connection and reads the schema while the caller
// still reads the elements; `start` hands it the index, `take` waits for the styles. Where
// no second connection could be opened, `take` reads them itself, so that the result is
// read_element_styles's either way. Without `start` the thread only closes its connection.
// The index must stay as it is until the thread has ended.
class StylesAhead {
 public:
  explicit StylesAhead(const SecondConnection& second)
      : thread_([this, &second] { run(second); }) {}
  StylesAhead(const StylesAhead&) = delete;
  StylesAhead& operator=(const StylesAhead&) = delete;
  ~StylesAhead() { hand_over(nullptr); }

  void start(const ElementIndex& index) { hand_over(&index); }

  Result<ElementStyles> take(ReadContext& ctx, const ElementIndex& index) {
    thread_.join();
    if (fault_) std::rethrow_exception(fault_);
    if (!styles_) return read_element_styles(ctx, index);
    return std::move(*styles_);
  }

 private:
  void hand_over(const ElementIndex* index) {
    if (handed_) return;
    handed_ = true;
    index_.set_value(index);
  }

  void run(const SecondConnection& second) noexcept {
    try {
      sqlite3* db = second.open();
      if (db != nullptr) load_schema(db);
      const ElementIndex* index = ready_.get();
      if (db == nullptr) return;
      if (index != nullptr) {
        ReadContext helper(db);  // its statements end before the connection does
        styles_ = read_element_styles(helper, *index);
      }
      sqlite3_close_v2(db);
    } catch (...) {
      fault_ = std::current_exception();
    }
  }

  std::promise<const ElementIndex*> index_;
  std::future<const ElementIndex*> ready_ = index_.get_future();
  bool handed_ = false;
  std::optional<Result<ElementStyles>> styles_;
  std::exception_ptr fault_;
  std::jthread thread_;  // last: it starts once the members above exist
};

// The lists of the elements that are read table by table besides their styles: memberships
// and bound elements.
Result<void> read_listed_lists(ReadContext& ctx, std::vector<ElementRow>& rows,
                               const ElementIndex& index) {
  auto ids = [&](const tables::Table<std::string>& table,
                 std::vector<std::string> JexElementBase::*list) {
    return read_listed(
        ctx, table, index,
        [&](const Row& r) -> Result<std::string> {
          std::string id;
          JEX_TRY(table.read(r, id));
          return id;
        },
        [&](std::size_t at) -> std::vector<std::string>& { return rows[at].common.*list; });
  };
  JEX_TRY(ids(tables::group_memberships(), &JexElementBase::group_ids));
  JEX_TRY(ids(tables::block_memberships(), &JexElementBase::block_ids));
  JEX_TRY(ids(tables::region_memberships(), &JexElementBase::region_ids));
  // An element has a bound-element list when it has at least one row.
  std::vector<std::vector<BoundElement>> bound(rows.size());
  JEX_TRY(read_listed(
      ctx, tables::bound_elements(), index,
      [](const Row& r) -> Result<BoundElement> {
        BoundElement b;
        JEX_TRY(tables::bound_elements().read(r, b));
        return b;
      },
      [&](std::size_t at) -> std::vector<BoundElement>& { return bound[at]; }));
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!bound[i].empty()) rows[i].common.bound_elements = std::move(bound[i]);
  return {};
}

// One end of a freedraw stroke from its cap, taper and easing columns starting at `b`.
Result<std::optional<JexFreeDrawEnds>> freedraw_ends(const Row& r, int b) {
  JEX_TRY_ASSIGN(auto cap, r.opt_i32(b));
  if (!cap) return std::optional<JexFreeDrawEnds>{};
  return std::optional<JexFreeDrawEnds>(JexFreeDrawEnds{*cap != 0, or_default(r.f32(b + 1), 0.0f),
                                                        or_default(r.text(b + 2), std::string())});
}

// The freedraw row: declared columns up to the ends, then the hand-read groups in column
// order.
Result<JexFreeDrawElement> freedraw_from_row(const Row& r, std::size_t) {
  const auto& table = tables::freedraws();
  static const int start_cap = table.index_of("start_cap");
  static const int end_cap = table.index_of("end_cap");
  static const int pressures_col = table.index_of("pressures");
  static const int last_x = table.index_of("last_committed_point_x");
  JexFreeDrawElement f;
  JEX_TRY(table.read(r, f));
  JEX_TRY_ASSIGN(f.start, freedraw_ends(r, start_cap));
  JEX_TRY_ASSIGN(f.end, freedraw_ends(r, end_cap));
  JEX_TRY_ASSIGN(auto pressures, r.opt_bytes(pressures_col));
  if (pressures) f.pressures = blob::decode_f32(*pressures);
  JEX_TRY_ASSIGN(auto x, r.opt_real(last_x));
  if (x) f.last_committed_point = last_committed_point_from_row(r, *x, last_x);
  return f;
}

Result<JexElementEnum> read_freedraw_element(ReadContext&, JexElementBase common, KindLists& lists,
                                             ElementKindRows& rows, std::size_t at) {
  JEX_TRY_ASSIGN(JexFreeDrawElement f, rows.freedraws.take(at));
  f.points = std::move(lists.points);
  f.base = std::move(common);
  return JexElementEnum(std::move(f));
}

// The kind readers, indexed like kElementTags (and the alternatives of JexElementEnum).
using KindReader = Result<JexElementEnum> (*)(ReadContext&, JexElementBase, KindLists&,
                                              ElementKindRows&, std::size_t);
template <Result<JexElementEnum> (*Read)(ReadContext&, JexElementBase, ElementKindRows&,
                                         std::size_t)>
Result<JexElementEnum> without_lists(ReadContext& ctx, JexElementBase common, KindLists&,
                                     ElementKindRows& rows, std::size_t at) {
  return Read(ctx, std::move(common), rows, at);
}
Result<JexElementEnum> read_rectangle_element(ReadContext&, JexElementBase common, ElementKindRows&,
                                              std::size_t) {
  return JexElementEnum(JexRectangleElement{std::move(common)});
}
Result<JexElementEnum> read_embeddable_element(ReadContext&, JexElementBase common,
                                               ElementKindRows&, std::size_t) {
  return JexElementEnum(JexEmbeddableElement{std::move(common)});
}
template <LinearKind Kind>
Result<JexElementEnum> read_linear_kind(ReadContext& ctx, JexElementBase common, KindLists& lists,
                                        ElementKindRows& rows, std::size_t at) {
  return read_linear_element(ctx, std::move(common), std::move(lists), Kind, rows, at);
}
constexpr std::array<KindReader, kElementTags.size()> kKindReaders = {
    without_lists<read_rectangle_element>,
    without_lists<read_polygon_element>,
    without_lists<read_ellipse_element>,
    without_lists<read_embeddable_element>,
    without_lists<read_pdf_element>,
    without_lists<read_table_element>,
    without_lists<read_image_element>,
    without_lists<read_text_element>,
    read_linear_kind<LinearKind::Line>,
    read_linear_kind<LinearKind::Arrow>,
    read_freedraw_element,
    without_lists<read_frame_element>,
    without_lists<read_plot_element>,
    without_lists<read_doc_element>,
    without_lists<read_model_element>};
// The kinds whose lists are read table by table, by tag.
constexpr std::string_view kLineTag = kElementTags[8];
constexpr std::string_view kArrowTag = kElementTags[9];
constexpr std::string_view kFreedrawTag = kElementTags[10];

// The lists of the linear and freedraw elements, each table read once for all of them.
Result<void> read_kind_lists(ReadContext& ctx, const std::vector<ElementRow>& rows,
                             std::vector<KindLists>& lists) {
  ElementIndex linear, freedraw;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string& type = rows[i].element_type;
    if (type == kLineTag || type == kArrowTag) linear.emplace(rows[i].common.id, i);
    if (type == kFreedrawTag) freedraw.emplace(rows[i].common.id, i);
  }
  if (!linear.empty()) JEX_TRY(read_linear_lists(ctx, linear, lists));
  if (freedraw.empty()) return {};
  return read_listed(ctx, tables::freedraw_points(), freedraw, point_from_row,
                     [&](std::size_t at) -> std::vector<JexPoint>& { return lists[at].points; });
}

// The index of `type` in kElementTags, or -1.
int kind_of(const std::string& type) {
  for (std::size_t i = 0; i < kElementTags.size(); ++i)
    if (kElementTags[i] == type) return static_cast<int>(i);
  return -1;
}

}  // namespace

Result<JexPoint> point_from_row(const Row& r) {
  JexPoint p;
  JEX_TRY_ASSIGN(p.x, r.real(0));
  JEX_TRY_ASSIGN(p.y, r.real(1));
  JEX_TRY_ASSIGN(auto mirroring, r.opt_i32(2));
  if (mirroring) p.mirroring = codes::three_code(*mirroring);
  return p;
}

JexPoint last_committed_point_from_row(const Row& r, double x, int x_col) {
  JexPoint p;
  p.x = x;
  p.y = or_default(r.real(x_col + 1), 0.0);
  auto mirroring = r.opt_i32(x_col + 2);
  if (mirroring && *mirroring) p.mirroring = codes::three_code(**mirroring);
  return p;
}

std::string ElementKeys::key_of(sqlite3_value* value) {
  std::string key(1, static_cast<char>('0' + sqlite3_value_type(value)));
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER: {
      const sqlite3_int64 n = sqlite3_value_int64(value);
      key.append(reinterpret_cast<const char*>(&n), sizeof n);
      break;
    }
    case SQLITE_FLOAT: {
      const double d = sqlite3_value_double(value);
      key.append(reinterpret_cast<const char*>(&d), sizeof d);
      break;
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      if (text && size) key.append(text, size);
      break;
    }
    case SQLITE_BLOB: {
      const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
      if (size) key.append(static_cast<const char*>(sqlite3_value_blob(value)), size);
      break;
    }
    default:
      break;
  }
  return key;
}

Result<std::vector<JexElementEnum>> read_elements(ReadContext& ctx, const ElementKeys* only) {
  static const std::string elements_sql = tables::elements().select("ORDER BY z_index ASC");
  static const std::string one_sql = tables::elements().select("WHERE id = ?1");
  static const int id_col = tables::elements().index_of("id");
  std::vector<ElementRow> rows;
  const SecondConnection* second = ctx.narrowed() ? nullptr : ctx.second();
  std::optional<StylesAhead> styles_ahead;
  {
    if (only) {
      rows.reserve(only->size());
      // One element (its id unique as the table's key) is read through lookups of its rows.
      if (auto one = only->single_text()) ctx.narrow_to(std::move(*one));
    } else {
      JEX_TRY_ASSIGN(std::size_t count, row_count(ctx, tables::elements().name()));
      rows.reserve(count);
      // The read transaction keeps the count: these are the rows read below.
      if (second != nullptr && count >= second->min_elements) styles_ahead.emplace(*second);
    }
    // Read to the end (and reset) before any per-element statement runs.
    JEX_TRY_ASSIGN(Statement q, prepare(ctx.db(), ctx.narrowed() ? one_sql : elements_sql));
    if (ctx.narrowed()) JEX_TRY(bind_checked(q, 1, *ctx.narrowed()));
    JEX_TRY(each_row(q, [&](const Row& r) -> Result<void> {
      if (only && !only->contains(r, id_col)) return {};
      JEX_TRY_ASSIGN(ElementRow row, element_from_row(r));
      rows.push_back(std::move(row));
      return {};
    }));
  }
  const ElementIndex index = index_of(rows);
  std::vector<KindLists> lists(rows.size());
  std::vector<int> kinds(rows.size());
  std::vector<std::string_view> ids(rows.size());
  ElementKindRows kind_rows;
  // The kind rows of every element, read after the lists: they keep their failures for the
  // element that meets them.
  auto read_kind_rows = [&] {
    WantedRows freedraws;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      kinds[i] = kind_of(rows[i].element_type);
      ids[i] = rows[i].common.id;
      if (rows[i].element_type == kFreedrawTag) freedraws.emplace_back(i, ids[i]);
    }
    kind_rows = read_element_kind_rows(ctx, kinds, ids);
    kind_rows.freedraws = PrefetchedRows<JexFreeDrawElement>::read(ctx, tables::freedraws(),
                                                                   freedraws, freedraw_from_row);
  };
  if (styles_ahead) {
    // The styles come first in the reading order: their failure is the one returned.
    StylesAhead& styles = *styles_ahead;
    styles.start(index);
    // The thread ends before the index goes, on every way out.
    const struct Join {
      std::optional<StylesAhead>& styles;
      ~Join() { styles.reset(); }
    } join{styles_ahead};
    Result<void> rest = read_listed_lists(ctx, rows, index);
    if (rest) rest = read_kind_lists(ctx, rows, lists);
    if (rest) read_kind_rows();
    JEX_TRY_ASSIGN(ElementStyles read, styles.take(ctx, index));
    JEX_TRY(rest);
    give_styles(std::move(read), rows);
  } else {
    JEX_TRY_ASSIGN(ElementStyles read, read_element_styles(ctx, index));
    give_styles(std::move(read), rows);
    JEX_TRY(read_listed_lists(ctx, rows, index));
    JEX_TRY(read_kind_lists(ctx, rows, lists));
    read_kind_rows();
  }
  std::vector<JexElementEnum> elements;
  elements.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (kinds[i] < 0) {
      return std::unexpected(
          JexError::invalid_data(fmt::format("unknown element type: {}", rows[i].element_type)));
    }
    JEX_TRY_ASSIGN(JexElementEnum e, kKindReaders[static_cast<std::size_t>(kinds[i])](
                                         ctx, std::move(rows[i].common), lists[i], kind_rows, i));
    elements.push_back(std::move(e));
  }
  return elements;
}

}  // namespace jex::reader
