// The printers of the local drawing commands: JSON and raw mode from the records'
// declarations (output/printers.h), human mode as the tables and lines below. Listings
// are printed a record at a time (output/list_printer.h); their human forms have fixed
// column widths, so no row waits for the others.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/list_printer.h"
#include "output/output_mode.h"
#include "output/records.h"

namespace plotvane::cli {

// "ID: ", "Name: ", "Version: ", "Elements: ", "Layers: ", "Issues: ", "Background: ".
void print_drawing_summary(OutputMode mode, const DrawingSummary& summary);
// Header, 92 dashes, one row per element (one-decimal width and height), total.
RecordListPrinter<ElementSummary> element_list_printer(OutputMode mode);
// That table's lines: the head's two, one row's (the label absent shows "-"), and the
// empty line and total after the rows.
std::string element_table_head();
void append_element_table_row(std::string& out, std::string_view id, std::string_view type,
                              std::optional<std::string_view> label, double width, double height);
std::string element_table_tail(std::uint64_t rows);
// ID, Type, Label, Bounds, then Model Type and the code when present.
void print_element_details(OutputMode mode, const ElementSummary& element);
// One "{:<36} {:<12} {}" row per element.
RecordListPrinter<ElementSummary> ls_elements_printer(OutputMode mode);
// One compact JSON line per element, in every mode.
RecordListPrinter<ElementSummary> element_lines_printer();
// Header, 94 dashes, one row per file.
RecordListPrinter<ExternalFileSummary> file_list_printer(OutputMode mode);
// "Extracted {} bytes to {}".
void print_extract_result(OutputMode mode, const nlohmann::json& result);
void print_charter(OutputMode mode, const CharterSummary& charter);
// "Renamed drawing to {}" with the result's string `name`, else `fallback_name`.
void print_rename_result(OutputMode mode, const nlohmann::json& result,
                         const std::string& fallback_name);
// Header, 70 dashes, one "#"-prefixed row per issue with its number of messages.
RecordListPrinter<IssueSummary> issue_list_printer(OutputMode mode);
// "Created #{} {} ({})".
void print_issue_created(OutputMode mode, const IssueSummary& issue);
// "Updated issue {}" with the id as typed; JSON and raw show `value` as given.
void print_issue_updated(OutputMode mode, const nlohmann::json& value, const std::string& issue_id);
void print_drawing_diff(OutputMode mode, const LocalDiffResult& diff);
// "Rows returned: {}", an empty line, the rows as indented JSON.
void print_sql_query_result(OutputMode mode, const SqlQueryResult& result);
// "Mutated drawing successfully. Changes: {}".
void print_sql_mutate_result(OutputMode mode, const SqlMutateResult& result);

}  // namespace plotvane::cli
