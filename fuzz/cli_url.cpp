// The tool's URL check before any request: the URL parser's verdict and the loopback rule
// for plain http, over any text, and the loopback test of a bare host.
#include <cstdlib>

#include "fuzz_input.h"
#include "remote/url_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plotvane::fuzz::FuzzInput input(data, size);
  if (input.too_long()) return 0;
  std::string text(input.rest());
  auto refused = plotvane::cli::refuse_url(text);
  if (refused && refused->empty()) std::abort();
  (void)plotvane::cli::is_loopback_host(text);
  return 0;
}
