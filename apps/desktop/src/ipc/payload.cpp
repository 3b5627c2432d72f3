/*
 * Turns JSON text into an object tree plus separately captured byte arrays, in a single SAX pass.
 * parse_json_payload hands the text to PayloadSax, whose callbacks put values through add() into
 * the container on top of stack_. An array under a listed top-level key fills bytes_ instead,
 * until it closes or an element that is no byte turns it back into a tree array. A callback
 * returning false stops the parser, and too_deep_ tells the nesting limit apart from a syntax
 * error.
 */
#include "ipc/payload.h"

#include <algorithm>

#include "plotvane/platform/json/outside_text.h"

namespace plotvane::app {

namespace {

using json = nlohmann::json;

class PayloadSax {
 public:
  PayloadSax(ParsedPayload& out, std::span<const std::string_view> byte_keys)
      : out_(out), byte_keys_(byte_keys) {}

  bool null() { return add(json(nullptr)); }
  bool boolean(bool value) { return add(json(value)); }
  bool number_integer(json::number_integer_t value) { return add(json(value)); }
  // The parser reports non-negative integers here and negative ones through number_integer, so 255
  // is captured while 256 or -1 goes to add(), which ends the capture.
  bool number_unsigned(json::number_unsigned_t value) {
    if (in_bytes_ && value <= 255) {
      bytes_.push_back(static_cast<uint8_t>(value));
      return true;
    }
    return add(json(value));
  }
  bool number_float(json::number_float_t value, const std::string&) { return add(json(value)); }
  bool string(std::string& value) { return add(json(std::move(value))); }
  bool binary(json::binary_t& value) { return add(json(std::move(value))); }
  bool start_object(size_t) { return deeper() && add(json::object()); }
  bool key(std::string& key) {
    key_ = std::move(key);
    return true;
  }
  bool end_object() {
    --depth_;
    stack_.pop_back();
    return true;
  }
  bool start_array(size_t) {
    // Only a direct member of the root object qualifies: with "data" listed, {"data":[1,2]} is
    // captured but {"a":{"data":[1,2]}} is not, as two containers are open there.
    if (!in_bytes_ && stack_.size() == 1 && stack_.back()->is_object() && is_byte_key(key_)) {
      stack_.back()->erase(key_);
      in_bytes_ = true;
      bytes_key_ = key_;
      bytes_.clear();
      return true;
    }
    return deeper() && add(json::array());
  }
  bool end_array() {
    if (in_bytes_) {
      in_bytes_ = false;
      out_.bytes[bytes_key_] = std::move(bytes_);
      bytes_.clear();
      return true;
    }
    --depth_;
    stack_.pop_back();
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  json& root() { return root_; }
  bool too_deep() const { return too_deep_; }

 private:
  bool is_byte_key(std::string_view key) const {
    return std::find(byte_keys_.begin(), byte_keys_.end(), key) != byte_keys_.end();
  }

  // An element that is not a byte ends the capture: what was read so far becomes an
  // ordinary array, which the type check then refuses with its own reason.
  void leave_bytes() {
    in_bytes_ = false;
    json array = json::array();
    for (uint8_t b : bytes_) array.push_back(b);
    bytes_.clear();
    json& parent = *stack_.back();
    parent[bytes_key_] = std::move(array);
    stack_.push_back(&parent[bytes_key_]);
    ++depth_;  // its start was not counted while it was captured
  }

  // Outside text gets the nesting limit of every other outside JSON: a page's hundred
  // thousand open brackets stop at the first one past it.
  bool deeper() {
    if (depth_ >= platform::json::kOutsideNestingLimit) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  bool add(json value) {
    if (in_bytes_) leave_bytes();
    // Asked before the moves below, which leave value null.
    bool container = value.is_object() || value.is_array();
    json* placed;
    if (stack_.empty()) {
      root_ = std::move(value);
      placed = &root_;
    } else if (stack_.back()->is_array()) {
      stack_.back()->push_back(std::move(value));
      placed = &stack_.back()->back();
    } else {
      // A later ordinary value replaces captured bytes: with "a" listed, {"a":[1],"a":2} leaves
      // only the 2, in the tree.
      if (stack_.size() == 1) out_.bytes.erase(key_);
      (*stack_.back())[key_] = std::move(value);
      placed = &(*stack_.back())[key_];
    }
    if (container) stack_.push_back(placed);
    return true;
  }

  ParsedPayload& out_;
  std::span<const std::string_view> byte_keys_;
  json root_;
  // Open containers, outermost first. The pointers stay valid because only the innermost container
  // grows, and its own children are off the stack by the time a push_back moves them.
  std::vector<json*> stack_;
  std::string key_;
  bool in_bytes_ = false;
  std::string bytes_key_;
  std::vector<uint8_t> bytes_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

ParsedPayload parse_json_payload(std::string_view text,
                                 std::span<const std::string_view> byte_keys) {
  ParsedPayload out;
  PayloadSax sax(out, byte_keys);
  bool ok = json::sax_parse(text.begin(), text.end(), &sax);
  // Tested first, since passing the limit also makes sax_parse return false.
  if (sax.too_deep()) {
    out.form = ParsedPayload::Form::too_deep;
  } else if (ok && sax.root().is_object()) {
    out.form = ParsedPayload::Form::object;
    out.object = std::move(sax.root());
  } else {
    out.form = ParsedPayload::Form::other;
    // Bytes captured before a syntax error must not pass for a result.
    out.bytes.clear();
  }
  return out;
}

}  // namespace plotvane::app
