// The percent-decoder and the "file:" URL reader: decoding never grows the text, and a
// "file:" URL gives a path without a NUL byte or nothing.
#include "plotvane/platform/percent_decode.h"

#include <cstdlib>

#include "fuzz_input.h"
#include "url/file_url.h"

namespace {

std::string decode(std::string_view text) {
  return plotvane::platform::percent_decode(text);
}

std::optional<std::string> file_path(std::string_view text) {
  return plotvane::app::url::file_url_to_path(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plotvane::fuzz::FuzzInput input(data, size);
  if (input.too_long()) return 0;
  std::string_view text = input.rest();
  if (decode(text).size() > text.size()) std::abort();
  auto path = file_path(text);
  if (path && path->find('\0') != std::string::npos) std::abort();
  return 0;
}
