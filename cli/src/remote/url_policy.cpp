/*
 * Parses a URL and permits it by scheme first and host second, with the host examined only for
 * plain http. Scheme and "localhost" are compared without regard to ASCII case; other hosts must
 * parse as a loopback IP address, so names are not looked up.
 */
#include "remote/url_policy.h"

#include "plotvane/http/url.h"
#include "plotvane/platform/ip_address.h"
#include "remote/remote_messages.h"

namespace plotvane::cli {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (iequals(host, "localhost")) return true;
  std::string bare(host);
  // "[::1]" becomes "::1" for the address parser. The size test also keeps front() and back() off
  // an empty string.
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  auto address = platform::parse_ip_address(bare);
  return address && address->is_loopback();
}

std::optional<std::string> refuse_url(std::string_view url) {
  auto parsed = http::parse_url(url);
  if (!parsed) return parsed.error().message();
  if (iequals(parsed->scheme, "https")) return std::nullopt;
  if (!iequals(parsed->scheme, "http")) return messages::scheme_refused(parsed->scheme);
  if (is_loopback_host(parsed->host)) return std::nullopt;
  return std::string(messages::plain_http_refused());
}

}  // namespace plotvane::cli
