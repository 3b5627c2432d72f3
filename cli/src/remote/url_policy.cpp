#include "remote/url_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "plotvane/http/url.h"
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
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1)
    return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

std::optional<std::string> refuse_url(std::string_view url) {
  auto parsed = http::parse_url(url);
  if (!parsed) return std::move(parsed).error();
  if (iequals(parsed->scheme, "https")) return std::nullopt;
  if (!iequals(parsed->scheme, "http")) return messages::scheme_refused(parsed->scheme);
  if (is_loopback_host(parsed->host)) return std::nullopt;
  return std::string(messages::plain_http_refused());
}

}  // namespace plotvane::cli
