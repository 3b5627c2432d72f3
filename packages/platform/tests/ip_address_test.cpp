// Numeric IP addresses read from text, and which of them are loopback.
#include "plotvane/platform/ip_address.h"

#include <gtest/gtest.h>

#include <string>

namespace plotvane::platform {
namespace {

TEST(IpAddress, ReadsNumericAddressesAndTellsLoopback) {
  struct Case {
    std::string text;
    std::optional<IpAddress::Family> family;  // nullopt: not an address
    bool loopback = false;
  };
  const Case cases[] = {
      {"127.0.0.1", IpAddress::Family::v4, true},
      {"127.255.3.4", IpAddress::Family::v4, true},
      {"128.0.0.1", IpAddress::Family::v4, false},
      {"10.0.0.127", IpAddress::Family::v4, false},
      {"::1", IpAddress::Family::v6, true},
      {"0:0:0:0:0:0:0:1", IpAddress::Family::v6, true},
      {"::2", IpAddress::Family::v6, false},
      {"::ffff:127.0.0.1", IpAddress::Family::v6, false},
      {"fe80::1", IpAddress::Family::v6, false},
      {"localhost", std::nullopt},
      {"[::1]", std::nullopt},
      {"127.1", std::nullopt},
      {"127.0.0.1 ", std::nullopt},
      {"", std::nullopt},
      {std::string("127.0.0.1\0.evil", 15), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto address = parse_ip_address(c.text);
    ASSERT_EQ(address.has_value(), c.family.has_value());
    // The assertion above made both sides agree, so past this line the row has a family to
    // dereference.
    if (!address) continue;
    EXPECT_EQ(address->family, *c.family);
    EXPECT_EQ(address->is_loopback(), c.loopback);
  }
}

TEST(IpAddress, KeepsTheBytesInNetworkOrder) {
  auto v4 = parse_ip_address("192.168.1.2");
  ASSERT_TRUE(v4);
  // The most significant byte comes first: 192 is at index 0 and 2 at index 3, while a v6 address
  // runs on to index 15.
  EXPECT_EQ(v4->bytes[0], 192);
  EXPECT_EQ(v4->bytes[3], 2);
  auto v6 = parse_ip_address("2001:db8::ff");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->bytes[0], 0x20);
  EXPECT_EQ(v6->bytes[1], 0x01);
  EXPECT_EQ(v6->bytes[15], 0xff);
}

}  // namespace
}  // namespace plotvane::platform
