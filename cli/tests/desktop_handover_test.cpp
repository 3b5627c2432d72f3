// The deep link: percent-encoding and the members for each combination of target,
// view-only and element.
#include "desktop/desktop_handover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/cli_runner.h"

namespace plotvane::cli {
namespace {

// Tables of input and expected text pin the percent-encoder first and the link builder second, so
// an escaping fault shows on its own before it shows inside a link. The path test further down
// builds its expected links with the encoder itself and therefore leans on the table here for the
// exact bytes. That test needs real files, because a target that exists is resolved while one that
// does not is passed on as typed.
TEST(PercentEncode, KeepsUnreservedBytesAndEscapesEveryOther) {
  struct Row {
    std::string in, out;
  };
  // Escaping works on bytes, not characters: one accented letter, UTF-8 bytes C3 A9, becomes two
  // escapes with upper-case hex digits. The slash stays as it is, which keeps paths readable in a
  // link.
  const std::vector<Row> rows = {
      {"AZaz09-._~/", "AZaz09-._~/"},
      {"a b", "a%20b"},
      {"C:\\x", "C%3A%5Cx"},
      {"\xC3\xA9", "%C3%A9"},
      {"&=?#%+\n\"'", "%26%3D%3F%23%25%2B%0A%22%27"},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(percent_encode_component(row.in), row.out) << row.in;
}

TEST(OpenDeepLink, JoinsThePresentMembersInOrder) {
  struct Row {
    std::optional<std::string> target;
    bool view_only;
    std::optional<std::string> element;
    std::string link;
  };
  const std::vector<Row> rows = {
      {std::nullopt, false, std::nullopt, "plotvane://open"},
      {"8e51d91e-aaaa", false, std::nullopt, "plotvane://open?target=8e51d91e-aaaa"},
      {std::nullopt, true, std::nullopt, "plotvane://open?viewOnly=true"},
      {std::nullopt, false, "e 1", "plotvane://open?elementId=e%201"},
      {"my-project", true, "el/2",
       "plotvane://open?target=my-project&viewOnly=true&elementId=el/2"},
      {"missing dir/x.jex", false, std::nullopt, "plotvane://open?target=missing%20dir/x.jex"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(open_deep_link(row.target, row.view_only, row.element), row.link);
}

TEST(OpenDeepLink, AnExistingPathTravelsAsItsCanonicalAbsolutePath) {
  testing::ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  // The temporary stream closes at the end of this statement, so the file exists before
  // canonical() runs, which throws on a missing path.
  std::ofstream(dir.path() / "d é.jex").put('x');
  auto canonical = std::filesystem::canonical(dir.path() / "d é.jex").string();
  std::string typed = (dir.path() / "sub" / ".." / "d é.jex").string();
  EXPECT_EQ(open_deep_link(typed, false, std::nullopt),
            "plotvane://open?target=" + percent_encode_component(canonical));
  auto folder = std::filesystem::canonical(dir.path() / "sub").string();
  EXPECT_EQ(open_deep_link((dir.path() / "sub").string(), true, std::nullopt),
            "plotvane://open?target=" + percent_encode_component(folder) + "&viewOnly=true");
}

TEST(DesktopStatus, AlwaysNamesTheSchemeAndNoProcessId) {
  DesktopStatus status = desktop_status();
  EXPECT_EQ(status.deep_link_scheme, "plotvane://");
  EXPECT_FALSE(status.pid);
}

}  // namespace
}  // namespace plotvane::cli
