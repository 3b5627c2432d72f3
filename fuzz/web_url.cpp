// The desktop's URL reader: absolute URLs of the special schemes, and the form
// (x-www-form-urlencoded) reader and writer. A parsed URL answers its request target and
// port; form-encoding valid UTF-8 and reading it back gives the same text.
#include "plotvane/shell/web_url.h"

#include <cstdlib>

#include "fuzz_input.h"
#include "plotvane/platform/utf8.h"

namespace {

namespace url = plotvane::shell::url;

void parse_url(std::string_view text) {
  auto parsed = url::parse_web_url(text);
  if (!parsed) {
    if (parsed.error().message.empty()) std::abort();
    return;
  }
  (void)parsed->request_target();
  (void)parsed->effective_port();
}

void form_round_trip(std::string_view text) {
  (void)url::parse_form_urlencoded(text);
  (void)url::decode_query_value(text);
  if (!plotvane::platform::utf8::is_valid(text)) return;
  std::string encoded = url::form_urlencode(text);
  auto pairs = url::parse_form_urlencoded("k=" + encoded);
  if (pairs.size() != 1 || pairs[0].first != "k" || pairs[0].second != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plotvane::fuzz::FuzzInput input(data, size);
  if (input.too_long()) return 0;
  parse_url(input.rest());
  form_round_trip(input.rest());
  return 0;
}
