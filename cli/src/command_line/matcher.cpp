/*
 * Matches the argument words against the command tree and yields either the values found at each
 * command level or an outcome that ends parsing: help, version or a usage error. Matcher::run
 * reads the words from left to right and sends each to the long, short or positional handler; a
 * subcommand word pushes a new level, which later options and positionals then belong to. Values
 * are checked as they are taken. After the last word, finish fills gaps from the environment and
 * the defaults and reports what is still required.
 */
#include "command_line/matcher.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "plotvane/platform/utf8.h"

namespace plotvane::cli {

// The pointers lead into the command tree, not into this object, so the path stays usable for as
// long as the tree lives.
CommandPath Matches::path() const {
  CommandPath p;
  for (const auto& level : levels) p.push_back(level.command);
  return p;
}

namespace {

using Outcome = std::variant<Matches, ParseOutcome>;

ParseOutcome error_outcome(std::string_view message, const CommandPath& path) {
  return {ParseOutcome::Kind::Error, usage_error(message, path)};
}

// Checks one value against the argument's kind; returns the error message or nothing.
std::optional<std::string> check_value(const ArgSpec& arg, const std::string& value) {
  auto invalid = [&](std::string_view why) {
    return fmt::format("invalid value '{}' for '{}': {}", value, argument_display(arg), why);
  };
  switch (arg.kind) {
    case ArgKind::U32: {
      std::string_view digits = value;
      // One leading plus sign is accepted, so "+5" is 5, while "+" alone counts as empty.
      if (digits.starts_with('+')) digits.remove_prefix(1);
      if (digits.empty()) return invalid("cannot parse integer from empty string");
      std::uint64_t n = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return invalid("invalid digit found in string");
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps n within 32 bits before the next multiplication, so the
        // 64-bit value cannot overflow however long the text is. "4294967295" passes this check
        // and "4294967296" fails at its last digit.
        if (n > 0xFFFFFFFFull) return invalid("number too large to fit in target type");
      }
      // Both bounds are inclusive: with 0 and 15000, "15000" passes and "15001" gives "15001 is
      // not in 0..=15000".
      if (n < arg.min || n > arg.max)
        return invalid(fmt::format("{} is not in {}..={}", n, arg.min, arg.max));
      return std::nullopt;
    }
    case ArgKind::F64:
    case ArgKind::F64x4: {
      // The ordinary decimal grammar, with inf, infinity and NaN; no hexadecimal floats,
      // no blanks.
      bool ok = !value.empty() && value.find_first_of("xX \t\n\r\v\f") == std::string::npos;
      if (ok) {
        char* end = nullptr;
        errno = 0;
        // Only the end position matters here; the number itself is dropped and the text is what
        // gets stored. For "1.5m" the conversion stops after "1.5", short of the end, so the value
        // is refused.
        std::strtod(value.c_str(), &end);
        ok = end == value.c_str() + value.size();
      }
      if (!ok) return invalid("invalid float literal");
      return std::nullopt;
    }
    case ArgKind::Choice:
      for (auto choice : arg.choices) {
        if (choice == value) return std::nullopt;
      }
      // Built apart from the other messages because the choices go on a line of their own.
      return fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", value,
                         argument_display(arg), fmt::join(arg.choices, ", "));
    case ArgKind::Flag:
    case ArgKind::Text:
      break;
  }
  return std::nullopt;
}

// Holds the state of one parse. The levels run from the root to the current command and are not
// empty while matching. The words and the environment lookup are held by reference and must
// outlive the object. A LevelMatch pointer is good only until the next subcommand is pushed, since
// the vector may then move its elements.
class Matcher {
 public:
  Matcher(const CommandSpec& root, const std::vector<std::string>& args, const EnvLookup& env)
      : args_(args), env_(env) {
    // The root level goes in first, which is what makes top() and current() valid from the start.
    matches_.levels.push_back({&root, {}});
  }

  Outcome run();

 private:
  CommandPath path() const { return matches_.path(); }
  LevelMatch& top() { return matches_.levels.front(); }
  LevelMatch& current() { return matches_.levels.back(); }
  bool at_top_level() const { return matches_.levels.size() == 1; }

  const ArgSpec* find_long(std::string_view name, LevelMatch*& level);
  const ArgSpec* find_short(char c, LevelMatch*& level);

