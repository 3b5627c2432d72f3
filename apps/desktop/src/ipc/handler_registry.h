// The handlers of the command table, bound by the concern that owns each command in
// its own file. A command whose concern is not built yet keeps a stub that rejects
// with "not built yet: <name>".
#pragma once

#include <any>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/call.h"
#include "ipc/command_table.h"
#include "plotvane/platform/json/record_reader.h"
#include "plotvane/platform/json/tree.h"

namespace plotvane::app {

// A record read by its decoder. The std::any is wrapped, in a type that converts from
// nothing else, because clang cannot compile std::expected<std::any, E> against libstdc++
// 12: std::any converts from anything, so the check of expected's converting constructors
// depends on itself.
class DecodedRecord {
 public:
  DecodedRecord() = default;
  template <class T>
  static DecodedRecord of(T record) {
    DecodedRecord decoded;
    decoded.value = std::move(record);
    return decoded;
  }
  std::any value;
};

// Reads one record from its JSON tree; the error holds the reader's reason.
using RecordDecoder = std::function<Result<DecodedRecord>(const platform::json::Node&)>;

// The decoder of a record type with a JSON reader (platform::json::decode).
template <class T>
RecordDecoder decoder_of() {
  return [](const platform::json::Node& node) -> Result<DecodedRecord> {
    T value{};
    if (auto read = platform::json::decode(node, value, platform::json::Source()); !read) {
      return fail(DesktopError::invalid_args(read.error().message));
    }
    return DecodedRecord::of(std::move(value));
  };
}

class HandlerRegistry {
 public:
  HandlerRegistry();

  // Binds a command's handler; an unknown name is a programming error and aborts.
  void bind(std::string_view name, Handler handler);
  const Handler& handler(size_t row) const { return handlers_.at(row); }
  // Names still bound to their stub.
  std::vector<std::string_view> stubbed() const;

  void bind_record(RecordKind kind, RecordDecoder decoder);
  const RecordDecoder& record_decoder(RecordKind kind) const;

 private:
  std::vector<Handler> handlers_;
  std::vector<bool> stub_;
  std::vector<RecordDecoder> decoders_;
};

// The concerns' binding functions, each in its concern's folder.
void bind_core_commands(HandlerRegistry& registry);       // the desktop core's 8
void bind_file_commands(HandlerRegistry& registry);       // files, saves, grants, recents
void bind_transfer_commands(HandlerRegistry& registry);   // binary, uploads, previews, dock
void bind_opened_commands(HandlerRegistry& registry);     // queues of opened documents, callbacks
void bind_python_commands(HandlerRegistry& registry);     // the managed runtime and Python jobs
void bind_thumbnail_commands(HandlerRegistry& registry);  // model thumbnails
void bind_auth_commands(HandlerRegistry& registry);       // bearer token
void bind_skills_commands(HandlerRegistry& registry);     // bundled skills

// A registry with every concern's bindings.
HandlerRegistry make_registry();

}  // namespace plotvane::app
