// The percent-decoder and the "file:" URL converter: decoding never grows the text, the
// browser reading gives a path without a NUL byte or nothing, the locators' reading brings
// in no NUL the text did not hold, and no reading grows the text past its length.
#include "plotvane/platform/percent_decode.h"

#include <cstdlib>

#include "fuzz_input.h"
#include "plotvane/platform/file_url.h"

namespace {

using plotvane::platform::FileUrlReading;

bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plotvane::fuzz::FuzzInput input(data, size);
  if (input.too_long()) return 0;
  std::string_view text = input.rest();
  if (plotvane::platform::percent_decode(text).size() > text.size()) std::abort();
  for (auto reading :
       {FileUrlReading::file_commands, FileUrlReading::locators, FileUrlReading::browser}) {
    auto path = plotvane::platform::file_url_to_path(text, reading);
    if (!path) continue;
    if (reading == FileUrlReading::browser && has_nul(*path)) std::abort();
    if (reading == FileUrlReading::locators && has_nul(*path) && !has_nul(text)) std::abort();
    // The browser reading may add one "/" to an empty path.
    if (path->size() > text.size() + 1) std::abort();
  }
  return 0;
}
