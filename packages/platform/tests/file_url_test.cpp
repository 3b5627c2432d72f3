// The one "file:" URL converter in its three readings, over every case its callers (the
// desktop's file commands, the document's locator paths, opened URLs) rely on, and the
// path-text rule they all apply.
#include "plotvane/platform/file_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "plotvane/platform/path_text.h"

namespace plotvane::platform {
namespace {

using Path = std::optional<std::string>;
const Path kNone = std::nullopt;

struct Case {
  std::string url;
  Path file_commands;
  Path locators;
  Path browser;
};

TEST(FileUrl, EachReadingGivesThePathItsCallersRelyOn) {
  const Case cases[] = {
      {"file:///home/a/My%20Drawing.jex", "/home/a/My Drawing.jex", "/home/a/My Drawing.jex",
       "/home/a/My Drawing.jex"},
      {"file://localhost/home/a/My%20Drawing.jex", "/home/a/My Drawing.jex",
       "/home/a/My Drawing.jex", "/home/a/My Drawing.jex"},
      {"file:/home/a/My%20Drawing.jex", "/home/a/My Drawing.jex", "/home/a/My Drawing.jex",
       "/home/a/My Drawing.jex"},
      {"file:relative/a%20b.png", "relative/a b.png", "relative/a b.png", "/relative/a b.png"},
      // The slash before a drive letter.
      {"file:///C:/Users/a/My%20Drawing.jex", "C:/Users/a/My Drawing.jex",
       "C:/Users/a/My Drawing.jex", "/C:/Users/a/My Drawing.jex"},
      {"file:C:/Users/a/My%20Drawing.jex", "C:/Users/a/My Drawing.jex", "C:/Users/a/My Drawing.jex",
       "/C:/Users/a/My Drawing.jex"},
      {"file:///C:", "C:", "C:", "/C:"},
      // The file commands count the drive's colon in bytes, the locators in characters.
      {"file:///\xC3\xA9:/x", "/\xC3\xA9:/x", "\xC3\xA9:/x", "/\xC3\xA9:/x"},
      // Escapes: one pass; malformed ones and bytes that are not UTF-8 kept undecoded,
      // except by the browser reading, which decodes every segment.
      {"file:///home/J%C3%BCrgen.jex", "/home/J\xC3\xBCrgen.jex", "/home/J\xC3\xBCrgen.jex",
       "/home/J\xC3\xBCrgen.jex"},
      {"file:///home/a%zz.jex", "/home/a%zz.jex", "/home/a%zz.jex", "/home/a%zz.jex"},
      {"file:///home/a%2", "/home/a%2", "/home/a%2", "/home/a%2"},
      {"file:///C:/50%", "C:/50%", "C:/50%", "/C:/50%"},
      {"file:///a%2541", "/a%41", "/a%41", "/a%41"},
      {"file:///a%2Fb", "/a/b", "/a/b", "/a/b"},
      {"file:///home/a%FF.jex", "/home/a%FF.jex", "/home/a%FF.jex", "/home/a\xFF.jex"},
      // A decoded NUL: the file commands pass it on (their path check refuses it with its
      // own text), the locators keep the text undecoded, the browser reading gives nothing.
      {"file:///x%00.jex", std::string("/x\0.jex", 7), "/x%00.jex", kNone},
      // Hosts.
      {"file://server/share/a.jex", "server/share/a.jex", "server/share/a.jex", kNone},
      {"file:////server/share/x", "//server/share/x", "//server/share/x", "//server/share/x"},
      {"file://localhostfoo/x", "foo/x", "foo/x", kNone},
      {"file://LOCALHOST/a", "LOCALHOST/a", "LOCALHOST/a", "/a"},
      {"file://%6Cocalhost/a", "localhost/a", "localhost/a", "/a"},
      {"file://localhost", "", "", "/"},
      {"file://", "", "", "/"},
      {"file:", "", "", "/"},
      // What only the browser reading changes.
      {"file:///a/../b/./c.jex", "/a/../b/./c.jex", "/a/../b/./c.jex", "/b/c.jex"},
      {"file:///a/%2e%2e/c.jex", "/a/../c.jex", "/a/../c.jex", "/c.jex"},
      {"file:///x\\y.jex", "/x\\y.jex", "/x\\y.jex", "/x/y.jex"},
      {"file:///a.jex?q=1#frag", "/a.jex?q=1#frag", "/a.jex?q=1#frag", "/a.jex"},
      {"file:///a\tb.jex", "/a\tb.jex", "/a\tb.jex", "/ab.jex"},
      {" file:///a.jex\n", kNone, kNone, "/a.jex"},
      // Not a file URL in any reading: the scheme is lower case.
      {"FILE:///C:/x", kNone, kNone, kNone},
      {"File:/a.jex", kNone, kNone, kNone},
      {"/home/a.jex", kNone, kNone, kNone},
      {"https:///a.jex", kNone, kNone, kNone},
      {"", kNone, kNone, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(file_url_to_path(c.url, FileUrlReading::file_commands), c.file_commands);
    EXPECT_EQ(file_url_to_path(c.url, FileUrlReading::locators), c.locators);
    EXPECT_EQ(file_url_to_path(c.url, FileUrlReading::browser), c.browser);
  }
}

TEST(PathText, NamesTheFirstRuleATextBreaks) {
  const std::string nul("a\0b", 3);
  const std::string nul_and_not_utf8("a\0\xFF", 3);
  struct Row {
    std::string text;
    PathTextNeed need;
    PathTextFault fault;
  };
  const Row rows[] = {
      {"/home/a.jex", PathTextNeed::bytes, PathTextFault::none},
      {"", PathTextNeed::utf8, PathTextFault::none},
      {"/home/\xFF.jex", PathTextNeed::bytes, PathTextFault::none},
      {"/home/\xFF.jex", PathTextNeed::utf8, PathTextFault::not_utf8},
      {"/home/\xED\xA0\x80", PathTextNeed::utf8, PathTextFault::not_utf8},  // a surrogate
      {nul, PathTextNeed::bytes, PathTextFault::nul_byte},
      {nul, PathTextNeed::utf8, PathTextFault::nul_byte},
      {nul_and_not_utf8, PathTextNeed::bytes, PathTextFault::nul_byte},
      {nul_and_not_utf8, PathTextNeed::utf8, PathTextFault::not_utf8},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(path_text_fault(r.text, r.need), r.fault) << r.text;
    EXPECT_EQ(is_usable_path_text(r.text, r.need), r.fault == PathTextFault::none) << r.text;
  }
}

}  // namespace
}  // namespace plotvane::platform
