// The tool's output records: what a command puts into `data` (JSON mode), prints as
// compact JSON (raw mode) or turns into a generic value. Each record's member list below
// is its one declaration; see record_json.h for how it drives the three forms.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "output/record_json.h"

namespace plotvane::cli {

// A default value has the compact form {"authenticated":false,"source":""}: the four optional
// texts vanish, while the empty `source` still shows.
struct AuthStatus {
  bool authenticated = false;
  std::string source;
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> token_preview;
};

// Zero and absent stay apart in the counts: a present 0 is written as 0, because the conversion
// tests for presence, not for the value.
struct DrawingSummary {
  std::string id;
  std::string name;
  std::optional<std::string> version;
  std::optional<std::string> source;
  std::optional<std::uint64_t> elements_count;
  std::optional<std::uint64_t> layers_count;
  std::optional<std::uint64_t> issues_count;
  std::optional<std::string> background_color;
};

// Position and size are reals, so a width of 12 is written 12.0; a NaN would print as null with
// its key still there.
struct ElementSummary {
  std::string id;
  std::string element_type;
  std::optional<std::string> label;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::optional<std::string> layer_id;
  std::optional<std::string> frame_id;
  // The two flags start at opposite values: an element whose flags nobody sets reads as visible
  // and not locked.
  bool is_visible = true;
  bool locked = false;
  std::optional<std::string> model_type;
  std::optional<std::string> code;
};

// Only `id` is certain to appear. With id "a" and a size of 2048 the compact form is
// {"id":"a","size_bytes":2048}.
struct ExternalFileSummary {
  std::string id;
  std::optional<std::string> revision_id;
  std::optional<std::string> source_name;
  std::optional<std::string> mime_type;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::string> checksum;
};

// Has no optional member, so its three keys are fixed and `must` is written as false rather than
// dropped.
struct CharterRequirementSummary {
  std::string id;
  std::string statement;
  bool must = false;
};

// Same shape as CharterRequirementSummary except for the flag's key, so a reader cannot handle
// both lists by one flag name.
struct CharterConstraintSummary {
  std::string id;
  std::string statement;
  bool hard = false;
};

// The main text is under `decision`, not `statement` as in the other two charter entries, and an
// empty `rationale` is written as "".
struct CharterDecisionSummary {
  std::string id;
  std::string decision;
  std::string rationale;
  bool accepted = false;
};

// The four texts may be missing but the three lists may not: an empty charter gives
// {"requirements":[],"constraints":[],"decisions":[]}.
struct CharterSummary {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> objective;
  std::optional<std::string> phase;
  // The list conversion converts item by item, so an element type without its own RecordFields
  // would not compile when the charter is converted.
  std::vector<CharterRequirementSummary> requirements;
  std::vector<CharterConstraintSummary> constraints;
  std::vector<CharterDecisionSummary> decisions;
};

struct IssueMessageSummary {
  std::string id;
  std::optional<std::string> author_name;  // written as null when absent
  std::string content;
  // Not optional, so a time nobody sets prints as 0 instead of leaving the key out.
  std::int64_t created_at = 0;
};

struct IssueSummary {
  std::string id;
  std::int64_t local_id = 0;
  std::string title;
  std::string status;
  // Left out when absent, unlike IssueMessageSummary::author_name: a reader tests for the key here
  // and for null there.
  std::optional<std::string> dismissed_reason;
  std::string author_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  // Written in the order of the vector, since the conversion does not sort; an issue without
  // messages gets [].
  std::vector<IssueMessageSummary> messages;
};

struct RenderResult {
  std::string target;
  std::string format;
  std::string output_path;
  std::uint64_t size_bytes = 0;
  // Width and height are separate optionals, so either can appear without the other.
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string source;
  std::uint64_t time_ms = 0;
};

// `rows_count` is stored, not computed from `rows`; whoever fills the record must keep the two in
// step.
struct SqlQueryResult {
  std::uint64_t rows_count = 0;
  // Even in the declared-order form, the members of a row come in ascending key order, because
  // nlohmann::json has sorted them before they are copied into ordered_json.
  std::vector<nlohmann::json> rows;  // one free-form object per row
};

// `mutated` is a stored flag of its own and is not derived from the count, so both need setting.
struct SqlMutateResult {
  std::uint64_t change_count = 0;  // never below zero
  bool mutated = false;
};

// Only ever a generic value (the body of a remote issue update).
struct IssueUpdateRequest {
  // An absent member gives no key, a present empty text gives "". With only status "open" set the
  // body is {"status":"open"}; with nothing set it is {}.
  std::optional<std::string> title;
  std::optional<std::string> status;
  std::optional<std::string> dismissedReason;
};

// Only ever a generic value (renderer job files, export requests).
struct Viewport {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// Nothing here ties `status` to which texts are present; the code that fills the entry decides.
// With only `after` set, the key `before` does not appear.
struct LocalDiffEntry {
  std::string id;
  std::string status;  // "added", "removed" or "modified"
  std::optional<std::string> before;
  std::optional<std::string> after;
};

// Elements are counted in three kinds and issues in two; charter requirements and modified issues
// have no counter here.
struct LocalDiffStats {
  std::uint64_t elements_added = 0;
  std::uint64_t elements_removed = 0;
  std::uint64_t elements_modified = 0;
  std::uint64_t issues_added = 0;
  std::uint64_t issues_removed = 0;
};

// The three lists share one entry type, so a reader can handle them alike. `stats` is filled
// separately and not computed from them.
struct LocalDiffResult {
  std::string target_a;
  std::string target_b;
  std::vector<LocalDiffEntry> elements_diff;
  std::vector<LocalDiffEntry> charter_requirements_diff;
  std::vector<LocalDiffEntry> issues_diff;
  LocalDiffStats stats;
};

// Every member is written; absent values as null.
struct DesktopStatus {
  bool is_running = false;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> executable_path;
  // A default rather than a constant: it is written even when nothing is running, and a caller can
  // replace it.
  std::string deep_link_scheme = "plotvane://";
};

// Member lists.

template <>
struct RecordFields<AuthStatus> {
  // This list, not the struct, decides what is printed: a member added to the struct alone
  // compiles and stays missing from the output. It is a tuple because each Field's type depends on
  // its member's type.
  static constexpr auto fields = std::tuple{field("authenticated", &AuthStatus::authenticated),
                                            field("source", &AuthStatus::source),
                                            field("user_id", &AuthStatus::user_id),
                                            field("email", &AuthStatus::email),
                                            field("name", &AuthStatus::name),
                                            field("token_preview", &AuthStatus::token_preview)};
};

template <>
struct RecordFields<DrawingSummary> {
  // The position in the tuple sets the key's place in the text, so moving an entry changes the
  // printed bytes; the order in the struct has no effect.
  static constexpr auto fields =
      std::tuple{field("id", &DrawingSummary::id),
                 field("name", &DrawingSummary::name),
                 field("version", &DrawingSummary::version),
                 field("source", &DrawingSummary::source),
                 field("elements_count", &DrawingSummary::elements_count),
                 field("layers_count", &DrawingSummary::layers_count),
                 field("issues_count", &DrawingSummary::issues_count),
                 field("background_color", &DrawingSummary::background_color)};
};

template <>
struct RecordFields<ElementSummary> {
  // The key is a string apart from the member pointer: renaming the struct member leaves the
  // output as it was, while editing the string changes it for every reader.
  static constexpr auto fields = std::tuple{field("id", &ElementSummary::id),
                                            field("element_type", &ElementSummary::element_type),
                                            field("label", &ElementSummary::label),
                                            field("x", &ElementSummary::x),
                                            field("y", &ElementSummary::y),
                                            field("width", &ElementSummary::width),
                                            field("height", &ElementSummary::height),
                                            field("layer_id", &ElementSummary::layer_id),
                                            field("frame_id", &ElementSummary::frame_id),
                                            field("is_visible", &ElementSummary::is_visible),
                                            field("locked", &ElementSummary::locked),
                                            field("model_type", &ElementSummary::model_type),
                                            field("code", &ElementSummary::code)};
};

template <>
struct RecordFields<ExternalFileSummary> {
  // Without a presence argument, field() goes by the member's type: `id` is a std::string and gets
  // Always, the other five are std::optional and get Optional.
  static constexpr auto fields = std::tuple{field("id", &ExternalFileSummary::id),
                                            field("revision_id", &ExternalFileSummary::revision_id),
                                            field("source_name", &ExternalFileSummary::source_name),
                                            field("mime_type", &ExternalFileSummary::mime_type),
                                            field("size_bytes", &ExternalFileSummary::size_bytes),
                                            field("checksum", &ExternalFileSummary::checksum)};
};

template <>
struct RecordFields<CharterRequirementSummary> {
  // Applied to each item of CharterSummary::requirements, so a key added here appears in every
  // element of that array.
  static constexpr auto fields =
      std::tuple{field("id", &CharterRequirementSummary::id),
                 field("statement", &CharterRequirementSummary::statement),
                 field("must", &CharterRequirementSummary::must)};
};

template <>
struct RecordFields<CharterConstraintSummary> {
  // Having `fields` is what makes the struct satisfy the Record concept and so selects the record
  // overload of to_json_value.
  static constexpr auto fields =
      std::tuple{field("id", &CharterConstraintSummary::id),
                 field("statement", &CharterConstraintSummary::statement),
                 field("hard", &CharterConstraintSummary::hard)};
};

template <>
struct RecordFields<CharterDecisionSummary> {
  static constexpr auto fields = std::tuple{field("id", &CharterDecisionSummary::id),
                                            field("decision", &CharterDecisionSummary::decision),
                                            field("rationale", &CharterDecisionSummary::rationale),
                                            field("accepted", &CharterDecisionSummary::accepted)};
};

template <>
struct RecordFields<CharterSummary> {
  // The last three entries are vectors of records. Their items are converted through their own
  // lists, so key order inside them is set there, not here.
  static constexpr auto fields = std::tuple{field("title", &CharterSummary::title),
                                            field("description", &CharterSummary::description),
                                            field("objective", &CharterSummary::objective),
                                            field("phase", &CharterSummary::phase),
                                            field("requirements", &CharterSummary::requirements),
                                            field("constraints", &CharterSummary::constraints),
                                            field("decisions", &CharterSummary::decisions)};
};

template <>
struct RecordFields<IssueMessageSummary> {
  // The explicit presence matters: by type alone `author_name` would be Optional and its key would
  // vanish. A message without a name gives
  // {"id":"m1","author_name":null,"content":"hi","created_at":0}.
  static constexpr auto fields =
      std::tuple{field("id", &IssueMessageSummary::id),
                 field("author_name", &IssueMessageSummary::author_name, Presence::NullWhenAbsent),
                 field("content", &IssueMessageSummary::content),
                 field("created_at", &IssueMessageSummary::created_at)};
};

template <>
struct RecordFields<IssueSummary> {
  // `messages` comes last, so the issue's own values are all printed before the nested array.
  static constexpr auto fields =
      std::tuple{field("id", &IssueSummary::id),
                 field("local_id", &IssueSummary::local_id),
                 field("title", &IssueSummary::title),
                 field("status", &IssueSummary::status),
                 field("dismissed_reason", &IssueSummary::dismissed_reason),
                 field("author_id", &IssueSummary::author_id),
                 field("created_at", &IssueSummary::created_at),
                 field("updated_at", &IssueSummary::updated_at),
                 field("messages", &IssueSummary::messages)};
};

template <>
struct RecordFields<RenderResult> {
  // When both dimensions are absent, `source` follows `size_bytes` directly, so readers should go
  // by key and not by position.
  static constexpr auto fields = std::tuple{field("target", &RenderResult::target),
                                            field("format", &RenderResult::format),
                                            field("output_path", &RenderResult::output_path),
                                            field("size_bytes", &RenderResult::size_bytes),
                                            field("width", &RenderResult::width),
                                            field("height", &RenderResult::height),
                                            field("source", &RenderResult::source),
                                            field("time_ms", &RenderResult::time_ms)};
};

template <>
struct RecordFields<SqlQueryResult> {
  // Rows need no member list: the vector overload hands each one to the overload for JSON values,
  // which copies it whatever its keys are.
  static constexpr auto fields = std::tuple{field("rows_count", &SqlQueryResult::rows_count),
                                            field("rows", &SqlQueryResult::rows)};
};

template <>
struct RecordFields<SqlMutateResult> {
  // Three changed rows with the flag set give {"change_count":3,"mutated":true}.
  static constexpr auto fields = std::tuple{field("change_count", &SqlMutateResult::change_count),
                                            field("mutated", &SqlMutateResult::mutated)};
};

template <>
struct RecordFields<IssueUpdateRequest> {
  // `dismissedReason` is camel case, where IssueSummary writes the snake case `dismissed_reason`;
  // the two keys are not interchangeable. The generic form sorts by name, so it comes before
  // `status` and `title` despite its place here.
  static constexpr auto fields = std::tuple{
      field("title", &IssueUpdateRequest::title), field("status", &IssueUpdateRequest::status),
      field("dismissedReason", &IssueUpdateRequest::dismissedReason)};
};

template <>
struct RecordFields<Viewport> {
  // record_generic sorts the keys, so 800 by 600 at (0, -20) dumps as
  // {"height":600.0,"width":800.0,"x":0.0,"y":-20.0}, not in the order given here.
  static constexpr auto fields =
      std::tuple{field("x", &Viewport::x), field("y", &Viewport::y),
                 field("width", &Viewport::width), field("height", &Viewport::height)};
};

template <>
struct RecordFields<LocalDiffEntry> {
  // Serves all three diff arrays of LocalDiffResult, so a change here shows in each of them.
  static constexpr auto fields =
      std::tuple{field("id", &LocalDiffEntry::id), field("status", &LocalDiffEntry::status),
                 field("before", &LocalDiffEntry::before), field("after", &LocalDiffEntry::after)};
};

template <>
struct RecordFields<LocalDiffStats> {
  // All five keys are written even at zero, so a comparison without differences still has a full
  // set of counters.
  static constexpr auto fields =
      std::tuple{field("elements_added", &LocalDiffStats::elements_added),
                 field("elements_removed", &LocalDiffStats::elements_removed),
                 field("elements_modified", &LocalDiffStats::elements_modified),
                 field("issues_added", &LocalDiffStats::issues_added),
                 field("issues_removed", &LocalDiffStats::issues_removed)};
};

template <>
struct RecordFields<LocalDiffResult> {
  // `stats` is a record inside a record: to_json_value calls itself with that type's own list and
  // puts a nested object at the end.
  static constexpr auto fields =
      std::tuple{field("target_a", &LocalDiffResult::target_a),
                 field("target_b", &LocalDiffResult::target_b),
                 field("elements_diff", &LocalDiffResult::elements_diff),
                 field("charter_requirements_diff", &LocalDiffResult::charter_requirements_diff),
                 field("issues_diff", &LocalDiffResult::issues_diff),
                 field("stats", &LocalDiffResult::stats)};
};

template <>
struct RecordFields<DesktopStatus> {
  static constexpr auto fields = std::tuple{
      field("is_running", &DesktopStatus::is_running),
      field("pid", &DesktopStatus::pid, Presence::NullWhenAbsent),
      field("executable_path", &DesktopStatus::executable_path, Presence::NullWhenAbsent),
      field("deep_link_scheme", &DesktopStatus::deep_link_scheme)};
};

}  // namespace plotvane::cli
