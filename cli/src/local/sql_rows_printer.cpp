#include "local/sql_rows_printer.h"

#include <fmt/format.h>

#include <map>

#include "output/json_string.h"
#include "output/json_text.h"
#include "output/stdout_writer.h"

namespace plotvane::cli {

namespace {

// The indentation of a row's first line: inside "rows" inside "data" (JSON), inside the
// top-level array (human).
constexpr unsigned kJsonRowIndent = 6;
constexpr unsigned kHumanRowIndent = 2;

// The text before a row: the separator and the indentation of its first line.
std::string_view row_start(OutputMode mode, std::uint64_t rows_before) {
  switch (mode) {
    case OutputMode::Json:
      return rows_before ? ",\n      " : "\n      ";
    case OutputMode::Raw:
      return rows_before ? "," : "";
    case OutputMode::Human:
      return rows_before ? ",\n  " : "\n  ";
  }
  return {};
}

}  // namespace

CliResult<void> SqlRowsPrinter::row(const nlohmann::json& row) {
  text_ = row_start(mode_, rows_);
  if (mode_ == OutputMode::Raw)
    append_json(text_, row, JsonLayout::Compact);
  else
    append_json(text_, row, JsonLayout::Indented,
                mode_ == OutputMode::Json ? kJsonRowIndent : kHumanRowIndent);
  ++rows_;
  return spool_.append(text_);
}

void SqlRowsPrinter::append_value(std::string& out, sqlite3_stmt* stmt, int column) {
  // The value as the statement holds it: read through it, the type, text and size take
  // the connection's lock once instead of once each. Only this thread uses the
  // connection, so the value needs no lock of its own.
  sqlite3_value* value = sqlite3_column_value(stmt, column);
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      append_json_integer(out, sqlite3_value_int64(value));
      return;
    case SQLITE_FLOAT:
      append_json_real(out, sqlite3_value_double(value));
      return;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
      append_json_string(
          out, std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(value))));
      return;
    }
    case SQLITE_BLOB:
      out += "\"<BLOB ";
      append_json_integer(out, sqlite3_value_bytes(value));
      out += " bytes>\"";
      return;
    default:
      out += "null";
  }
}

void SqlRowsPrinter::key_statement(sqlite3_stmt* stmt, int columns) {
  // Byte order of the names, the later column for a repeated one, as the row object has.
  std::map<std::string, int> order;
  for (int c = 0; c < columns; ++c) {
    const char* name = sqlite3_column_name(stmt, c);
    order[name ? name : ""] = c;
  }
  // Everything between two values is the same in every row: the separator, the
  // indentation and the key.
  const bool compact = mode_ == OutputMode::Raw;
  const unsigned indent = mode_ == OutputMode::Json ? kJsonRowIndent : kHumanRowIndent;
  leads_.clear();
  for (const auto& [name, column] : order) {
    std::string lead;
    if (compact) {
      lead = leads_.empty() ? "" : ",";
    } else {
      lead = leads_.empty() ? "\n" : ",\n";
      lead.append(indent + 2, ' ');
    }
    append_json(lead, nlohmann::json(name), JsonLayout::Compact);
    lead += compact ? ":" : ": ";
    leads_.emplace_back(std::move(lead), column);
  }
  close_ = compact ? "}" : "\n" + std::string(indent, ' ') + "}";
  for (std::uint64_t rows_before : {0, 1}) {
    opens_[rows_before] = row_start(mode_, rows_before);
    opens_[rows_before] += '{';
  }
  keyed_ = stmt;
}

CliResult<void> SqlRowsPrinter::statement_row(sqlite3_stmt* stmt, int columns) {
  if (keyed_ != stmt) key_statement(stmt, columns);
  // Written in place at the end of the spool, with no copy of its own.
  std::string& out = spool_.tail();
  out += opens_[rows_ ? 1 : 0];
  for (const auto& [lead, column] : leads_) {
    out += lead;
    append_value(out, stmt, column);
  }
  out += close_;
  ++rows_;
  return spool_.settle();
}

CliResult<void> SqlRowsPrinter::end(std::uint64_t rows_count) {
  switch (mode_) {
    case OutputMode::Json:
      stdout_writer().write(fmt::format(
          "{{\n  \"success\": true,\n  \"data\": {{\n    \"rows_count\": {},\n    \"rows\": [",
          rows_count));
      break;
    case OutputMode::Raw:
      stdout_writer().write(fmt::format("{{\"rows_count\":{},\"rows\":[", rows_count));
      break;
    case OutputMode::Human:
      stdout_writer().write(fmt::format("Rows returned: {}\n\n[", rows_count));
      break;
  }
  if (auto copied = spool_.copy_to_stdout(); !copied) return copied;
  switch (mode_) {
    case OutputMode::Json:
      stdout_writer().write(rows_ ? "\n    ]\n  }\n}\n" : "]\n  }\n}\n");
      break;
    case OutputMode::Raw:
      stdout_writer().write("]}\n");
      break;
    case OutputMode::Human:
      stdout_writer().write(rows_ ? "\n]\n" : "]\n");
      break;
  }
  return {};
}

}  // namespace plotvane::cli
