// "file:" URLs as local paths: the one converter of the programs. Three readings, because
// three callers are bound to different ones: the desktop's file commands and the
// document's locator paths take the text after the scheme almost as it stands, while an
// opened URL is read the way a browser reads it. All three want "file:" in lower case and
// decode percent escapes with the one decoder (percent_decode.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plotvane::platform {

enum class FileUrlReading {
  // The desktop's file commands: after "file://" a leading "localhost" is dropped and any
  // other host stays as the first name of the path ("file:" without "//" is read the same
  // way); a slash before a drive letter ("/C:", the colon the third byte) is dropped; the
  // rest is percent-decoded when the decoded bytes are UTF-8, else kept undecoded. Nothing
  // else changes: no dot segments, no query, backslashes kept.
  file_commands,
  // Locator paths of a document: as file_commands, except that the drive letter's colon is
  // the third character (a multi-byte character counts one), and that decoded bytes holding
  // a NUL are not used either (the undecoded text is kept).
  locators,
  // An opened URL, as a browser reads it: C0 controls and blanks around it dropped, tabs
  // and line breaks inside removed, backslashes read as slashes, query and fragment cut, the
  // host empty or "localhost" (any case, escapes decoded), dot segments ("..", "%2e", ...)
  // resolved, every segment percent-decoded. The path always starts with "/".
  browser,
};

// The path `text` names read as `reading`. Nothing when `text` does not begin with "file:"
// (lower case); in the browser reading also when the host is another machine or the
// decoded path holds a NUL byte. The two other readings always give a path (possibly
// empty) for a "file:" text.
std::optional<std::string> file_url_to_path(std::string_view text, FileUrlReading reading);

}  // namespace plotvane::platform
