// Document text as human-mode printers show it: a drawing's labels, names, code and
// issue titles come from outside, so none of their bytes may act on the terminal
// (move the cursor, set the window title, clear the screen) or break a table row.
//
// Escapes, each written as plain ASCII:
//   line feed, tab, carriage return      \n  \t  \r
//   every other C0 control and DEL       \xHH (two lower-case hex digits: \x1b, \x7f)
//   C1 controls U+0080..U+009F           \uHHHH (\u0080 .. \u009f), the code point, as
//                                        its two UTF-8 bytes are not one byte
//   a byte that is not part of well-formed UTF-8   \xHH, that byte
// Everything else, a backslash included, is copied unchanged, so the result is
// well-formed UTF-8. JSON and raw output do not use this: they stay byte-exact.
#pragma once

#include <string>
#include <string_view>

namespace plotvane::cli {

std::string visible_text(std::string_view text);

}  // namespace plotvane::cli
