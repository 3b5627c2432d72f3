#include "local/element_rows_printer.h"

#include <optional>
#include <string_view>

#include "errors/from_library.h"
#include "jex/column_rules.h"
#include "local/local_printers.h"
#include "output/json_string.h"
#include "output/list_printer.h"
#include "output/stdout_writer.h"

namespace plotvane::cli {

namespace {

// The members in column order, as ElementSummary declares them.
constexpr std::array<std::string_view, ElementRowsPrinter::kColumns> kNames = {
    "id",       "element_type", "label",      "x",      "y",          "width", "height",
    "layer_id", "frame_id",     "is_visible", "locked", "model_type", "code"};

// The indentation of an element's first line in JSON mode: inside the array in `data`.
constexpr std::string_view kJsonIndent = "    ";

// The cells of one row as ElementSummary's reader takes them (element_from_row in
// local_queries.cpp), texts read in place. Each accessor is the column rule that reader
// applies; the first refusal is kept and later accessors give a neutral value.
class CellReader {
 public:
  explicit CellReader(sqlite3_stmt* stmt) : stmt_(stmt) {}

  // TEXT of well-formed UTF-8, or NULL when `nullable` (then nothing).
  std::optional<std::string_view> text(int col, bool nullable) {
    sqlite3_value* v = value(col);
    if (v == nullptr) return std::nullopt;
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL && nullable) return std::nullopt;
    if (type != SQLITE_TEXT) return refuse(type_error(type, col));
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    const std::string_view text(p != nullptr ? p : "",
                                static_cast<std::size_t>(sqlite3_value_bytes(v)));
    if (auto bad = jex::reader::utf8_error(text))
      return refuse(jex::reader::errors::utf8_conversion(SQLITE_TEXT, col, *bad));
    return text;
  }

  // INTEGER (converted) or REAL.
  double number(int col) {
    sqlite3_value* v = value(col);
    if (v == nullptr) return 0;
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_value_int64(v));
    if (type == SQLITE_FLOAT) return sqlite3_value_double(v);
    refuse(type_error(type, col));
    return 0;
  }

  // INTEGER in 32 bits, or NULL (nothing).
  std::optional<std::int32_t> flag(int col) {
    sqlite3_value* v = value(col);
    if (v == nullptr) return std::nullopt;
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_INTEGER) return refuse(type_error(type, col));
    const std::int64_t n = sqlite3_value_int64(v);
    if (n < INT32_MIN || n > INT32_MAX)
      return refuse(jex::reader::errors::integer_out_of_range(n, col));
    return static_cast<std::int32_t>(n);
  }

  const std::optional<jex::JexError>& error() const { return error_; }

 private:
  // The value as the statement holds it: read through it, the type, text and size take
  // the connection's lock once instead of once each (only this thread uses it).
  sqlite3_value* value(int col) { return error_ ? nullptr : sqlite3_column_value(stmt_, col); }
  jex::JexError type_error(int type, int col) const {
    const char* name = sqlite3_column_name(stmt_, col);
    return jex::reader::errors::invalid_column_type(type, col, name != nullptr ? name : "");
  }
  std::nullopt_t refuse(jex::JexError error) {
    error_ = std::move(error);
    return std::nullopt;
  }

  sqlite3_stmt* stmt_;
  std::optional<jex::JexError> error_;
};

struct Cells {
  std::string_view id, element_type;
  std::optional<std::string_view> label;
  double x = 0, y = 0, width = 0, height = 0;
  std::optional<std::string_view> layer_id, frame_id;
  bool is_visible = true, locked = false;
  std::optional<std::string_view> model_type, code;
};

Cells read_cells(CellReader& r) {
  Cells c;
  c.id = r.text(0, false).value_or(std::string_view());
  c.element_type = r.text(1, false).value_or(std::string_view());
  c.label = r.text(2, true);
  c.x = r.number(3);
  c.y = r.number(4);
  c.width = r.number(5);
  c.height = r.number(6);
  c.layer_id = r.text(7, true);
  c.frame_id = r.text(8, true);
  const auto visible = r.flag(9);
  c.is_visible = !visible || *visible != 0;
  const auto locked = r.flag(10);
  c.locked = locked && *locked != 0;
  c.model_type = r.text(11, true);
  c.code = r.text(12, true);
  return c;
}

}  // namespace

ElementRowsPrinter::ElementRowsPrinter(OutputMode mode) : mode_(mode) {
  const bool compact = mode_ == OutputMode::Raw;
  for (int i = 0; i < kColumns; ++i) {
    std::string& lead = leads_[static_cast<std::size_t>(i)];
    if (i > 0) lead += ',';
    if (!compact) {
      lead += '\n';
      lead += kJsonIndent;
      lead += "  ";
    }
    lead += '"';
    lead += kNames[static_cast<std::size_t>(i)];
    lead += compact ? "\":" : "\": ";
  }
}

CliResult<void> ElementRowsPrinter::row(sqlite3_stmt* stmt) {
  CellReader reader(stmt);
  const Cells c = read_cells(reader);
  if (reader.error()) return fail(from_library::refused_value(*reader.error()));

  // Written in place at the end of the spool, with no copy of its own.
  std::string& out = spool_.tail();
  if (mode_ == OutputMode::Human) {
    append_element_table_row(out, c.id, c.element_type, c.label, c.width, c.height);
  } else {
    const auto text = [&](int col, std::string_view value) {
      out += leads_[static_cast<std::size_t>(col)];
      append_json_string(out, value);
    };
    const auto optional_text = [&](int col, const std::optional<std::string_view>& value) {
      if (value) text(col, *value);
    };
    const auto number = [&](int col, double value) {
      out += leads_[static_cast<std::size_t>(col)];
      append_json_real(out, value);
    };
    const auto truth = [&](int col, bool value) {
      out += leads_[static_cast<std::size_t>(col)];
      out += value ? "true" : "false";
    };
    if (mode_ == OutputMode::Json) {
      out += rows_ ? ",\n" : "\n";
      out += kJsonIndent;
    } else if (rows_) {
      out += ',';
    }
    out += '{';
    text(0, c.id);
    text(1, c.element_type);
    optional_text(2, c.label);
    number(3, c.x);
    number(4, c.y);
    number(5, c.width);
    number(6, c.height);
    optional_text(7, c.layer_id);
    optional_text(8, c.frame_id);
    truth(9, c.is_visible);
    truth(10, c.locked);
    optional_text(11, c.model_type);
    optional_text(12, c.code);
    if (mode_ == OutputMode::Json) {
      out += '\n';
      out += kJsonIndent;
    }
    out += '}';
  }
  ++rows_;
  return spool_.settle();
}

CliResult<void> ElementRowsPrinter::end() {
  const bool human = mode_ == OutputMode::Human;
  if (human)
    stdout_writer().write(element_table_head());
  else
    stdout_writer().write(list_open_text(mode_));
  if (auto copied = spool_.copy_to_stdout(); !copied) return copied;
  if (human)
    stdout_writer().write(element_table_tail(rows_));
  else
    stdout_writer().write(list_close_text(mode_, rows_));
  return {};
}

}  // namespace plotvane::cli