  // Each returns an outcome when matching must stop.
  std::optional<ParseOutcome> long_option(const std::string& word);
  std::optional<ParseOutcome> short_cluster(const std::string& word);
  std::optional<ParseOutcome> take_value(const ArgSpec& arg, LevelMatch& level,
                                         std::optional<std::string> inline_value,
                                         std::string_view shown);
  std::optional<ParseOutcome> positional(const std::string& word);
  ParseOutcome help_command();
  std::optional<ParseOutcome> finish();

  const std::vector<std::string>& args_;
  const EnvLookup& env_;
  std::size_t next_ = 0;  // index of the next unread argument
  // Set by the first "--". From then on each word is a positional, even if it begins with '-' or
  // matches a subcommand.
  bool options_ended_ = false;
  Matches matches_;
};

// Looks at the current command's own options first, then at the root's globals, so an own option
// hides a global of the same name. On a match, level tells where the value belongs: a global's
// value is kept at the root, at whatever depth it was typed. Without a match, level is left
// untouched. Hidden aliases are consulted for own options only.
const ArgSpec* Matcher::find_long(std::string_view name, LevelMatch*& level) {
  for (const auto& arg : current().command->args) {
    if (arg.positional() || arg.global) continue;
    // The comma expression sets level and then returns the argument's address.
    if (arg.long_name == name) return level = &current(), &arg;
    for (auto alias : arg.hidden_aliases) {
      if (alias == name) return level = &current(), &arg;
    }
  }
  for (const auto& arg : top().command->args) {
    if (arg.global && arg.long_name == name) return level = &top(), &arg;
  }
  return nullptr;
}

// The same search order as find_long: own options, then globals.
const ArgSpec* Matcher::find_short(char c, LevelMatch*& level) {
  for (const auto& arg : current().command->args) {
    if (!arg.positional() && !arg.global && arg.short_name == c) return level = &current(), &arg;
  }
  for (const auto& arg : top().command->args) {
    if (arg.global && arg.short_name == c) return level = &top(), &arg;
  }
  return nullptr;
}

// Stores the value or values of one option and moves next_ past the words it uses. An inline value
// is the text attached to the option itself, as in "--out=x". The shown text is the option as
// typed, used in the messages for flags.
std::optional<ParseOutcome> Matcher::take_value(const ArgSpec& arg, LevelMatch& level,
                                                std::optional<std::string> inline_value,
                                                std::string_view shown) {
  if (arg.kind == ArgKind::Flag) {
    if (inline_value) {
      return error_outcome(
          fmt::format("unexpected value '{}' for '{}' found; no more were expected", *inline_value,
                      shown),
          path());
    }
    // A flag returns before the duplicate check below, so repeating it is harmless.
    level.values[arg.id] = {"true"};
    return std::nullopt;
  }
  // For options with a value, a second occurrence is an error rather than an override.
  if (level.has(arg.id)) {
    return error_outcome(
        fmt::format("the argument '{}' cannot be used multiple times", argument_display(arg)),
        path());
  }
  std::vector<std::string> values;
  if (inline_value) values.push_back(*inline_value);
  // An inline value counts as the first of the four: "--viewport=0 1 2 3" takes three more words.
  // The words are taken without looking at them, so an option name among them fails later as an
  // invalid float.
  if (arg.kind == ArgKind::F64x4) {
    // Four values; they may look like options (negative coordinates).
    while (values.size() < 4 && next_ < args_.size()) values.push_back(args_[next_++]);
    if (values.size() < 4) {
      return error_outcome(
          fmt::format("4 values required for '{}' but {} {} provided", argument_display(arg),
                      values.size(), values.size() == 1 ? "was" : "were"),
          path());
    }
  } else if (!inline_value) {
    // A word that begins with '-' is not taken as a value, except "-" alone, which commands use
    // for standard input. A negative number for an ordinary option therefore has to be attached:
    // "--name=-1", not "--name -1".
    bool usable = next_ < args_.size() && (!args_[next_].starts_with('-') || args_[next_] == "-");
    if (!usable) {
      return error_outcome(
          fmt::format("a value is required for '{}' but none was supplied", argument_display(arg)),
          path());
    }
    values.push_back(args_[next_++]);
  }
  // All values are checked before any is stored, so a bad one leaves the level unchanged.
  for (const auto& v : values) {
    if (auto message = check_value(arg, v)) return error_outcome(*message, path());
  }
  level.values[arg.id] = std::move(values);
  return std::nullopt;
}

