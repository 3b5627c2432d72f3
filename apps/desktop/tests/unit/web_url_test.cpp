// The URL subset, the form-urlencoded reader and writer, and the preview names built on them.
#include "plotvane/shell/web_url.h"

#include <gtest/gtest.h>

#include "files/preview_windows.h"

namespace plotvane::app {
namespace {

namespace url = shell::url;

TEST(WebUrl, ParsesAbsoluteUrlsTheWayBrowsersDo) {
  // For a row that must fail, target holds the error text, and host and port are unused fillers.
  struct Case {
    const char* input;
    const char* target;  // request_target(), or the parser's error
    const char* host;
    int port;  // effective port
  } cases[] = {
      {"HTTPS://Bucket.S3.Example.COM/a/b?X=1", "https://bucket.s3.example.com/a/b?X=1",
       "bucket.s3.example.com", 443},
      {"https://h.example:443/x", "https://h.example/x", "h.example", 443},
      {"https://h.example:8443/x", "https://h.example:8443/x", "h.example", 8443},
      {"https://h.example:/x", "https://h.example/x", "h.example", 443},
      {"  https://h.example/a b\t/c  ", "https://h.example/a%20b/c", "h.example", 443},
      {"https:\\\\h.example\\a\\..\\b", "https://h.example/b", "h.example", 443},
      {"https://h.example/a/./%2e%2E/c/", "https://h.example/c/", "h.example", 443},
      {"https://h.example", "https://h.example/", "h.example", 443},
      {"https://h.example/p?q='\"#frag", "https://h.example/p?q=%27%22", "h.example", 443},
      {"http://H.example/", "http://h.example/", "h.example", 80},
      {"https://%48.example/", "https://h.example/", "h.example", 443},
      {"https://0x7f.1/", "https://127.0.0.1/", "127.0.0.1", 443},
      {"https://[::1]:8443/", "https://[::1]:8443/", "[::1]", 8443},
      {"https://u:p@h.example/", "https://h.example/", "h.example", 443},
      {"https://h.example:65536/", "invalid port number", "", 0},
      {"https://h.example:4a/", "invalid port number", "", 0},
      {"https://:443/x", "empty host", "", 0},
      {"https://u@/x", "empty host", "", 0},
      {"https://a b.example/", "invalid domain character", "", 0},
      {"https://h\xC3\xA9.example/", "invalid international domain name", "", 0},
      {"https://256.1.1.1/", "invalid IPv4 address", "", 0},
      {"https://[::1/", "invalid IPv6 address", "", 0},
      {"//h.example/x", "relative URL without a base", "", 0},
      {"h.example/x", "relative URL without a base", "", 0},
      {"", "relative URL without a base", "", 0},
  };
  // The rows cover several rewrites. A default port is dropped, backslashes act as slashes, and
  // %2e%2E counts as "..", so /a/./%2e%2E/c/ becomes /c/. In 0x7f.1 the first part is 127 and the
  // last fills the remaining three bytes, giving 127.0.0.1. Port 65536 is one more than 16 bits
  // hold.
  for (const auto& c : cases) {
    // The variable hides the namespace alias of the same name, yet url:: still works here because
    // a name before :: is looked up without considering variables.
    auto url = url::parse_web_url(c.input);
    if (!url) {
      // Also catches a good URL that is wrongly refused, since the error text then differs from
      // the expected target.
      EXPECT_EQ(url.error().message, c.target) << c.input;
      continue;
    }
    EXPECT_EQ(url->request_target(), c.target) << c.input;
    // No row expects "?", so a missing host fails the comparison instead of passing as an empty
    // one.
    EXPECT_EQ(url->host.value_or("?"), c.host) << c.input;
    EXPECT_EQ(url->effective_port().value_or(0), c.port) << c.input;
  }
}

TEST(WebUrl, KeepsUserInfoApartFromTheHost) {
  auto empty_password = url::parse_web_url("https://user:@h.example/");
  ASSERT_TRUE(empty_password);
  EXPECT_EQ(empty_password->username, "user");
  // The password is optional: "user:@" has one that is empty, which differs from the absent
  // password checked below.
  EXPECT_EQ(empty_password->password, "");
  auto at_in_info = url::parse_web_url("https://a@b:c@h.example/");
  ASSERT_TRUE(at_in_info);
  EXPECT_EQ(at_in_info->username, "a@b");
  EXPECT_EQ(at_in_info->password, "c");
  EXPECT_EQ(at_in_info->host, "h.example");
  auto none = url::parse_web_url("https://h.example/");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->username, "");
  EXPECT_FALSE(none->password);
  // Without "//" there is no authority, so the "@" doesn't produce a host.
  auto other = url::parse_web_url("mailto:a@b.example");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->scheme, "mailto");
  EXPECT_FALSE(other->host);
  // Other schemes read an authority after "//" the same way; the host is kept as written.
  auto opaque = url::parse_web_url("plotvane://u:p@Auth:99/callback?code=1");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->username, "u");
  EXPECT_EQ(opaque->password, "p");
  EXPECT_EQ(opaque->host, "Auth");
  EXPECT_EQ(opaque->port, 99);
  EXPECT_EQ(opaque->path, "/callback");
  EXPECT_EQ(url::parse_web_url("plotvane://auth:x/").error().message, "invalid port number");
}

