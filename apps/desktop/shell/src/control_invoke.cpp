// The invoke call made of a control request, and the answer lines its responder writes
// (see control_parts.h).
#include <fmt/format.h>

#include "control_parts.h"

namespace plotvane::shell::control {

namespace {

// The sink holds `done` by shared pointer, so a responder dropped without an answer still runs it,
// from the destructor of the last copy. Each answer becomes one line that starts with the id: for
// id 7 and the value [1,2] it is {"id":7,"ok":true,"value":[1,2]}.
Responder invoke_responder(LineWriter write, const Json& id, std::shared_ptr<AnswerDone> done) {
  auto sink = [write = std::move(write), id, done = std::move(done)](const IpcAnswer& answer) {
    std::string head = fmt::format("{{\"id\":{},", dump(id));
    switch (answer.kind) {
      case IpcAnswer::Kind::json:
        // The value is spliced in as text and not parsed again, so `answer.json` has to be one
        // complete JSON value without a raw line break.
        write(head + "\"ok\":true,\"value\":" + answer.json + "}\n", nullptr, nullptr);
        break;
      case IpcAnswer::Kind::raw:
        // Line and body go out in a single `write` call, because answers from other threads share
        // the connection and must not land between them.
        write(head + fmt::format("\"ok\":true,\"bodyLength\":{}}}\n", answer.raw.size()),
              &answer.raw, nullptr);
        break;
      case IpcAnswer::Kind::file:
        write(head + fmt::format("\"ok\":true,\"bodyLength\":{}}}\n", answer.file->size), nullptr,
              answer.file.get());
        break;
      case IpcAnswer::Kind::rejected:
        // The kind, when the rejecting layer names one, follows the unchanged members.
        write(head + "\"ok\":false,\"error\":" + answer.json +
                  (answer.error_kind.empty() ? std::string()
                                             : ",\"kind\":" + json_string(answer.error_kind)) +
                  "}\n",
              nullptr, nullptr);
        break;
    }
    if (done) done->run();
  };
  return Responder(std::move(sink), /*takes_files=*/true);
}

// Takes {"A":"1"} as well as [["A","1"]]; the array form can repeat a name. Entries of another
// shape are skipped without failing the call.
Headers headers_of(const Json& message) {
  Headers headers;
  auto it = message.find("headers");
  if (it == message.end()) return headers;
  if (it->is_object()) {
    for (const auto& [name, value] : it->items()) {
      if (value.is_string()) headers.emplace_back(name, value.get<std::string>());
    }
  } else if (it->is_array()) {
    for (const auto& pair : *it) {
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
        headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    }
  }
  return headers;
}

}  // namespace

InvokeRequest invoke_request(Incoming& incoming, std::shared_ptr<BodyStream> stream,
                             LineWriter write, std::shared_ptr<AnswerDone> done) {
  const Json& message = incoming.message;
  InvokeRequest request;
  request.cmd = text_member(message, "cmd");
  request.window = text_member(message, "window");
  // A "webview" that is present but not a string gives an empty label; only a missing one falls
  // back to the window's.
  request.webview = message.contains("webview") ? text_member(message, "webview") : request.window;
  // The first source found wins: with a body, streamed or read, "args" is not looked at.
  if (stream) {
    request.payload = RawPayload{{}, std::move(stream)};
  } else if (incoming.body) {
    // The bytes are moved out, so `incoming.body` can't be used again after this call.
    request.payload = RawPayload{std::move(*incoming.body), nullptr};
  } else if (auto it = message.find("args"); it != message.end()) {
    request.payload = JsonPayload{dump(*it)};
  } else {
    request.payload = JsonPayload{"{}"};
  }
  request.headers = headers_of(message);
  request.responder = invoke_responder(std::move(write), incoming.id, std::move(done));
  return request;
}

}  // namespace plotvane::shell::control
