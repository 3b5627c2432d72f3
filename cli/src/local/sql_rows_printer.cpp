#include "local/sql_rows_printer.h"

#include <fmt/format.h>

#include <cmath>
#include <iterator>
#include <map>

#include "output/json_text.h"
#include "output/stdout_writer.h"
#include "plotvane/platform/utf8.h"

namespace plotvane::cli {

namespace {

// The indentation of a row's first line: inside "rows" inside "data" (JSON), inside the
// top-level array (human).
constexpr unsigned kJsonRowIndent = 6;
constexpr unsigned kHumanRowIndent = 2;

}  // namespace

void SqlRowsPrinter::start_row(std::string& out) const {
  switch (mode_) {
    case OutputMode::Json:
      out += rows_ ? ",\n      " : "\n      ";
      break;
    case OutputMode::Raw:
      out += rows_ ? "," : "";
      break;
    case OutputMode::Human:
      out += rows_ ? ",\n  " : "\n  ";
      break;
  }
}

CliResult<void> SqlRowsPrinter::row(const nlohmann::json& row) {
  text_.clear();
  start_row(text_);
  if (mode_ == OutputMode::Raw)
    append_json(text_, row, JsonLayout::Compact);
  else
    append_json(text_, row, JsonLayout::Indented,
                mode_ == OutputMode::Json ? kJsonRowIndent : kHumanRowIndent);
  ++rows_;
  return spool_.append(text_);
}

namespace {

// A JSON string of valid UTF-8 as the JSON library writes one: the short escapes, other
// controls as \u00xx, everything else (DEL and non-ASCII too) as it is.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += fmt::format("\\u{:04x}", c);
    }
  }
  out.append(text, plain, std::string_view::npos);
  out += '"';
}

bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

void SqlRowsPrinter::append_value(std::string& out, sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      fmt::format_to(std::back_inserter(out), "{}", sqlite3_column_int64(stmt, column));
      return;
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(stmt, column);
      if (!std::isfinite(v)) {
        out += "null";
      } else {
        // The library's own shortest form of a double.
        append_json(out, nlohmann::json(v), JsonLayout::Compact);
      }
      return;
    }
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      std::string_view bytes(p ? p : "",
                             static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
      if (is_ascii(bytes) || platform::utf8::is_valid(bytes)) {
        append_json_string(out, bytes);
      } else {
        scratch_ = platform::utf8::decode_lossy(bytes);
        append_json_string(out, scratch_);
      }
      return;
    }
    case SQLITE_BLOB:
      append_json_string(out, fmt::format("<BLOB {} bytes>", sqlite3_column_bytes(stmt, column)));
      return;
    default:
      out += "null";
  }
}

CliResult<void> SqlRowsPrinter::statement_row(sqlite3_stmt* stmt, int columns) {
  if (keyed_ != stmt) {
    // Byte order of the names, the later column for a repeated one, as the row object has.
    std::map<std::string, int> order;
    for (int c = 0; c < columns; ++c) {
      const char* name = sqlite3_column_name(stmt, c);
      order[name ? name : ""] = c;
    }
    keys_.clear();
    for (const auto& [name, column] : order) {
      std::string key;
      append_json(key, nlohmann::json(name), JsonLayout::Compact);
      keys_.emplace_back(std::move(key), column);
    }
    keyed_ = stmt;
  }
  // Written in place at the end of the spool, with no copy of its own.
  std::string& out = spool_.tail();
  start_row(out);
  if (mode_ == OutputMode::Raw) {
    out += '{';
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (i) out += ',';
      out += keys_[i].first;
      out += ':';
      append_value(out, stmt, keys_[i].second);
    }
    out += '}';
  } else {
    // The indented object nested at the row's indentation.
    const unsigned indent = mode_ == OutputMode::Json ? kJsonRowIndent : kHumanRowIndent;
    out += '{';
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      out += i ? ",\n" : "\n";
      out.append(indent + 2, ' ');
      out += keys_[i].first;
      out += ": ";
      append_value(out, stmt, keys_[i].second);
    }
    out += '\n';
    out.append(indent, ' ');
    out += '}';
  }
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
