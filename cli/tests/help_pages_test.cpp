// The parser's pages: the top-level long and short help, and subcommand pages, as
// golden texts (tests/golden/, with the build's default API URL as {DEFAULT_API_URL}).
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "command_line/command_tree.h"
#include "commands/command_table.h"

namespace plotvane::cli {
namespace {

// Help pages are obtained by running the real parser on an argument list and are compared with
// golden files or searched for text that must or must not appear. A second set of checks reads one
// large golden file holding many pages, replays each recorded argument list, and then walks the
// command tree to make sure that no command path lacks a record. The environment reaches the
// parser only through a lookup function passed in by the test, so variables set on the machine do
// not come in by that way.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(PLOTVANE_CLI_SOURCE_DIR) + "/tests/golden/" + name,
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  const std::string key = "{DEFAULT_API_URL}";
  // Each search starts again from the front, so the loop ends only because the URL put in does not
  // contain the placeholder itself.
  for (auto at = s.find(key); at != std::string::npos; at = s.find(key))
    s.replace(at, key.size(), PLOTVANE_DEFAULT_API_URL);
  return s;
}

// An empty token counts as unset. If the parser returns something other than a page, the check
// fails without stopping the test and the caller compares against an empty string.
std::string page(const std::vector<std::string>& args, const std::string& token = {}) {
  auto parsed = parse_command_line(args, [&](std::string_view name) -> std::optional<std::string> {
    if (name == "PLOTVANE_TOKEN" && !token.empty()) return token;
    return std::nullopt;
  });
  auto* outcome = std::get_if<ParseOutcome>(&parsed);
  EXPECT_NE(outcome, nullptr);
  return outcome ? outcome->text : std::string();
}

TEST(HelpPages, MatchTheirGoldenTexts) {
  EXPECT_EQ(page({"--help"}), golden("help_long.txt"));
  EXPECT_EQ(page({"help"}), golden("help_long.txt"));
  EXPECT_EQ(page({"-h"}), golden("help_short.txt"));
  EXPECT_EQ(page({"drawing", "create", "--help"}), golden("help_drawing_create.txt"));
  EXPECT_EQ(page({"render", "-h"}), golden("help_render.txt"));
}

TEST(HelpPages, LongHelpStartsWithThe44LinesAndUsage) {
  std::string text = page({"--help"});
  std::string expected_head =
      std::string(long_help()) + "\n\nUsage: plotvane [OPTIONS] [TARGET] [COMMAND]\n";
  EXPECT_EQ(text.substr(0, expected_head.size()), expected_head);
  std::size_t lines = 0;
  // The comparison adds 1 for each line feed and 0 for any other character.
  for (char c : long_help()) lines += c == '\n';
  EXPECT_EQ(lines, 43u);  // 44 lines, no line feed after the last
  EXPECT_TRUE(long_help().ends_with("  5 - Render / tessellation error"));
}

TEST(HelpPages, ShortHelpHasTheAboutLineInPlaceOfTheLongHelp) {
  std::string text = page({"-h"});
  EXPECT_TRUE(text.starts_with(std::string(command_tree().about) +
                               "\n\nUsage: plotvane [OPTIONS] [TARGET] [COMMAND]\n"));
}

TEST(HelpPages, HiddenAliasesAreNotListed) {
  for (const auto& text :
       {page({"--help"}), page({"ls", "-h"}), page({"elements", "list", "-h"})}) {
    EXPECT_EQ(text.find("dump"), std::string::npos);
    // The trailing space limits the match to this exact option name, so a longer option beginning
    // with the same letters would not trip it.
    EXPECT_EQ(text.find("--type "), std::string::npos);
  }
}

// Visits a command before its subcommands; the root contributes the empty path. Each child extends
// its own copy, so siblings do not see each other's names.
void collect_pages(const CommandSpec& cmd, std::vector<std::string> path,
                   std::vector<std::vector<std::string>>& out) {
  out.push_back(path);
  for (const auto& sub : cmd.subcommands) {
    auto next = path;
    next.push_back(std::string(sub.name));
    collect_pages(sub, next, out);
  }
}

// tests/golden/help_every_path.txt: for each command path its --help and -h pages, and
// for each group its page shown as an error, each after a line
// "#### ARGS -> stdout|stderr EXIT_CODE".
struct PinnedPage {
  std::vector<std::string> args;
  bool to_stdout;
  int exit_code;
  std::string text;
};

std::vector<PinnedPage> pinned_pages() {
  std::string all = golden("help_every_path.txt");
  std::vector<PinnedPage> pages;
  std::size_t at = 0;
  while (at < all.size()) {
    EXPECT_EQ(all.compare(at, 5, "#### "), 0);
    std::size_t eol = all.find('\n', at);
    std::string header = all.substr(at + 5, eol - at - 5);
    // The search starts at the header's own line feed, so a page with no text, followed at once by
    // another header, is still split correctly. A page line that begins with "#### " would be
    // taken for a header.
    std::size_t next = all.find("\n#### ", eol);
    // Stepping past the line feed leaves it with the page before, and puts the next round exactly
    // on the "#" of its header.
    next = next == std::string::npos ? all.size() : next + 1;
    PinnedPage page;
    // For "drawing create --help -> stdout 0" the words before the arrow become three arguments,
    // and the rest is read as the stream name and the exit code 0.
    std::size_t arrow = header.find(" -> ");
    std::istringstream words(header.substr(0, arrow)), result(header.substr(arrow + 4));
    for (std::string w; words >> w;) page.args.push_back(w);
    std::string stream;
    result >> stream >> page.exit_code;
    page.to_stdout = stream == "stdout";
    page.text = all.substr(eol + 1, next - eol - 1);
    pages.push_back(std::move(page));
    at = next;
  }
  return pages;
}

TEST(HelpPages, EveryCommandPathKeepsItsPages) {
  std::set<std::vector<std::string>> pinned;
  for (const auto& pinned_page : pinned_pages()) {
    auto parsed =
        parse_command_line(pinned_page.args, [](std::string_view) { return std::nullopt; });
    const auto* outcome = std::get_if<ParseOutcome>(&parsed);
    ASSERT_NE(outcome, nullptr) << testing::PrintToString(pinned_page.args);
    EXPECT_EQ(outcome->text, pinned_page.text) << testing::PrintToString(pinned_page.args);
    EXPECT_EQ(outcome->to_stdout(), pinned_page.to_stdout)
        << testing::PrintToString(pinned_page.args);
    EXPECT_EQ(outcome->exit_code(), pinned_page.exit_code)
        << testing::PrintToString(pinned_page.args);
    auto path = pinned_page.args;
    // Dropping the trailing flag makes the -h, --help and error records of a command count as one
    // path. The empty check comes first because back() on an empty vector is undefined.
    if (!path.empty() && path.back().starts_with('-')) path.pop_back();
    pinned.insert(path);
  }
  std::vector<std::vector<std::string>> paths;
  collect_pages(command_tree(), {}, paths);
  // This also catches an empty or unreadable golden file, for which the loop above would have
  // checked nothing.
  for (const auto& path : paths) EXPECT_TRUE(pinned.contains(path)) << testing::PrintToString(path);
}

TEST(HelpPages, NoPageShowsTheTokenFromTheEnvironment) {
  std::vector<std::vector<std::string>> paths;
  collect_pages(command_tree(), {}, paths);
  // Guards against a walk that finds almost no commands, which would let the loops below pass
  // without proving much.
  ASSERT_GT(paths.size(), 30u);
  for (auto path : paths) {
    for (std::string flag : {"-h", "--help"}) {
      auto args = path;
      args.push_back(flag);
      std::string text = page(args, "s3cr3t-token-value");
      EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << testing::PrintToString(args);
      // The variable's name must appear, which shows that the page does describe the token option
      // and that the value was held back rather than the whole entry.
      EXPECT_NE(text.find("[env: PLOTVANE_TOKEN]"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace plotvane::cli