// Splits at the first '=' only, so "--name=a=b" gives the value "a=b", and "--name=" gives an
// empty value rather than none.
std::optional<ParseOutcome> Matcher::long_option(const std::string& word) {
  std::string_view body = std::string_view(word).substr(2);
  std::optional<std::string> inline_value;
  if (auto eq = body.find('='); eq != std::string_view::npos) {
    inline_value = std::string(body.substr(eq + 1));
    body = body.substr(0, eq);
  }
  std::string shown = fmt::format("--{}", body);
  // Handled before the lookup, so it works at any depth and shows the page of the command reached
  // so far. With a value attached it falls through to the ordinary lookup.
  if (body == "help" && !inline_value)
    return ParseOutcome{ParseOutcome::Kind::Help, help_page(path(), HelpLength::Long)};
  // Counts only before a subcommand has been entered; after that it is looked up like any other
  // name.
  if (body == "version" && at_top_level() && !inline_value) {
    return ParseOutcome{ParseOutcome::Kind::Version, version_text()};
  }
  LevelMatch* level = nullptr;
  const ArgSpec* arg = find_long(body, level);
  if (!arg) return error_outcome(fmt::format("unexpected argument '{}' found", shown), path());
  return take_value(*arg, *level, std::move(inline_value), shown);
}

// Walks a word such as "-abc" letter by letter. Flags may be stacked, while the first option that
// takes a value claims the rest of the word and ends the walk.
std::optional<ParseOutcome> Matcher::short_cluster(const std::string& word) {
  for (std::size_t k = 1; k < word.size(); ++k) {
    char c = word[k];
    // Help stops the parse wherever it stands in the cluster, once the letters before it have been
    // accepted.
    if (c == 'h')
      return ParseOutcome{ParseOutcome::Kind::Help, help_page(path(), HelpLength::Short)};
    if (c == 'V' && at_top_level())
      return ParseOutcome{ParseOutcome::Kind::Version, version_text()};
    LevelMatch* level = nullptr;
    const ArgSpec* arg = find_short(c, level);
    std::string shown = fmt::format("-{}", c);
    if (!arg) {
      // Name the whole rest when it is not one ASCII letter (a multi-byte character).
      if (static_cast<unsigned char>(c) >= 0x80) shown = "-" + word.substr(k);
      return error_outcome(fmt::format("unexpected argument '{}' found", shown), path());
    }
    if (arg->kind == ArgKind::Flag) {
      // A flag followed by '=' is refused here; otherwise '=' would be read as the next letter.
      // For a word ending in '=', the reported value is empty, as substr may start at the end of
      // the string.
      if (k + 1 < word.size() && word[k + 1] == '=') {
        return error_outcome(
            fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                        word.substr(k + 2), shown),
            path());
      }
      if (auto stop = take_value(*arg, *level, std::nullopt, shown)) return stop;
      continue;
    }
    // "-ofile" and "-o=file" both give "file"; one '=' is dropped.
    std::string rest = word.substr(k + 1);
    if (rest.starts_with('=')) rest.erase(0, 1);
    std::optional<std::string> inline_value;
    // The second test tells "-o=" from "-o". In "-o=" the rest is empty but the word goes on after
    // the letter, so the value is an empty string; for "-o" there is no inline value and the next
    // word is taken.
    if (!rest.empty() || k + 1 < word.size()) inline_value = rest;
    return take_value(*arg, *level, std::move(inline_value), shown);
  }
  return std::nullopt;
}

