/*
 * Keeps one handler per command row and one decoder per record kind. The constructor fills every
 * command slot with a rejecting stub, then the concerns' functions called by make_registry replace
 * stubs by command name. The vectors run parallel to the command table, so a row number from
 * find_command indexes them directly.
 */
#include "ipc/handler_registry.h"

#include <cstdio>
#include <cstdlib>

#include "ipc/messages.h"
#include "ipc/records.h"

namespace plotvane::app {

namespace {

// Until its concern binds a decoder, a record is kept as its JSON value in either form.
RecordDecoder json_record(RecordKind kind) {
  return [kind](const platform::json::Node& node) -> Result<DecodedRecord> {
    using Kind = platform::json::Node::Kind;
    // Both forms of a record pass; a text, number, boolean or null is refused with the record's
    // name in the reason.
    if (node.kind != Kind::object && node.kind != Kind::array) {
      return fail(DesktopError::invalid_args(platform::json::messages::invalid_type(
          node, platform::json::messages::record_expected(record_name(kind)))));
    }
    return DecodedRecord::of(platform::json::plain_value_of(node));
  };
}

}  // namespace

HandlerRegistry::HandlerRegistry() {
  auto rows = command_table();
  for (const auto& row : rows) {
    std::string_view name = row.name;
    // Capturing the view is enough, because the names are literals in the constant table.
    handlers_.push_back([name](Call&) -> Outcome {
      return fail(DesktopError::failed(messages::not_built_yet(name)));
    });
    stub_.push_back(true);
  }
  // One slot for each RecordKind, from none = 0 to thumbnail_request = 4; a new kind needs a
  // larger size. Slot 0 stays an empty function, which throws if called.
  decoders_.resize(5);
  decoders_[static_cast<size_t>(RecordKind::mkdir_options)] = decoder_of<MkdirOptions>();
  decoders_[static_cast<size_t>(RecordKind::dock_drawing)] = decoder_of<DockDrawing>();
  decoders_[static_cast<size_t>(RecordKind::python_job_request)] =
      json_record(RecordKind::python_job_request);
  decoders_[static_cast<size_t>(RecordKind::thumbnail_request)] =
      json_record(RecordKind::thumbnail_request);
}

void HandlerRegistry::bind(std::string_view name, Handler handler) {
  auto row = find_command(name);
  if (!row) {
    std::fprintf(stderr, "binding a handler to an unknown command: %.*s\n",
                 static_cast<int>(name.size()), name.data());
    std::abort();
  }
  // A second binding of the same name silently replaces the first.
  handlers_[*row] = std::move(handler);
  stub_[*row] = false;
}

std::vector<std::string_view> HandlerRegistry::stubbed() const {
  std::vector<std::string_view> names;
  auto rows = command_table();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (stub_[i]) names.push_back(rows[i].name);
  }
  return names;
}

void HandlerRegistry::bind_record(RecordKind kind, RecordDecoder decoder) {
  // A kind outside the five slots makes at() throw and does not grow the vector.
  decoders_.at(static_cast<size_t>(kind)) = std::move(decoder);
}

const RecordDecoder& HandlerRegistry::record_decoder(RecordKind kind) const {
  return decoders_.at(static_cast<size_t>(kind));
}

HandlerRegistry make_registry() {
  HandlerRegistry registry;
  bind_core_commands(registry);
  bind_file_commands(registry);
  bind_transfer_commands(registry);
  bind_opened_commands(registry);
  bind_python_commands(registry);
  bind_thumbnail_commands(registry);
  bind_auth_commands(registry);
  bind_skills_commands(registry);
  return registry;
}

}  // namespace plotvane::app
