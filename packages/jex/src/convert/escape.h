// The one string escaper of the library, in its two forms: JSON string content (the
// locator's stored text) and the debug rendering that error texts quote values in.
#pragma once

#include <string>
#include <string_view>

namespace jex::convert {

enum class EscapeForm {
  // '"' '\' and \b \f \n \r \t short, other bytes below 0x20 as lower-case \u00xx;
  // everything else, non-ASCII and DEL included, as is.
  json,
  // '"' '\' \n \r \t and \0 short, other controls and DEL as \u{xx}, the C1 controls
  // (U+0080..U+009F) as \u{xx} too; everything else as is.
  debug,
};

// Appends `text` escaped in `form` (without surrounding quotes) to `out`.
void append_escaped(std::string& out, std::string_view text, EscapeForm form);

}  // namespace jex::convert
