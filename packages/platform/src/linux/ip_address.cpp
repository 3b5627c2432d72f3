/*
 * Parses IPv4 and IPv6 text into raw bytes and recognises loopback addresses.
 */
#include "plotvane/platform/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace plotvane::platform {

bool IpAddress::is_loopback() const {
  if (family == Family::v4) return bytes[0] == 127;
  static constexpr std::array<std::uint8_t, 16> kV6Loopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 0, 0, 0, 0, 0, 1};
  return bytes == kV6Loopback;
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string bare(text);
  IpAddress out;
  in_addr v4{};
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) {
    // Network byte order puts the first number of the address in bytes[0], which is_loopback
    // relies on.
    std::memcpy(out.bytes.data(), &v4, sizeof v4);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) {
    out.family = IpAddress::Family::v6;
    std::memcpy(out.bytes.data(), &v6, sizeof v6);
    return out;
  }
  return std::nullopt;
}

}  // namespace plotvane::platform
