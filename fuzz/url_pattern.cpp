// The URL scopes' pattern matcher: the input is a pattern, a line break, and the URL it
// judges. Beside not crashing: a URL matches nothing unless the desktop's reader reads
// it; a URL the matcher takes is taken by the "scheme:*" pattern of its own scheme, and
// by the pattern spelt from its own parts.
#include "plotvane/shell/url_pattern.h"

#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "plotvane/shell/web_url.h"

namespace {

namespace shell = plotvane::shell;

void judge(std::string_view pattern, std::string_view text) {
  const bool matched = shell::url_pattern_matches(pattern, text);
  auto url = shell::url::parse_web_url(text);
  if (!url) {
    if (matched) std::abort();
    return;
  }
  if (matched && !shell::url_pattern_matches(url->scheme + ":*", text)) std::abort();
  if (url->host && shell::url_pattern_matches(url->scheme + "://*/*", text)) {
    // A URL with a host that some pattern takes is taken by its own host and port.
    std::string own = url->scheme + "://" + *url->host;
    if (url->port) own += ":" + std::to_string(*url->port);
    own += "/*";
    if (!shell::url_pattern_matches(own, text) &&
        url->host->find_first_of("*:") == std::string::npos)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plotvane::fuzz::FuzzInput input(data, size);
  if (input.too_long()) return 0;
  std::string_view text = input.rest();
  size_t newline = text.find('\n');
  if (newline == std::string_view::npos) {
    judge("https://*/*", text);
    judge(text, "https://a.example.test/x");
    return 0;
  }
  judge(text.substr(0, newline), text.substr(newline + 1));
  return 0;
}
