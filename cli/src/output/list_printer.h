// A list of typed records printed one record at a time, with exactly the bytes that
// print_record_result gives for the whole list (printers.h):
//   JSON mode: the envelope whose `data` is the array, each record indented as an element;
//   raw mode:  the array as compact JSON on one line;
//   human:     the lines of the list's human form (head, one row per record, tail).
// So a listing needs to hold one record, not all of them. Call begin() once, row() for
// each record in order, end() once; writes go through the standard-output writer, so a
// reader that went away ends the command as with any other output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "output/json_text.h"
#include "output/output_mode.h"
#include "output/record_json.h"
#include "output/stdout_writer.h"

namespace plotvane::cli {

// The human form of a list; `head` and `tail` may be empty.
template <typename T>
struct HumanListForm {
  std::function<void()> head;
  std::function<void(const T&)> row;
  std::function<void(std::uint64_t rows)> tail;
};

// The frame of a listing in the JSON and raw modes, before its first and after its last
// record (`rows` of them); empty in human mode, whose table has its own head and tail.
inline std::string_view list_open_text(OutputMode mode) {
  switch (mode) {
    case OutputMode::Json:
      return "{\n  \"success\": true,\n  \"data\": [";
    case OutputMode::Raw:
      return "[";
    case OutputMode::Human:
      break;
  }
  return "";
}

inline std::string_view list_close_text(OutputMode mode, std::uint64_t rows) {
  switch (mode) {
    case OutputMode::Json:
      return rows ? "\n  ]\n}\n" : "]\n}\n";
    case OutputMode::Raw:
      return "]\n";
    case OutputMode::Human:
      break;
  }
  return "";
}

template <typename T>
class RecordListPrinter {
 public:
  RecordListPrinter(OutputMode mode, HumanListForm<T> human)
      : mode_(mode), human_(std::move(human)) {}

  void begin() {
    if (mode_ != OutputMode::Human)
      stdout_writer().write(list_open_text(mode_));
    else if (human_.head)
      human_.head();
  }

  void row(const T& record) {
    switch (mode_) {
      case OutputMode::Json:
        // An element of the array nested in `data`: its own lines two levels deeper.
        text_.assign(rows_ ? ",\n    " : "\n    ");
        append_json(text_, record_json(record), JsonLayout::Indented, 4);
        stdout_writer().write(text_);
        break;
      case OutputMode::Raw:
        text_.assign(rows_ ? "," : "");
        append_json(text_, record_json(record), JsonLayout::Compact);
        stdout_writer().write(text_);
        break;
      case OutputMode::Human:
        human_.row(record);
        break;
    }
    ++rows_;
  }

  void end() {
    if (mode_ != OutputMode::Human)
      stdout_writer().write(list_close_text(mode_, rows_));
    else if (human_.tail)
      human_.tail(rows_);
  }

  std::uint64_t rows() const { return rows_; }

 private:
  OutputMode mode_;
  HumanListForm<T> human_;
  std::uint64_t rows_ = 0;
  std::string text_;  // one record's text, its capacity reused
};

}  // namespace plotvane::cli
