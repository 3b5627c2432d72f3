// The one rule for whether a path text can be used: every caller that takes a path from
// outside asks here and turns the verdict into its own outcome (an error, an empty result,
// a fallback). A NUL byte would reach the system as a shorter name, another file; a caller
// that keeps or shows the path as text needs UTF-8 as well.
#pragma once

#include <string_view>

namespace plotvane::platform {

enum class PathTextNeed {
  bytes,  // any bytes but NUL: what the system takes
  utf8,   // and well-formed UTF-8: what text needs
};

enum class PathTextFault { none, not_utf8, nul_byte };

// The rule `text` breaks, none when it is usable. With PathTextNeed::utf8, text that is
// not UTF-8 is not_utf8 whether or not it holds a NUL. A std::filesystem::path is asked
// through its native() text.
PathTextFault path_text_fault(std::string_view text, PathTextNeed need = PathTextNeed::bytes);

inline bool is_usable_path_text(std::string_view text, PathTextNeed need = PathTextNeed::bytes) {
  return path_text_fault(text, need) == PathTextFault::none;
}

}  // namespace plotvane::platform