TEST(FormUrlencoded, ReadsPairsAndWritesTheSerialisation) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Pairs are split before decoding, which is why s%3D gives the value "s=". Empty pieces between
  // "&&" are skipped, but a missing value or name is kept as an empty string. A broken escape such
  // as %zz stays as written, and the invalid UTF-8 byte %FF becomes U+FFFD.
  EXPECT_EQ(url::parse_form_urlencoded("a=1&&b=x+y%20z&c&=v&d=%zz&e=%FF&X-Amz-Signature=s%3D"),
            (Pairs{{"a", "1"},
                   {"b", "x y z"},
                   {"c", ""},
                   {"", "v"},
                   {"d", "%zz"},
                   {"e", "\xEF\xBF\xBD"},
                   {"X-Amz-Signature", "s="}}));
  EXPECT_EQ(url::parse_form_urlencoded(""), Pairs{});
  EXPECT_EQ(url::form_urlencode("C:\\Users\\a b.jex"), "C%3A%5CUsers%5Ca+b.jex");
  // Only letters, digits and * - . _ pass unchanged; "~" is escaped, unlike in many URL encoders.
  // Other text is escaped byte by byte, so one accented letter gives two escapes.
  EXPECT_EQ(url::form_urlencode("Az09*-._~/+\xC3\xBC"), "Az09*-._%7E%2F%2B%C3%BC");
}

TEST(PreviewNames, AreDecodedAsAQueryValueAndCutToTheLastName) {
  struct Case {
    const char* header;
    const char* name;  // or the rejection
  } cases[] = {
      {"my+plan.jex", "my plan.jex"},
      {"plans%2Fsite%5Cplan.jex", "plan.jex"},
      {"plan.jex&x=1", "plan.jex"},
      {"C:plan.jex", "plan.jex"},
      {".jex", ".jex"},
      {"PLAN.JEX", "PLAN.JEX"},
      {"a=b.jex", "a=b.jex"},
      {"pl\tan.jex  ", "plan.jex"},
      {"plan.jex#frag", "plan.jex"},
      {"%E2%82%AC.jex", "\xE2\x82\xAC.jex"},
      {"%FF.jex", "\xEF\xBF\xBD.jex"},
      {"plan.jex.bak", "Only JEX documents can be previewed"},
      {"plan.jex #x", "Only JEX documents can be previewed"},
      {"jex", "Only JEX documents can be previewed"},
      {"", "Only JEX documents can be previewed"},
  };
  // Decoding comes before the cut: plans%2Fsite%5Cplan.jex becomes plans/site\plan.jex, and the
  // part after the last separator remains. Spaces at the end of the header are trimmed, but in
  // "plan.jex #x" the space is inside until the fragment goes, so the name ends in a space and is
  // rejected. The extension is matched in either case and needs its dot.
  for (const auto& c : cases) {
    auto name = preview_document_name(c.header);
    EXPECT_EQ(name ? *name : name.error().message(), c.name) << c.header;
  }
  // The address carries the whole path, not just the last name, encoded as a form value: a space
  // becomes "+", and separators and the drive colon are escaped.
  EXPECT_EQ(preview_page_address("C:\\Users\\a b.jex"), "preview?filePath=C%3A%5CUsers%5Ca+b.jex");
  EXPECT_EQ(preview_page_address("/home/u/a b.jex"), "preview?filePath=%2Fhome%2Fu%2Fa+b.jex");
}

}  // namespace
}  // namespace plotvane::app
