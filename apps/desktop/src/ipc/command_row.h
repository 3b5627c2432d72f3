// One row of the application's IPC command surface: the command's name, where it runs,
// its parameters in extraction order and the handler the row holds. The parameters and
// the handler come from one place (ipc/handler.h deduces both from the handler's
// signature), so a row and its handler cannot disagree.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ipc/call.h"
#include "plotvane/platform/json/tree.h"

namespace plotvane::app {

// Where the dispatcher runs a handler: at once on the shell's IPC thread, as a task on
// the task pool, or on the blocking pool (for a handler that waits on the disk or a
// child for its whole length).
enum class Runs : uint8_t { at_once, task, blocking };

enum class ParamKind : uint8_t {
  app,            // the application handle
  window,         // the window whose own webview called
  webview,        // the calling webview with its resource table
  traffic_state,  // the managed TrafficLightState
  raw_request,    // body and headers, whatever the payload
  file_bodies,    // whether the caller's channel takes an answer sent from a file
  text,           // JSON string
  boolean,        // JSON true / false
  number,         // any JSON number, as a double
  resource_id,    // JSON integer 0 .. 4294967295
  byte_array,     // JSON array of integers 0 .. 255
  header_pairs,   // JSON array of [name, value] string pairs
  record,         // a record type (object or array form)
  record_list,    // JSON array of records
};

// The longest text a path argument may be: a path the system takes (4096 bytes) even
// when written as a file URL with every byte percent-encoded. A longer text is refused
// before it becomes a path, whose every step costs by its length.
inline constexpr size_t kLongestPathText = 3 * 4096 + 16;

// Reads one record from its JSON tree; the error holds the reader's reason.
using RecordDecoder = Result<DecodedRecord> (*)(const platform::json::Node&);

struct Param {
  ParamKind kind;
  std::string_view key = {};  // JSON arguments only
  bool optional = false;
  RecordDecoder record = nullptr;  // records and lists of records
  size_t longest = 0;              // a text's bound in bytes; 0: none
};

// The row's handler: takes the extracted parameters out of the call and answers.
using Invoke = Outcome (*)(Call&);

struct CommandHandler {
  std::span<const Param> params;
  Invoke invoke = nullptr;
};

struct CommandRow {
  std::string_view name;
  Runs runs;
  CommandHandler handler;
  // A large raw body reaches the handler still arriving (RawRequest::stream); for other
  // rows it is read whole first.
  bool streamed_body = false;
};

// The row named `name`, compared as bytes; nothing is allocated.
const CommandRow* find_command(std::span<const CommandRow> rows, std::string_view name);

}  // namespace plotvane::app
