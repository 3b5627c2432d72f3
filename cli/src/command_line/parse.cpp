// The conversion of matched arguments into `Cli` and its `Commands` variant.
#include "command_line/parse.h"

#include <cstdlib>

#include <fmt/format.h>

#include "command_line/matcher.h"
#include "errors/cli_error.h"

namespace plotvane::cli {

int ParseOutcome::exit_code() const { return kind == Kind::Error ? kExitUsage : kExitSuccess; }

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

namespace {

// A tree/conversion disagreement: the matcher already enforces everything below, so
// these only fire when the two drift apart.
struct ConversionError {
  std::string message;
};

class Values {
 public:
  explicit Values(const LevelMatch& level) : level_(level) {}

  std::optional<std::string> optional_text(std::string_view id) const {
    auto it = level_.values.find(id);
    if (it == level_.values.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
  }
  std::string text(std::string_view id) const {
    auto v = optional_text(id);
    if (!v) throw ConversionError{fmt::format("the following required argument was not provided: {}", id)};
    return *v;
  }
  bool flag(std::string_view id) const { return level_.has(id); }
  std::optional<std::uint32_t> optional_u32(std::string_view id) const {
    auto v = optional_text(id);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(std::strtoul(v->c_str(), nullptr, 10));
  }
  std::optional<double> optional_f64(std::string_view id) const {
    auto v = optional_text(id);
    if (!v) return std::nullopt;
    return std::strtod(v->c_str(), nullptr);
  }
  std::optional<std::array<double, 4>> optional_f64x4(std::string_view id) const {
    auto it = level_.values.find(id);
    if (it == level_.values.end()) return std::nullopt;
    if (it->second.size() != 4) throw ConversionError{fmt::format("the following required argument was not provided: {}", id)};
    std::array<double, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) out[i] = std::strtod(it->second[i].c_str(), nullptr);
    return out;
  }

