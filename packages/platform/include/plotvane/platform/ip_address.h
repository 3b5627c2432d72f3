// Numeric IP addresses in text, read the way the system's resolver reads them (inet_pton):
// dotted-quad IPv4 and the IPv6 forms, no host names and no brackets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace plotvane::platform {

struct IpAddress {
  enum class Family { v4, v6 };
  Family family = Family::v4;
  // Network byte order; an IPv4 address fills the first four.
  std::array<std::uint8_t, 16> bytes{};

  // 127.0.0.0/8, or ::1 (an IPv4-mapped ::ffff:127.x.y.z is not).
  bool is_loopback() const;
};

// The address `text` spells, IPv4 first; nullopt for anything else (a NUL byte included).
std::optional<IpAddress> parse_ip_address(std::string_view text);

}  // namespace plotvane::platform
