// Shared by the fuzz targets: reading the fuzz bytes as text, as a choice byte and as a
// list of NUL-separated texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plotvane::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size)
      : text_(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size) {}

  bool too_long() const { return text_.size() > PLOTVANE_FUZZ_MAX_LEN; }
  std::string_view rest() const { return text_; }
  // The next byte (0 when none is left), taken off the front.
  uint8_t take_byte() {
    if (text_.empty()) return 0;
    auto byte = static_cast<uint8_t>(text_.front());
    text_.remove_prefix(1);
    return byte;
  }
  // What is left, cut at every NUL byte.
  std::vector<std::string> split_nul() const {
    std::vector<std::string> parts;
    std::string_view left = text_;
    for (;;) {
      size_t at = left.find('\0');
      parts.emplace_back(left.substr(0, at));
      if (at == std::string_view::npos) break;
      left.remove_prefix(at + 1);
    }
    return parts;
  }

 private:
  std::string_view text_;
};

}  // namespace plotvane::fuzz
