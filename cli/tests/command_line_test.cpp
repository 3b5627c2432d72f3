// The command line as a table: arguments (and environment) in, the parsed command or
// the parser's outcome out.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "commands/command_table.h"

namespace plotvane::cli {
namespace {

using Env = std::map<std::string, std::string>;

// Parses args, which hold no program name, against a made-up environment. The lookup reads from
// the map instead of the process, so variables set on the test machine cannot change a result. A
// name missing from the map gives nullopt, while a name with an empty value gives an empty string;
// the token rows depend on that difference.
std::variant<Cli, ParseOutcome> parse(const std::vector<std::string>& args, const Env& env = {}) {
  return parse_command_line(args, [&](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

// Returns the parsed command as T. std::get throws when another command was parsed, so a call
// checks the command's type even if its result is not used.
template <typename T>
const T& command_as(const Cli& cli) {
  EXPECT_TRUE(cli.command.has_value());
  return std::get<T>(*cli.command);
}

struct Accepted {
  std::vector<std::string> args;
  // Filled by the rows on the token and the API address. They show that an option wins over its
  // variable, that an empty or non-UTF-8 token variable leaves the token unset, and that the
  // address falls back to the built-in default.
  Env env;
  // Runs on the parsed result, and is not called when the parser refuses the arguments.
  std::function<void(const Cli&)> check;
};

// Each row pins one form the parser must accept, and its check looks only at the fields that the
// form is about. Several rows also pin defaults, so changing a default value breaks them.
TEST(CommandLine, AcceptsEveryFormOfTheCommandLine) {
  const std::vector<Accepted> rows = {
      {{},
       {},
       [](const Cli& c) {
         // An empty command line is accepted: neither a command nor a target is set, and it is not
         // a usage error.
         EXPECT_FALSE(c.command);
         EXPECT_FALSE(c.target);
       }},
      {{"design.jex"},
       {},
       [](const Cli& c) {
         // A first word that is not a command name is taken as the target and leaves the command
         // empty.
         EXPECT_FALSE(c.command);
         EXPECT_EQ(c.target, "design.jex");
       }},
      {{"design.jex", "open"},
       {},
       [](const Cli& c) {
         // A target in front of the command stays in the top-level field. The parser does not copy
         // it into the command's own target, so code that uses the result has to look at both.
         EXPECT_EQ(c.target, "design.jex");
         EXPECT_FALSE(command_as<Open>(c).target);
       }},
      {{"design.jex", "ls", "other.jex"},
       {},
       [](const Cli& c) { EXPECT_EQ(command_as<LsArgs>(c).target, "other.jex"); }},
      {{"dump", "x.jex"},
       {},
       [](const Cli& c) { EXPECT_EQ(command_as<CatArgs>(c).target, "x.jex"); }},
      {{"--json", "ls", "x.jex"},
       {},
       [](const Cli& c) {
         // The global flags are accepted before the command as well as after it, as the next rows
         // show.
         EXPECT_TRUE(c.json);
         EXPECT_FALSE(c.raw);
       }},
      {{"ls", "x.jex", "--json"}, {}, [](const Cli& c) { EXPECT_TRUE(c.json); }},
      {{"-jr", "ps"},
       {},
       [](const Cli& c) {
         // "-jr" is two short flags in one word and must set both.
         EXPECT_TRUE(c.json);
         EXPECT_TRUE(c.raw);
         // The result is dropped on purpose; the call is here to check that ps was parsed.
         command_as<PsArgs>(c);
       }},
      {{"-v", "ps", "--verbose"}, {}, [](const Cli& c) { EXPECT_TRUE(c.verbose); }},
      {{"open", "a.jex", "--view-only", "--element", "e1"},
       {},
       [](const Cli& c) {
         const auto& o = command_as<Open>(c);
         EXPECT_EQ(o.target, "a.jex");
         EXPECT_TRUE(o.view_only);
         EXPECT_EQ(o.element, "e1");
       }},
      {{"open", "--", "-x"}, {}, [](const Cli& c) { EXPECT_EQ(command_as<Open>(c).target, "-x"); }},
      {{"desktop", "open", "--view-only"},
       {},
       [](const Cli& c) {
         // The group holds its subcommand in a variant of its own, and the Open type is the same
         // one the top-level open command uses.
         const auto& d = command_as<DesktopArgs>(c);
         EXPECT_TRUE(std::get<Open>(d.command).view_only);
       }},
      {{"render", "t", "-o", "a.png", "--viewport", "-100", "-50", "200", "100"},
       {},
       [](const Cli& c) {
         const auto& r = command_as<RenderCliArgs>(c);
         EXPECT_EQ(r.out, "a.png");
         // No format was given, so this is the default.
         EXPECT_EQ(r.format, "png");
         ASSERT_TRUE(r.viewport);
         // The four viewport numbers may be negative: "-100" and "-50" are taken as values here
         // and not as options.
         EXPECT_EQ(*r.viewport, (std::array<double, 4>{-100, -50, 200, 100}));
         EXPECT_FALSE(r.width);
       }},
      {{"render", "t", "-oa.png", "--width", "8192", "--height=1", "--view", "iso"},
       {},
       [](const Cli& c) {
         const auto& r = command_as<RenderCliArgs>(c);
         // A short option may carry its value in the same word, so "-oa.png" equals "-o a.png".
         EXPECT_EQ(r.out, "a.png");
         // 8192 and 1 are the two ends of the accepted range; 8193 and 0 are in the table of
         // refused input.
         EXPECT_EQ(r.width, 8192u);
         EXPECT_EQ(r.height, 1u);
         EXPECT_EQ(r.view, "iso");
       }},
      {{"render", "t", "--out=-dash.png"},
       {},
       [](const Cli& c) { EXPECT_EQ(command_as<RenderCliArgs>(c).out, "-dash.png"); }},
      {{"run-python", "t", "--model-output-kind", "thumbnail"},
       {},
       [](const Cli& c) {
         EXPECT_EQ(command_as<RunPythonArgs>(c).model_output_kind, "thumbnail");
       }},
      {{"run-python", "--server", "t", "-"},
       {},
       [](const Cli& c) {
         const auto& r = command_as<RunPythonArgs>(c);
         EXPECT_TRUE(r.server);
         // A lone "-" is an ordinary value, not an option, and the parser passes it on unchanged.
         EXPECT_EQ(r.code, "-");
         // The default when the option is left out.
         EXPECT_EQ(r.model_output_kind, "none");
       }},
      {{"run-sql", "t", "-", "--mutate"},
       {},
       [](const Cli& c) {
         const auto& r = command_as<RunSqlArgs>(c);
         // As with run-python, the dash arrives as plain text, and a flag may follow the
         // positional values.
         EXPECT_EQ(r.query, "-");
         EXPECT_TRUE(r.mutate);
         EXPECT_FALSE(r.server);
       }},
      {{"check-job", "j"},
       {},
       [](const Cli& c) { EXPECT_EQ(command_as<CheckJob>(c).wait_ms, 0u); }},
      {{"check-job", "j", "--wait-ms", "15000"},
       {},
       [](const Cli& c) { EXPECT_EQ(command_as<CheckJob>(c).wait_ms, 15000u); }},
      {{"ls", "--type", "rectangle"},
       {},
       [](const Cli& c) {
         const auto& l = command_as<LsArgs>(c);
         // Without a positional word the target stays empty, because "rectangle" belongs to
         // --type.
         EXPECT_FALSE(l.target);
         EXPECT_EQ(l.element_type, "rectangle");
       }},
      {{"elements", "list", "t", "--type=model", "--search", "bolt"},
       {},
       [](const Cli& c) {
         // Two levels of variant: the group first, then its list subcommand.
         const auto& e = std::get<ElementsListArgs>(command_as<ElementsArgs>(c).command);
         EXPECT_EQ(e.element_type, "model");
         EXPECT_EQ(e.search, "bolt");
       }},
      {{"export", "t", "-f", "stl", "--tolerance", "0.5", "--angular-tolerance=-1"},
       {},
       [](const Cli& c) {
         const auto& e = command_as<ExportCliArgs>(c);
         EXPECT_EQ(e.format, "stl");
         // The default target kind, as the row does not name one.
         EXPECT_EQ(e.target_kind, "drawing");
         EXPECT_EQ(e.tolerance, 0.5);
         // A negative number needs the "=" form for this option. The parser takes -1 as it stands
         // and does not check its range.
         EXPECT_EQ(e.angular_tolerance, -1.0);
       }},
      {{"issues", "dismiss", "t", "7", "--reason", ""},
       {},
       [](const Cli& c) {
         const auto& d = std::get<IssuesDismissArgs>(command_as<IssuesArgs>(c).command);
         // The issue number stays text.
         EXPECT_EQ(d.issue_id, "7");
         // An empty reason counts as given. Leaving the option out is what the parser refuses.
         EXPECT_EQ(d.reason, "");
       }},
      {{"drawing", "create", "--name", "N", "-o", "n.jex"},
       {},
       [](const Cli& c) {
         const auto& d = std::get<DrawingCreateArgs>(command_as<DrawingArgs>(c).command);
         EXPECT_EQ(d.name, "N");
         EXPECT_EQ(d.out, "n.jex");
         // An optional argument that was left out stays empty instead of causing a usage error.
         EXPECT_FALSE(d.organization);
       }},
      {{"auth", "login", "tok"},
       {},
       [](const Cli& c) {
         EXPECT_EQ(std::get<AuthLoginArgs>(command_as<AuthArgs>(c).command).token, "tok");
       }},
      {{"ps"}, {{"PLOTVANE_TOKEN", "envtok"}}, [](const Cli& c) { EXPECT_EQ(c.token, "envtok"); }},
      {{"ps", "--token", "flag"},
       {{"PLOTVANE_TOKEN", "envtok"}},
       [](const Cli& c) { EXPECT_EQ(c.token, "flag"); }},
      {{"ps"}, {{"PLOTVANE_TOKEN", ""}}, [](const Cli& c) { EXPECT_FALSE(c.token); }},
      {{"ps"}, {{"PLOTVANE_TOKEN", "\xff"}}, [](const Cli& c) { EXPECT_FALSE(c.token); }},
      {{"--token=-abc", "ps"}, {}, [](const Cli& c) { EXPECT_EQ(c.token, "-abc"); }},
      {{"ps"}, {}, [](const Cli& c) { EXPECT_EQ(c.api_url, PLOTVANE_DEFAULT_API_URL); }},
      {{"ps"},
       {{"PLOTVANE_API_URL", "http://127.0.0.1:9"}},
       [](const Cli& c) { EXPECT_EQ(c.api_url, "http://127.0.0.1:9"); }},
      {{"--api-url", "http://a", "ps"},
       {{"PLOTVANE_API_URL", "http://b"}},
       [](const Cli& c) { EXPECT_EQ(c.api_url, "http://a"); }},
  };
  for (const auto& row : rows) {
    // Adds the row's arguments to failures inside check, where the source position alone names
    // just the lambda.
    SCOPED_TRACE(testing::PrintToString(row.args));
    auto parsed = parse(row.args, row.env);
    if (auto* outcome = std::get_if<ParseOutcome>(&parsed)) {
      // A refused row is recorded with the parser's text and the loop goes on, so one bad row does
      // not hide the others. Without the continue, std::get would throw on the next step.
      ADD_FAILURE() << outcome->text;
      continue;
    }
    row.check(std::get<Cli>(parsed));
  }
}

struct Refused {
  std::vector<std::string> args;
  // The whole first line of the error text, compared exactly. The rest of the text is checked only
  // for its usage part.
  std::string first_line;
};

// Many rows sit just outside an accepted form. Widths 0 and 8193 and a wait of 15001 miss their
// ranges by one, and "ISO" and "THUMBNAIL" show that choices are case-sensitive. "--tolerance -1"
// fails because a separate word starting with a dash is not taken as that option's value, unlike
// the numbers of --viewport. "0x10" fails although C's own number reader would take it.
// "--version" is refused after a command, though it works after a bare target.
TEST(CommandLine, RefusesBadInputWithAUsageError) {
  const std::vector<Refused> rows = {
      {{"--bogus"}, "error: unexpected argument '--bogus' found"},
      {{"ls", "--version"}, "error: unexpected argument '--version' found"},
      {{"ls", "-V"}, "error: unexpected argument '-V' found"},
      {{"ls", "a", "b"}, "error: unexpected argument 'b' found"},
      {{"a.jex", "b.jex"}, "error: unexpected argument 'b.jex' found"},
      {{"auth", "foo"}, "error: the subcommand 'foo' wasn't recognized"},
      {{"help", "nosuch"}, "error: the subcommand 'nosuch' wasn't recognized"},
      {{"render", "t", "-o", "a", "--width", "0"},
       "error: invalid value '0' for '--width <WIDTH>': 0 is not in 1..=8192"},
      {{"render", "t", "-o", "a", "--width", "8193"},
       "error: invalid value '8193' for '--width <WIDTH>': 8193 is not in 1..=8192"},
      {{"render", "t", "-o", "a", "--height", "1.5"},
       "error: invalid value '1.5' for '--height <HEIGHT>': invalid digit found in string"},
      {{"check-job", "j", "--wait-ms", "15001"},
       "error: invalid value '15001' for '--wait-ms <WAIT_MS>': 15001 is not in 0..=15000"},
      {{"run-python", "t", "--model-output-kind", "THUMBNAIL"},
       "error: invalid value 'THUMBNAIL' for '--model-output-kind <MODEL_OUTPUT_KIND>'"},
      {{"render", "t", "-o", "a", "--view", "ISO"},
       "error: invalid value 'ISO' for '--view <VIEW>'"},
      {{"render", "t", "-o", "a", "--viewport", "1", "2", "3"},
       "error: 4 values required for '--viewport <X> <Y> <WIDTH> <HEIGHT>' but 3 were provided"},
      {{"render", "t", "-o", "a", "--viewport", "1", "2", "x", "4"},
       "error: invalid value 'x' for '--viewport <X> <Y> <WIDTH> <HEIGHT>': invalid float literal"},
      {{"export", "t", "-f", "stl", "--tolerance", "0x10"},
       "error: invalid value '0x10' for '--tolerance <TOLERANCE>': invalid float literal"},
      {{"export", "t", "-f", "stl", "--tolerance", "-1"},
       "error: a value is required for '--tolerance <TOLERANCE>' but none was supplied"},
      {{"render", "t"}, "error: the following required argument was not provided: --out <OUT>"},
      {{"run-sql"}, "error: the following required argument was not provided: <TARGET>"},
      {{"drawing", "create"},
       "error: the following required argument was not provided: --name <NAME>"},
      {{"issues", "dismiss", "t", "1"},
       "error: the following required argument was not provided: --reason <REASON>"},
      {{"--token"}, "error: a value is required for '--token <TOKEN>' but none was supplied"},
      {{"--token", "-x", "ps"},
       "error: a value is required for '--token <TOKEN>' but none was supplied"},
      {{"--json=1", "ps"}, "error: unexpected value '1' for '--json' found; no more were expected"},
      {{"render", "t", "-o", "a", "-o", "b"},
       "error: the argument '--out <OUT>' cannot be used multiple times"},
      {{"ls", "\xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
      {{"-x"}, "error: unexpected argument '-x' found"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    auto parsed = parse(row.args);
    auto* outcome = std::get_if<ParseOutcome>(&parsed);
    // An accepted row ends the whole test here, since the checks below need the outcome.
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->kind, ParseOutcome::Kind::Error);
    EXPECT_FALSE(outcome->to_stdout());
    // The same exit code that CliError::invalid_args has.
    EXPECT_EQ(outcome->exit_code(), 4);
    // If the text has no line break, find gives npos and the whole text is compared.
    EXPECT_EQ(outcome->text.substr(0, outcome->text.find('\n')), row.first_line);
    // A blank line has to separate the message from the usage line.
    EXPECT_NE(outcome->text.find("\n\nUsage: plotvane"), std::string::npos) << outcome->text;
  }
}

// Naming a group alone is a usage error, yet its text is the help page and not an "error:" line.
TEST(CommandLine, AGroupWithoutSubcommandShowsItsHelpAsAnError) {
  for (std::string group :
       {"auth", "desktop", "drawing", "elements", "files", "charter", "issues"}) {
    auto parsed = parse({group});
    // std::get throws if the group was accepted as a command, which also fails the test.
    auto& outcome = std::get<ParseOutcome>(parsed);
    EXPECT_EQ(outcome.kind, ParseOutcome::Kind::Error) << group;
    EXPECT_EQ(outcome.exit_code(), 4);
    // For "auth" the page must contain "Usage: plotvane auth [OPTIONS] <COMMAND>".
    EXPECT_NE(outcome.text.find("Usage: plotvane " + group + " [OPTIONS] <COMMAND>"),
              std::string::npos);
    // The same page as help prints, only on the other stream.
    auto asked = std::get<ParseOutcome>(parse({group, "-h"}));
    // The kind, not the text, tells the two apart: the error exits with 4, while help exits with
    // 0.
    EXPECT_EQ(asked.kind, ParseOutcome::Kind::Help);
    EXPECT_EQ(asked.text, outcome.text);
  }
}

// Help and version stop normal parsing. "render -jh" gives help although the required --out is
// missing, and the h is found inside a cluster of short flags. "help issues dismiss" follows
// nested names down to one subcommand. The version rows pin the exact text, so they have to change
// together with the program's version.
TEST(CommandLine, HelpAndVersionAreOutcomesOnStandardOutput) {
  struct Row {
    std::vector<std::string> args;
    ParseOutcome::Kind kind;
    std::string first_line;
  };
  const std::vector<Row> rows = {
      {{"--version"}, ParseOutcome::Kind::Version, "plotvane 4.6.0"},
      {{"-V", "--json"}, ParseOutcome::Kind::Version, "plotvane 4.6.0"},
      {{"--json", "--version"}, ParseOutcome::Kind::Version, "plotvane 4.6.0"},
      {{"design.jex", "-V"}, ParseOutcome::Kind::Version, "plotvane 4.6.0"},
      {{"help", "auth"}, ParseOutcome::Kind::Help, "Manage authentication session and tokens"},
      {{"auth", "--help"}, ParseOutcome::Kind::Help, "Manage authentication session and tokens"},
      {{"auth", "help", "login"}, ParseOutcome::Kind::Help, "Save bearer token to system keyring"},
      {{"help", "issues", "dismiss"}, ParseOutcome::Kind::Help, "Dismiss an issue with a reason"},
      {{"ls", "-h"}, ParseOutcome::Kind::Help, "List elements or remote drawings (UNIX style)"},
      {{"render", "-jh"},
       ParseOutcome::Kind::Help,
       "Render drawing or model element to image or vector file"},
      {{"dump", "--help"}, ParseOutcome::Kind::Help, "Dump drawing elements as JSON lines"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    auto parsed = parse(row.args);
    auto* outcome = std::get_if<ParseOutcome>(&parsed);
    ASSERT_NE(outcome, nullptr);
    EXPECT_EQ(outcome->kind, row.kind);
    // Asked-for help is a result, so it goes to standard output, where the usage errors above must
    // not go.
    EXPECT_TRUE(outcome->to_stdout());
    EXPECT_EQ(outcome->exit_code(), 0);
    // Only the title line is pinned; the rest of a help page can change without touching this
    // table.
    EXPECT_EQ(outcome->text.substr(0, outcome->text.find('\n')), row.first_line);
  }
}

}  // namespace
}  // namespace plotvane::cli
