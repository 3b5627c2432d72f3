/*
 * Turns setup phases and child output lines into SetupProgress values, and those values into JSON.
 * Both line readers, dependency_progress and parse_setup_progress_line, start from setup_progress,
 * which fills only the phase and step count, and then add a detail or check counts. The build in
 * provision.cpp hands them to its sync and validation steps.
 */
#include "plotvane/runtime/progress.h"

#include <nlohmann/json.hpp>

#include "plotvane/platform/json/record_reader.h"

namespace plotvane::runtime {

namespace json = plotvane::platform::json;

SetupProgress setup_progress(std::string_view phase, std::uint8_t completed_steps) {
  SetupProgress out;
  out.phase = std::string(phase);
  out.completed_steps = completed_steps;
  return out;
}

// Members keep the order written here, and unset ones appear as null rather than being left out:
// setup_progress("python", 0) gives "phase", "completedSteps" 0 and four nulls.
std::string setup_progress_json(const SetupProgress& progress) {
  auto optional = [](const auto& value) -> nlohmann::ordered_json {
    if (!value) return nullptr;
    return *value;
  };
  nlohmann::ordered_json out = {{"phase", progress.phase},
                                {"completedSteps", progress.completed_steps},
                                {"completedChecks", optional(progress.completed_checks)},
                                {"totalChecks", optional(progress.total_checks)},
                                {"detail", optional(progress.detail)},
                                {"error", optional(progress.error)}};
  // uv's lines are UTF-8 (checked when read); replacing is only a guard for messages
  // that carry paths.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool is_progress_candidate(std::string_view line) {
  for (std::string_view prefix :
       {"Downloading ", "Downloaded ", "Prepared ", "Installed ", "PLOTVANE_SETUP_PROGRESS "}) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

// Every line passed in becomes the detail; the prefix test in is_progress_candidate is a separate
// call.
std::optional<SetupProgress> dependency_progress(std::string_view line) {
  SetupProgress out = setup_progress("dependencies", 1);
  out.detail = std::string(line);
  return out;
}

namespace {

// The two counts of a progress value; other members are ignored.
struct ProgressCounts {
  std::uint32_t completed = 0;
  // A total still at 0 after decoding fails the range check in parse_setup_progress_line.
  std::uint32_t total = 0;
};

}  // namespace
}  // namespace plotvane::runtime

// A specialization has to stand in a namespace enclosing its template, so plotvane::runtime is
// closed above and reopened below.
template <>
struct plotvane::platform::json::Record<plotvane::runtime::ProgressCounts> {
  using Counts = plotvane::runtime::ProgressCounts;
  static constexpr std::string_view name = "ProgressCounts";
  static constexpr auto fields =
      std::tuple{field("completed", &Counts::completed), field("total", &Counts::total)};
};

namespace plotvane::runtime {

std::optional<SetupProgress> parse_setup_progress_line(std::string_view line) {
  if (line.size() < kProgressLinePrefix.size() || !line.starts_with(kProgressLinePrefix)) {
    return std::nullopt;
  }
  auto tree = json::parse_tree(line.substr(kProgressLinePrefix.size()));
  // Only the object form counts: an array would otherwise be read by position.
  if (!tree || tree->kind != json::Node::Kind::object) return std::nullopt;
  ProgressCounts counts;
  if (!json::decode(*tree, counts, json::Source())) return std::nullopt;
  // 0 of 5 and 5 of 5 pass; 6 of 5 and 0 of 0 are dropped, so a reader can divide by the total.
  if (counts.total < 1 || counts.completed > counts.total) return std::nullopt;
  SetupProgress out = setup_progress("validating", 2);
  out.completed_checks = counts.completed;
  out.total_checks = counts.total;
  return out;
}

}  // namespace plotvane::runtime
