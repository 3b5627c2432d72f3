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

template <typename T>
class RecordListPrinter {
 public:
  RecordListPrinter(OutputMode mode, HumanListForm<T> human)
      : mode_(mode), human_(std::move(human)) {}

  void begin() {
    switch (mode_) {
      case OutputMode::Json:
        stdout_writer().write("{\n  \"success\": true,\n  \"data\": [");
        break;
      case OutputMode::Raw:
        stdout_writer().write("[");
        break;
      case OutputMode::Human:
        if (human_.head) human_.head();
        break;
    }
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
    switch (mode_) {
      case OutputMode::Json:
        stdout_writer().write(rows_ ? "\n  ]\n}\n" : "]\n}\n");
        break;
      case OutputMode::Raw:
        stdout_writer().write("]\n");
        break;
      case OutputMode::Human:
        if (human_.tail) human_.tail(rows_);
        break;
    }
  }

  std::uint64_t rows() const { return rows_; }

 private:
  OutputMode mode_;
  HumanListForm<T> human_;
  std::uint64_t rows_ = 0;
  std::string text_;  // one record's text, its capacity reused
};

}  // namespace plotvane::cli
