// The printer of a run-sql query's rows as they are read: the same bytes as
// print_sql_query_result gives for the whole result (JSON: the envelope around
// {"rows_count", "rows"}; raw: that object compact on one line; human: "Rows returned: {}",
// an empty line, the rows as indented JSON), one row held at a time.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "local/run_sql.h"
#include "output/output_mode.h"

namespace plotvane::cli {

class SqlRowsPrinter : public SqlRowSink {
 public:
  explicit SqlRowsPrinter(OutputMode mode) : mode_(mode) {}
  void begin(std::uint64_t rows_count) override;
  void row(const nlohmann::json& row) override;
  void end() override;

 private:
  OutputMode mode_;
  std::uint64_t rows_ = 0;
  std::string text_;  // one row's text, its capacity reused
};

}  // namespace plotvane::cli
