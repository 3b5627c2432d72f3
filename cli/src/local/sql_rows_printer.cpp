#include "local/sql_rows_printer.h"

#include <fmt/format.h>

#include "output/json_text.h"
#include "output/stdout_writer.h"

namespace plotvane::cli {

namespace {

// The indentation of a row's first line: inside "rows" inside "data" (JSON), inside the
// top-level array (human).
constexpr unsigned kJsonRowIndent = 6;
constexpr unsigned kHumanRowIndent = 2;

}  // namespace

void SqlRowsPrinter::begin(std::uint64_t rows_count) {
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
}

void SqlRowsPrinter::row(const nlohmann::json& row) {
  switch (mode_) {
    case OutputMode::Json:
      text_.assign(rows_ ? ",\n      " : "\n      ");
      append_json(text_, row, JsonLayout::Indented, kJsonRowIndent);
      break;
    case OutputMode::Raw:
      text_.assign(rows_ ? "," : "");
      append_json(text_, row, JsonLayout::Compact);
      break;
    case OutputMode::Human:
      text_.assign(rows_ ? ",\n  " : "\n  ");
      append_json(text_, row, JsonLayout::Indented, kHumanRowIndent);
      break;
  }
  stdout_writer().write(text_);
  ++rows_;
}

void SqlRowsPrinter::end() {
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
}

}  // namespace plotvane::cli
