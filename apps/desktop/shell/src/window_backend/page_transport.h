// What the page and the native side exchange through the web view's message handler:
// the transport script put into the top frame, and the byte coding of raw bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plotvane::shell::webview {

// The core script's transport: one message, one promise of the answer. It is put into the
// top frame only and carries the view's token: the handler is reachable from sub-frames as
// well, and a call without the token (a frame of any origin inside the page) is refused. Messages
// cross to native code as serialised values, which carry no typed arrays, so a raw body travels as
// a string of code units 0 to 255 ("bodyBytes") both ways.
inline constexpr const char* kTransport = R"js(window.__PLOTVANE_TRANSPORT__ = (function () {
  function pack(bytes) {
    var parts = [];
    for (var i = 0; i < bytes.length; i += 0x8000) {
      parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)));
    }
    return parts.join("");
  }
  function unpack(text) {
    var out = new Uint8Array(text.length);
    for (var i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
    return out;
  }
  var handler = window.webkit.messageHandlers.plotvane;
  var token = "@TOKEN@";
  return function (message) {
    var sent = { cmd: message.cmd, headers: message.headers, token: token };
    if (message.body !== undefined) sent.bodyBytes = pack(message.body);
    else sent.args = message.args;
    return handler.postMessage(sent).then(function (answer) {
      if (answer && typeof answer.bodyBytes === "string") {
        return { ok: true, body: unpack(answer.bodyBytes) };
      }
      return answer;
    });
  };
})();
)js";

// Bytes as the UTF-8 form of code points 0 to 255, and back; nothing for a text with a
// code point above 255.
std::string bytes_as_text(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> text_as_bytes(const uint8_t* text, size_t size);

}  // namespace plotvane::shell::webview