 private:
  const LevelMatch& level_;
};

Open open_from(const Values& v) { return Open{v.optional_text("target"), v.flag("view_only"), v.optional_text("element")}; }

[[noreturn]] void missing_subcommand() { throw ConversionError{"a subcommand is required but one was not provided"}; }
[[noreturn]] void unknown_subcommand(std::string_view name) {
  throw ConversionError{fmt::format("the subcommand '{}' wasn't recognized", name)};
}

template <typename Variant>
Variant group_command(const Matches& m, std::size_t depth,
                      const std::function<std::optional<Variant>(std::string_view, const Values&)>& pick) {
  if (m.levels.size() <= depth) missing_subcommand();
  const LevelMatch& level = m.levels[depth];
  auto chosen = pick(level.command->name, Values(level));
  if (!chosen) unknown_subcommand(level.command->name);
  return std::move(*chosen);
}

Commands command_from(const Matches& m) {
  const LevelMatch& level = m.levels[1];
  std::string_view name = level.command->name;
  Values v(level);
  using Opt = std::string_view;

  if (name == "open") return open_from(v);
  if (name == "auth") {
    return AuthArgs{group_command<AuthCommand>(m, 2, [](Opt s, const Values& a) -> std::optional<AuthCommand> {
      if (s == "status") return AuthStatusArgs{};
      if (s == "login") return AuthLoginArgs{a.text("token")};
      if (s == "logout") return AuthLogoutArgs{};
      if (s == "token") return AuthTokenArgs{};
      return std::nullopt;
    })};
  }
  if (name == "desktop") {
    return DesktopArgs{group_command<DesktopCommand>(m, 2, [](Opt s, const Values& a) -> std::optional<DesktopCommand> {
      if (s == "status") return DesktopStatusArgs{};
      if (s == "focus") return DesktopFocusArgs{};
      if (s == "open") return open_from(a);
      return std::nullopt;
    })};
  }
  if (name == "drawing") {
    return DrawingArgs{group_command<DrawingCommand>(m, 2, [](Opt s, const Values& a) -> std::optional<DrawingCommand> {
      if (s == "get") return DrawingGetArgs{a.text("target")};
      if (s == "list") return DrawingListArgs{};
      if (s == "create") {
        return DrawingCreateArgs{a.text("name"), a.optional_text("description"), a.optional_text("organization"),
                                 a.optional_text("out")};
      }
      return std::nullopt;
    })};
  }
  if (name == "elements") {
    return ElementsArgs{
        group_command<ElementsCommand>(m, 2, [](Opt s, const Values& a) -> std::optional<ElementsCommand> {
          if (s == "list") {
            return ElementsListArgs{a.text("target"), a.optional_text("element_type"), a.optional_text("layer"),
                                    a.optional_text("search")};
          }
          if (s == "get") return ElementsGetArgs{a.text("target"), a.text("element_id")};
          return std::nullopt;
        })};
  }
  if (name == "files") {
    return FilesArgs{group_command<FilesCommand>(m, 2, [](Opt s, const Values& a) -> std::optional<FilesCommand> {
      if (s == "list") return FilesListArgs{a.text("target")};
      if (s == "extract") return FilesExtractArgs{a.text("target"), a.text("file_id"), a.text("out")};
      return std::nullopt;
    })};
  }
  if (name == "charter") {
    return CharterArgs{group_command<CharterCommand>(m, 2, [](Opt s, const Values& a) -> std::optional<CharterCommand> {
      if (s == "get") return CharterGetArgs{a.text("target")};
      if (s == "rename") return CharterRenameArgs{a.text("target"), a.text("new_name")};
      return std::nullopt;
    })};
  }
  if (name == "issues") {
    return IssuesArgs{group_command<IssuesCommand>(m, 2, [](Opt s, const Values& a) -> std::optional<IssuesCommand> {
      if (s == "list") return IssuesListArgs{a.text("target"), a.optional_text("status")};
      if (s == "create") return IssuesCreateArgs{a.text("target"), a.text("title"), a.optional_text("content")};
      if (s == "update") {
        return IssuesUpdateArgs{a.text("target"), a.text("issue_id"), a.optional_text("title"),
                                a.optional_text("status"), a.optional_text("reason")};
      }
      if (s == "close") return IssuesCloseArgs{a.text("target"), a.text("issue_id")};
      if (s == "reopen") return IssuesReopenArgs{a.text("target"), a.text("issue_id")};
      if (s == "dismiss") return IssuesDismissArgs{a.text("target"), a.text("issue_id"), a.text("reason")};
      return std::nullopt;
    })};
  }
  if (name == "diff") return DiffArgs{v.text("file_a"), v.text("file_b")};
  if (name == "cat") return CatArgs{v.text("target")};
  if (name == "ls") return LsArgs{v.optional_text("target"), v.optional_text("element_type")};
  if (name == "ps") return PsArgs{};
  if (name == "run-sql") return RunSqlArgs{v.flag("server"), v.text("target"), v.optional_text("query"), v.flag("mutate")};
  if (name == "run-python") {
    return RunPythonArgs{v.flag("server"), v.text("target"), v.optional_text("code"), v.optional_text("file"),
                         v.text("model_output_kind")};
  }
  if (name == "update-drawing") return UpdateDrawing{v.text("target"), v.text("patch"), v.flag("no_wait")};
  if (name == "check-job") return CheckJob{v.text("job_id"), v.optional_u32("wait_ms").value_or(0)};
  if (name == "render") {
    return RenderCliArgs{v.text("target"),           v.text("out"),         v.text("format"),
                         v.optional_u32("width"),    v.optional_u32("height"), v.optional_text("background"),
                         v.optional_text("element"), v.optional_f64x4("viewport"), v.optional_text("view"),
                         v.optional_text("view_config")};
  }
  if (name == "export") {
    return ExportCliArgs{v.text("target"),           v.text("format"),           v.text("target_kind"),
                         v.optional_text("out"),     v.optional_text("element"), v.optional_f64("tolerance"),
                         v.optional_f64("angular_tolerance")};
  }
  unknown_subcommand(name);
}

}  // namespace

std::variant<Cli, ParseOutcome> parse_command_line(const std::vector<std::string>& args, const EnvLookup& env) {
  auto matched = match_arguments(args, env);
  if (auto* outcome = std::get_if<ParseOutcome>(&matched)) return std::move(*outcome);
  const Matches& m = std::get<Matches>(matched);
  try {
    Values top(m.levels.front());
    Cli cli;
    cli.target = top.optional_text("target");
    cli.json = top.flag("json");
    cli.raw = top.flag("raw");
    cli.token = top.optional_text("token");
    cli.api_url = top.text("api_url");
    cli.verbose = top.flag("verbose");
    if (m.levels.size() > 1) cli.command = command_from(m);
    return cli;
  } catch (const ConversionError& e) {
    return ParseOutcome{ParseOutcome::Kind::Error, usage_error(e.message, m.path())};
  }
}

}  // namespace plotvane::cli
