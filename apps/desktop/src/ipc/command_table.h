// The application's IPC command surface in one table: for each of the 50 commands its
// name, whether it runs at once (on the shell's IPC thread) or as a task (on the task
// pool), its parameters in extraction order with their JSON keys and kinds, and the
// handler slot it is routed to.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace plotvane::app {

enum class Runs : uint8_t { at_once, task };

enum class ParamKind : uint8_t {
  app,            // the application handle
  window,         // the window whose own webview called
  webview,        // the calling webview with its resource table
  traffic_state,  // the managed TrafficLightState
  raw_request,    // body and headers, whatever the payload
  text,           // JSON string
  boolean,        // JSON true / false
  number,         // any JSON number, as a double
  resource_id,    // JSON integer 0 .. 4294967295
  byte_array,     // JSON array of integers 0 .. 255
  header_pairs,   // JSON array of [name, value] string pairs
  record,         // a record type (object or array form)
  record_list,    // JSON array of records
};

enum class RecordKind : uint8_t {
  none,
  mkdir_options,
  dock_drawing,
  python_job_request,
  thumbnail_request
};

// The longest text a path argument may be: a path the system takes (4096 bytes) even
// when written as a file URL with every byte percent-encoded. A longer text is refused
// before it becomes a path, whose every step costs by its length.
inline constexpr size_t kLongestPathText = 3 * 4096 + 16;

struct Param {
  ParamKind kind;
  std::string_view key = {};  // JSON arguments only
  bool optional = false;
  RecordKind record = RecordKind::none;
  size_t longest = 0;  // a text's bound in bytes; 0: none
};

struct CommandRow {
  std::string_view name;
  Runs runs;
  std::span<const Param> params;
  // A large raw body reaches the handler still arriving (RawRequest::stream); for other
  // rows it is read whole first.
  bool streamed_body = false;
};

inline constexpr size_t kCommandCount = 50;
inline constexpr size_t kShortestName = 7;
inline constexpr size_t kLongestName = 28;

// The rows, in the table's order; a row's index is its handler slot.
std::span<const CommandRow> command_table();

// The row index of `name`, compared as bytes after a length test; nothing is allocated.
std::optional<size_t> find_command(std::string_view name);

std::string_view param_kind_name(ParamKind kind);
std::string_view record_name(RecordKind kind);

}  // namespace plotvane::app
