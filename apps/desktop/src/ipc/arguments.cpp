// Parameter extraction: the kinds of the command table read from the request, with the
// exact rejection texts. Type-mismatch reasons come from the JSON record reader with
// every string value blanked first, so no text the page sent (a token, say) is echoed.
#include <algorithm>

#include "ipc/dispatch.h"
#include "ipc/messages.h"
#include "ipc/payload.h"
#include "plotvane/platform/json/messages.h"
#include "plotvane/platform/json/outside_text.h"
#include "plotvane/platform/json/record_reader.h"

namespace plotvane::app {

namespace json = platform::json;
using Node = json::Node;

namespace {

// Only the text is cleared. Kinds and nesting stay as they were, so a second decode meets the same
// type mismatches as the first.
void blank_strings(Node& node) {
  if (node.kind == Node::Kind::string) node.text.clear();
  for (auto& item : node.items) blank_strings(item);
}

std::string without_string_values(std::string message) {
  const std::string_view blank = "string \"\"";
  // Each replacement shortens the message, so the loop ends. For example, 'string "", expected a
  // boolean' becomes 'string, expected a boolean'.
  for (size_t at; (at = message.find(blank)) != std::string::npos;)
    message.replace(at, blank.size(), "string");
  return message;
}

// Decodes with `decode`; on failure decodes the blanked tree again for the reason.
template <class F>
auto decode_safely(const Node& node, F decode) -> decltype(decode(node)) {
  auto result = decode(node);
  if (result) return result;
  // The copy is made only after a failure; a successful decode does not pay for it.
  Node blanked = node;
  blank_strings(blanked);
  auto again = decode(blanked);
  // If the blanked tree decodes, the failure depended on the content of a string, and a fixed
  // reason is given instead of the first error.
  std::string reason = again ? std::string("invalid value") : again.error().message();
  return fail(DesktopError::invalid_args(without_string_values(std::move(reason))));
}

// Adapts the JSON reader to decode_safely: the value starts value-initialised, and the reader's
// error is turned into a DesktopError.
template <class T>
Result<T> decode_as(const Node& node) {
  return decode_safely(node, [](const Node& n) -> Result<T> {
    T value{};
    if (auto read = json::decode(n, value, json::Source()); !read)
      return fail(DesktopError::invalid_args(read.error().message));
    return value;
  });
}

// Decoded as lists of any length first, so that a wrong count gets its own reason: ["a","b","c"]
// is refused for its length 3 without showing its content. Order and repeated names are kept.
Result<shell::Headers> decode_header_pairs(const Node& node) {
  auto lists = decode_as<std::vector<std::vector<std::string>>>(node);
  if (!lists) return fail_with(lists.error());
  shell::Headers headers;
  for (auto& pair : *lists) {
    if (pair.size() != 2)
      return fail(DesktopError::invalid_args(
          json::messages::invalid_length(pair.size(), "a tuple of size 2")));
    headers.emplace_back(std::move(pair[0]), std::move(pair[1]));
  }
  return headers;
}

Result<Arg> decode_json_arg(const Param& param, const Node& node) {
  // Lifts a typed result into a Result<Arg>, passing an error on unchanged.
  auto wrap = [](auto result) -> Result<Arg> {
    if (!result) return fail_with(result.error());
    return Arg(std::move(*result));
  };
  switch (param.kind) {
    case ParamKind::text:
      return wrap(decode_as<std::string>(node));
    case ParamKind::boolean:
      return wrap(decode_as<bool>(node));
    case ParamKind::number:
      return wrap(decode_as<double>(node));
    case ParamKind::resource_id:
      return wrap(decode_as<uint32_t>(node));
    case ParamKind::byte_array:
      return wrap(decode_as<std::vector<uint8_t>>(node));
    case ParamKind::header_pairs:
      return wrap(decode_header_pairs(node));
    case ParamKind::record: {
      auto decoded = decode_safely(node, param.record);
      if (!decoded) return fail_with(decoded.error());
      return Arg(std::move(decoded->value));
    }
    case ParamKind::record_list: {
      if (node.kind != Node::Kind::array) {
        return fail(DesktopError::invalid_args(json::messages::invalid_type(node, "a sequence")));
      }
      std::vector<std::any> items;
      for (const auto& item : node.items) {
        auto decoded = decode_safely(item, param.record);
        // One bad record refuses the whole list; no partial list reaches a handler.
        if (!decoded) return fail_with(decoded.error());
        items.push_back(std::move(decoded->value));
      }
      // The list is stored as a single std::any, and the handler has to cast it back to
      // std::vector<std::any>.
      return Arg(std::any(std::move(items)));
    }
    default:
      break;
  }
  return fail(DesktopError::invalid_args("not a JSON argument"));
}

// Lists the kinds that extract_call fills from the app or the request itself. A new kind counts as
// JSON unless it is added here, and without a case in decode_json_arg it is then refused as "not a
// JSON argument".
bool is_json_kind(ParamKind kind) {
  switch (kind) {
    case ParamKind::app:
    case ParamKind::window:
    case ParamKind::webview:
    case ParamKind::traffic_state:
    case ParamKind::raw_request:
    case ParamKind::file_bodies:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::optional<std::string> RawRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Walks the row's parameters in order and appends one argument for each, so args[i] belongs to
// params[i]; an optional one left out still takes its place as NotGiven. The first failure ends
// the call. Raw bodies and streams are moved out of `request`, so it cannot be extracted a second
// time.
Result<Call> extract_call(shell::App& app, shell::InvokeRequest& request, const CommandRow& row) {
  Call call;
  call.name = row.name;
  std::optional<ParsedPayload> parsed;
  // Parses on the first JSON parameter and keeps the result for the others. A row without JSON
  // parameters never parses its payload.
  auto payload = [&]() -> ParsedPayload& {
    if (!parsed) {
      if (auto* text = std::get_if<shell::JsonPayload>(&request.payload)) {
        // The parser is told which keys hold byte arrays, so it can deliver them in `bytes`, from
        // where they are taken below without building a tree node for each number.
        std::vector<std::string_view> byte_keys;
        for (const auto& p : row.handler.params) {
          if (p.kind == ParamKind::byte_array) byte_keys.push_back(p.key);
        }
        parsed = parse_json_payload(text->text, byte_keys);
      } else {
        parsed.emplace();
        // An empty payload marked raw makes the first JSON parameter fail with the reason for a
        // bytes payload.
        parsed->form = ParsedPayload::Form::raw;
      }
    }
    return *parsed;
  };

  for (const Param& param : row.handler.params) {
    switch (param.kind) {
      case ParamKind::app:
        call.args.emplace_back(app);
        continue;
      case ParamKind::window: {
        // The window is looked up only if the calling webview has the same label as its window; a
        // webview with another label is refused just as a missing window is.
        auto window =
            request.webview == request.window ? app.get_window(request.window) : std::nullopt;
        if (!window) return fail(DesktopError::failed(std::string(messages::kNotAWebviewWindow)));
        call.args.emplace_back(std::move(*window));
        continue;
      }
      case ParamKind::webview: {
        auto webview = app.webview(request.webview);
        if (!webview) return fail(DesktopError::failed(std::string(messages::kNotAWebviewWindow)));
        call.args.emplace_back(std::move(*webview));
        continue;
      }
      case ParamKind::traffic_state: {
        auto state = app.state<TrafficLightState>();
        if (!state)
          return fail(DesktopError::failed(messages::state_not_managed("TrafficLightState")));
        call.args.emplace_back(std::move(state));
        continue;
      }
      case ParamKind::file_bodies:
        call.args.emplace_back(FileBodies{request.responder.takes_files()});
        continue;
      case ParamKind::raw_request: {
        RawRequest raw;
        raw.headers = request.headers;
        if (auto* body = std::get_if<shell::RawPayload>(&request.payload)) {
          raw.is_raw = true;
          // The stream is handed on only if the row asks for it. For other rows the branch below
          // reads it to its end first, so their handlers find the bytes in `body`.
          if (body->stream && row.streamed_body) {
            raw.stream = std::move(body->stream);
          } else if (body->stream) {
            auto whole = shell::read_whole(*body->stream);
            if (!whole) return fail(DesktopError::os(whole.error()));
            raw.body = std::move(*whole);
          } else {
            raw.body = std::move(body->bytes);
          }
        } else {
          // Copied, not moved, because a later JSON parameter of the same row may still have to
          // parse this text.
          raw.json_text = std::get<shell::JsonPayload>(request.payload).text;
        }
        call.args.emplace_back(std::move(raw));
        continue;
      }
      default:
        break;
    }
    if (!is_json_kind(param.kind)) continue;
    ParsedPayload& p = payload();
    auto reject = [&](const std::string& reason) {
      return fail(DesktopError::invalid_args(messages::invalid_args(param.key, row.name, reason)));
    };
    if (p.form == ParsedPayload::Form::raw)
      return reject(messages::bytes_payload(row.name, param.key));
    if (p.form == ParsedPayload::Form::too_deep)
      return reject(json::too_deep_message(json::kOutsideNestingLimit));
    if (p.form == ParsedPayload::Form::object && param.kind == ParamKind::byte_array) {
      // An entry is moved out and then erased, so no emptied array stays behind under its key. A
      // byte array not found here goes through the ordinary lookup and decode, which give the
      // reason if it is malformed.
      if (auto it = p.bytes.find(param.key); it != p.bytes.end()) {
        call.args.emplace_back(std::move(it->second));
        p.bytes.erase(it);
        continue;
      }
    }
    // Stays null when the payload is JSON but not an object, so a required parameter is then
    // reported as a missing key.
    const nlohmann::json* member = nullptr;
    if (p.form == ParsedPayload::Form::object) {
      auto it = p.object.find(param.key);
      if (it != p.object.end()) member = &*it;
    }
    // Null counts as not given only for an optional parameter; for a required one it goes on to
    // the decoder. Past this block `member` is not null, which the lines below rely on.
    if (member == nullptr || (member->is_null() && param.optional)) {
      if (param.optional) {
        call.args.emplace_back(NotGiven{});
        continue;
      }
      return reject(messages::missing_key(row.name, param.key));
    }
    // Measured in bytes and before the tree is built, so an overlong text is not converted first.
    // With kLongestPathText, 3 * 4096 + 16 = 12304 bytes pass and 12305 are refused.
    if (param.longest != 0 && member->is_string() &&
        member->get_ref<const std::string&>().size() > param.longest) {
      return reject(messages::path_too_long(param.longest));
    }
    auto decoded = decode_json_arg(param, json::tree_of(*member));
    // Only the reason is taken from the decoder's error; reject adds the parameter's key and the
    // command's name.
    if (!decoded) return reject(decoded.error().message());
    call.args.push_back(std::move(*decoded));
  }
  return call;
}

}  // namespace plotvane::app
