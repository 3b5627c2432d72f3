/*
 * Writes the results of local drawing commands to standard output. A single record goes to
 * print_record_result with a lambda that writes its human form, while a result that is already
 * JSON is first offered to print_machine_form, and a true return ends the function. Listings are
 * not printed here: their functions return a RecordListPrinter made of a mode and three callbacks
 * for head, row and tail, which the listing code drives through begin, row and end. A null
 * callback means that the listing has no head or no tail.
 */
#include "local/local_printers.h"

#include <fmt/format.h>

#include "output/json_text.h"
#include "output/printers.h"
#include "output/record_json.h"
#include "output/stdout_writer.h"
#include "output/text_format.h"
#include "output/visible_text.h"

namespace plotvane::cli {

namespace {

void line(std::string_view text) {
  stdout_writer().line(text);
}

// Document text: every human form shows it through visible_text, never raw.
std::string shown(std::string_view text) {
  return visible_text(text);
}
// Only an absent value becomes "-"; a present one has already been through visible_text, so
// callers must not wrap the result in shown again.
std::string or_dash(const std::optional<std::string>& text) {
  return text ? visible_text(*text) : std::string("-");
}

// Joins the fields with one space. Width 0 leaves a field unpadded, which suits a last column of
// free length. The fields are views, often of temporaries such as shown(...), which live only
// until the end of the calling expression, so pass the list inside the call and don't store it
// first.
std::string columns(std::initializer_list<std::pair<std::string_view, std::size_t>> fields) {
  std::string out;
  bool first = true;
  for (const auto& [text, width] : fields) {
    if (!first) out.push_back(' ');
    first = false;
    out += width ? pad_right(text, width) : std::string(text);
  }
  return out;
}

}  // namespace

void print_drawing_summary(OutputMode mode, const DrawingSummary& s) {
  print_record_result(mode, s, [&] {
    line(fmt::format("ID: {}", shown(s.id)));
    line(fmt::format("Name: {}", shown(s.name)));
    line(fmt::format("Version: {}", or_dash(s.version)));
    // In the human form an absent count reads as 0, the same as a real zero.
    line(fmt::format("Elements: {}", s.elements_count.value_or(0)));
    line(fmt::format("Layers: {}", s.layers_count.value_or(0)));
    line(fmt::format("Issues: {}", s.issues_count.value_or(0)));
    line(fmt::format("Background: {}", or_dash(s.background_color)));
  });
}

std::string element_table_head() {
  // The 92 dashes match the columns: 36 + 12 + 24 + 8 + 8 is 88, plus four separating spaces. A
  // changed width needs a new dash count and the same change in append_element_table_row.
  return columns({{"ID", 36}, {"TYPE", 12}, {"LABEL", 24}, {"WIDTH", 8}, {"HEIGHT", 8}}) + "\n" +
         std::string(92, '-') + "\n";
}

// Adds to `out` without clearing it, so a caller can gather several rows in one string. It takes
// loose fields instead of an ElementSummary, so a row can be made without building a record.
void append_element_table_row(std::string& out, std::string_view id, std::string_view type,
                              std::optional<std::string_view> label, double width, double height) {
  out += columns({{shown(id), 36},
                  {shown(type), 12},
                  {label ? shown(*label) : std::string("-"), 24},
                  {one_decimal(width), 8},
                  {one_decimal(height), 8}});
  out += '\n';
}

// The leading newline leaves an empty line between the last row and the total.
std::string element_table_tail(std::uint64_t rows) {
  return fmt::format("\nTotal elements: {}\n", rows);
}

RecordListPrinter<ElementSummary> element_list_printer(OutputMode mode) {
  // The three texts end in their own newline, so they go out through write and not through line.
  return {mode,
          {[] { stdout_writer().write(element_table_head()); },
           [](const ElementSummary& e) {
             std::string row;
             // The label view points into `e` and is used only during this call, so nothing is
             // copied for it.
             append_element_table_row(
                 row, e.id, e.element_type,
                 e.label ? std::optional<std::string_view>(*e.label) : std::nullopt, e.width,
                 e.height);
             stdout_writer().write(row);
           },
           [](std::uint64_t rows) { stdout_writer().write(element_table_tail(rows)); }}};
}

void print_element_details(OutputMode mode, const ElementSummary& e) {
  print_record_result(mode, e, [&] {
    line(fmt::format("ID: {}", shown(e.id)));
    line(fmt::format("Type: {}", shown(e.element_type)));
    line(fmt::format("Label: {}", or_dash(e.label)));
    line(fmt::format("Bounds: [x={}, y={}, w={}, h={}]", plain_number(e.x), plain_number(e.y),
                     plain_number(e.width), plain_number(e.height)));
    // An absent model type gives no line at all, whereas an absent label still prints "-".
    if (e.model_type) line(fmt::format("Model Type: {}", shown(*e.model_type)));
    // Tests presence and not content: a code that is present but empty still gets its heading.
    if (e.code) {
      line("");
      line("--- Code ---");
      line(shown(*e.code));
    }
  });
}

RecordListPrinter<ElementSummary> ls_elements_printer(OutputMode mode) {
  return {mode,
          {nullptr,
           [](const ElementSummary& e) {
             // The label has width 0 because no column follows it.
             line(columns({{shown(e.id), 36}, {shown(e.element_type), 12}, {or_dash(e.label), 0}}));
           },
           nullptr}};
}

RecordListPrinter<ElementSummary> element_lines_printer() {
  // The mode is fixed to Human so that the row callback below runs whatever mode the command was
  // given; the callback makes the JSON itself. With no head or tail, the output holds nothing but
  // the elements' lines.
  return {OutputMode::Human,
          {nullptr,
           [](const ElementSummary& e) {
             emit_stdout_line(json_text(record_json(e), JsonLayout::Compact));
           },
           nullptr}};
}

RecordListPrinter<ExternalFileSummary> file_list_printer(OutputMode mode) {
  return {mode,
          {[] {
             line(columns({{"ID", 36}, {"SOURCE NAME", 24}, {"MIME TYPE", 20}, {"SIZE", 10}}));
             line(std::string(94, '-'));
           },
           [](const ExternalFileSummary& f) {
             line(columns({{shown(f.id), 36},
                           {or_dash(f.source_name), 24},
                           {or_dash(f.mime_type), 20},
                           {std::to_string(f.size_bytes.value_or(0)), 10}}));
           },
           nullptr}};
}

void print_extract_result(OutputMode mode, const nlohmann::json& result) {
  // The machine forms return here, so only the human line needs the fields: `at` and `get` throw
  // when "bytes" is missing or no number, or when "output" is missing or no string.
  if (print_machine_form(mode, result)) return;
  line(fmt::format("Extracted {} bytes to {}", result.at("bytes").get<std::uint64_t>(),
                   result.at("output").get<std::string>()));
}

void print_charter(OutputMode mode, const CharterSummary& c) {
  print_record_result(mode, c, [&] {
    line(fmt::format("Title: {}", or_dash(c.title)));
    line(fmt::format("Objective: {}", or_dash(c.objective)));
    line(fmt::format("Phase: {}", or_dash(c.phase)));
    line("");
    // The heading is printed for an empty list too, as "Requirements (0):", and the same goes for
    // constraints and decisions.
    line(fmt::format("Requirements ({}):", c.requirements.size()));
    for (const auto& r : c.requirements) {
      line(fmt::format(" - [{}] {}", r.must ? "MUST" : "SHOULD", shown(r.statement)));
    }
    line("");
    line(fmt::format("Constraints ({}):", c.constraints.size()));
    for (const auto& k : c.constraints) {
      line(fmt::format(" - [{}] {}", k.hard ? "HARD" : "SOFT", shown(k.statement)));
    }
    line("");
    line(fmt::format("Decisions ({}):", c.decisions.size()));
    for (const auto& d : c.decisions) {
      line(fmt::format(" - {} (Rationale: {})", shown(d.decision), shown(d.rationale)));
    }
  });
}

void print_rename_result(OutputMode mode, const nlohmann::json& result,
                         const std::string& fallback_name) {
  if (print_machine_form(mode, result)) return;
  // The fallback stays unless the result is an object whose "name" is a string. {"name": "Plan"}
  // prints "Renamed drawing to Plan", while {"name": null}, an object without the key or a result
  // that is no object prints the fallback. An empty string counts as a name and replaces it.
  std::string name = fallback_name;
  if (result.is_object()) {
    if (auto it = result.find("name"); it != result.end() && it->is_string()) {
      name = it->get<std::string>();
    }
  }
  line(fmt::format("Renamed drawing to {}", shown(name)));
}

RecordListPrinter<IssueSummary> issue_list_printer(OutputMode mode) {
  return {mode,
          {[] {
             line(columns({{"ID", 8}, {"STATUS", 10}, {"TITLE", 36}, {"MESSAGES", 12}}));
             line(std::string(70, '-'));
           },
           [](const IssueSummary& i) {
             // The "#" takes one place of the 8 wide ID column, so the number is padded to 7:
             // local id 12 gives "#12" and five spaces, and STATUS stays under its heading.
             line("#" + columns({{std::to_string(i.local_id), 7},
                                 {shown(i.status), 10},
                                 {shown(i.title), 36},
                                 {std::to_string(i.messages.size()), 12}}));
           },
           nullptr}};
}

void print_issue_created(OutputMode mode, const IssueSummary& issue) {
  print_record_result(mode, issue, [&] {
    line(fmt::format("Created #{} {} ({})", issue.local_id, shown(issue.title), shown(issue.id)));
  });
}

void print_issue_updated(OutputMode mode, const nlohmann::json& value,
                         const std::string& issue_id) {
  if (print_machine_form(mode, value)) return;
  line(fmt::format("Updated issue {}", issue_id));
}

void print_drawing_diff(OutputMode mode, const LocalDiffResult& diff) {
  print_record_result(mode, diff, [&] {
    line(fmt::format("Diff: {} <-> {}", diff.target_a, diff.target_b));
    // The totals come from diff.stats and are not counted from the entries printed below, so
    // whoever fills the result must keep the two in step.
    line(fmt::format("Elements: +{} -{} ~{}", diff.stats.elements_added,
                     diff.stats.elements_removed, diff.stats.elements_modified));
    // A removed element shows its old text and an added one its new text on the same line; a
    // modified one shows both on lines of their own. An absent text prints as empty.
    for (const auto& e : diff.elements_diff) {
      if (e.status == "removed") {
        line(fmt::format(" - [element] {} {}", shown(e.id), shown(e.before.value_or(""))));
      } else if (e.status == "added") {
        line(fmt::format(" + [element] {} {}", shown(e.id), shown(e.after.value_or(""))));
      } else if (e.status == "modified") {
        line(fmt::format(" ~ [element] {}", shown(e.id)));
        line(fmt::format("     before: {}", shown(e.before.value_or(""))));
        line(fmt::format("     after:  {}", shown(e.after.value_or(""))));
      }
    }
    for (const auto& e : diff.issues_diff) {
      if (e.status == "removed") {
        line(fmt::format(" - [issue] {} {}", shown(e.id), shown(e.before.value_or(""))));
      } else if (e.status == "added") {
        line(fmt::format(" + [issue] {} {}", shown(e.id), shown(e.after.value_or(""))));
      }
    }
  });
}

void print_sql_query_result(OutputMode mode, const SqlQueryResult& result) {
  print_record_result(mode, result, [&] {
    line(fmt::format("Rows returned: {}", result.rows_count));
    line("");
    // Starts as an array and not as a default value, which would be null: a query without rows
    // then prints [] instead of null. The rows are copied into it, so the whole result is held
    // twice while it prints.
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& r : result.rows) rows.push_back(r);
    line(json_text(rows, JsonLayout::Indented));
  });
}

void print_sql_mutate_result(OutputMode mode, const SqlMutateResult& result) {
  print_record_result(mode, result, [&] {
    line(fmt::format("Mutated drawing successfully. Changes: {}", result.change_count));
  });
}

}  // namespace plotvane::cli
