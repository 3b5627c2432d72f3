// Which addresses the tool's HTTP clients may talk to: https anywhere, plain http only
// to a loopback host (127.0.0.0/8, ::1, localhost), so a bearer token or a pre-signed
// download never crosses the network in clear. Checked before anything is sent, and
// again for every redirect a download follows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plotvane::cli {

// nullopt when `url` may be requested; otherwise the cause to put into the client's
// failure text: the URL parser's description for a URL that does not parse; for a
// scheme other than https and http, "scheme \"{scheme}\" is not allowed (only https, and
// plain http to a loopback address)"; else "plain http is only allowed to a loopback
// address".
std::optional<std::string> refuse_url(std::string_view url);

// Whether `host` (as a URL carries it, IPv6 in brackets or not) names the local machine.
bool is_loopback_host(std::string_view host);

}  // namespace plotvane::cli