// Handles a word that is not an option: a subcommand or the top-level target in a command with
// subcommands, otherwise the next free positional.
std::optional<ParseOutcome> Matcher::positional(const std::string& word) {
  const CommandSpec& cmd = *current().command;
  if (cmd.has_subcommands()) {
    // After "--" a word is no longer tried as a command, which allows a target that is named like
    // one, as in "plotvane -- help".
    if (!options_ended_) {
      if (word == "help") return help_command();
      if (const CommandSpec* sub = cmd.find_subcommand(word)) {
        // Pushing the level makes it current. The cmd reference survives this because it points
        // into the tree and not into the levels.
        matches_.levels.push_back({sub, {}});
        return std::nullopt;
      }
    }
    // A target does not close the top level: in "plotvane TARGET open", the word "open" is still
    // found as a subcommand afterwards. A nested group has no such fallback.
    if (at_top_level()) {
      // The top level's own positional (TARGET), taken once.
      for (const auto& arg : cmd.args) {
        if (arg.positional() && !current().has(arg.id)) {
          current().values[arg.id] = {word};
          return std::nullopt;
        }
      }
    }
    if (at_top_level())
      return error_outcome(fmt::format("unexpected argument '{}' found", word), path());
    return error_outcome(fmt::format("the subcommand '{}' wasn't recognized", word), path());
  }
  for (const auto& arg : cmd.args) {
    // The first positional without a value takes the word, so the order in the tree is the order
    // on the command line.
    if (arg.positional() && !current().has(arg.id)) {
      current().values[arg.id] = {word};
      return std::nullopt;
    }
  }
  return error_outcome(fmt::format("unexpected argument '{}' found", word), path());
}

// Reads all remaining words as a command path, starting from the current level, so "help drawing
// create" and "drawing help create" show the same page. Options are not recognised here; "--json"
// would be reported as an unknown subcommand.
ParseOutcome Matcher::help_command() {
  CommandPath p = path();
  for (; next_ < args_.size(); ++next_) {
    const CommandSpec* sub = p.back()->find_subcommand(args_[next_]);
    if (!sub)
      return error_outcome(fmt::format("the subcommand '{}' wasn't recognized", args_[next_]), p);
    p.push_back(sub);
  }
  return {ParseOutcome::Kind::Help, help_page(p, HelpLength::Long)};
}

// Runs only after all words were accepted. For each level from the root down, a typed value wins
// over the environment, and the environment over the default; a required argument fails only when
// none of these gives a value.
std::optional<ParseOutcome> Matcher::finish() {
  // A group named without a subcommand ends as an error whose text is the group's short help page.
  // The top level is exempt because it can run on its own.
  if (!at_top_level() && current().command->has_subcommands()) {
    return ParseOutcome{ParseOutcome::Kind::Error, help_page(path(), HelpLength::Short)};
  }
  for (auto& level : matches_.levels) {
    for (const auto& arg : level.command->args) {
      if (level.has(arg.id)) continue;
      if (!arg.env.empty()) {
        // An empty or non-UTF-8 variable counts as unset.
        auto value = env_(arg.env);
        if (value && !value->empty() && platform::utf8::is_valid(*value)) {
          level.values[arg.id] = {*value};
          continue;
        }
      }
      if (arg.default_value) {
        level.values[arg.id] = {std::string(*arg.default_value)};
      } else if (arg.required) {
        return error_outcome(fmt::format("the following required argument was not provided: {}",
                                         argument_display(arg)),
                             path());
      }
    }
  }
  return std::nullopt;
}

Outcome Matcher::run() {
  // Every word is checked before any is interpreted, so bad bytes are reported even if an earlier
  // word asks for help.
  for (const auto& word : args_) {
    if (!platform::utf8::is_valid(word)) {
      return error_outcome("invalid UTF-8 was detected in one or more arguments", path());
    }
  }
  while (next_ < args_.size()) {
    // next_ moves on before the word is handled, so the handlers find the option's value, or the
    // rest of a help path, at next_.
    const std::string& word = args_[next_++];
    std::optional<ParseOutcome> stop;
    // Only the first "--" is swallowed; a later one is passed on as a positional.
    if (!options_ended_ && word == "--") {
      options_ended_ = true;
    } else if (!options_ended_ && word.starts_with("--")) {
      stop = long_option(word);
    } else if (!options_ended_ && word.size() > 1 && word[0] == '-') {
      stop = short_cluster(word);
    } else {
      stop = positional(word);
    }
    // The first outcome ends the parse. Help and version therefore work even when required
    // arguments are absent, since finish has not run.
    if (stop) return std::move(*stop);
  }
  if (auto stop = finish()) return std::move(*stop);
  // The result is moved out, so a Matcher serves for one run.
  return std::move(matches_);
}

}  // namespace

std::variant<Matches, ParseOutcome> match_arguments(const CommandSpec& root,
                                                    const std::vector<std::string>& args,
                                                    const EnvLookup& env) {
  // The temporary Matcher lives until run returns, and the result does not refer back to it.
  return Matcher(root, args, env).run();
}

}  // namespace plotvane::cli
