/*
 * Names the first fault that makes a text unusable as a path; UTF-8 is checked only on request,
 * before zero bytes.
 */
#include "plotvane/platform/path_text.h"

#include "plotvane/platform/utf8.h"

namespace plotvane::platform {

PathTextFault path_text_fault(std::string_view text, PathTextNeed need) {
  if (need == PathTextNeed::utf8 && !utf8::is_valid(text)) return PathTextFault::not_utf8;
  if (text.find('\0') != std::string_view::npos) return PathTextFault::nul_byte;
  return PathTextFault::none;
}

}  // namespace plotvane::platform
