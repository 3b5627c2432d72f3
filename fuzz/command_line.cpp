// The tool's command line: the fuzz bytes cut at NUL are the arguments after the program
// name, parsed into the typed command (or help, version or a usage error) without running
// it. The environment is empty, except that a first byte of 1 sets both variables the
// parser reads, so the paths that take them are reached too.
#include <cstdlib>
#include <variant>

#include "commands/command_table.h"
#include "fuzz_input.h"

namespace {

using plotvane::cli::ParseOutcome;

std::variant<plotvane::cli::Cli, ParseOutcome> parse(const std::vector<std::string>& args,
                                                     bool with_env) {
  return plotvane::cli::parse_command_line(
      args, [with_env](std::string_view name) -> std::optional<std::string> {
        if (!with_env) return std::nullopt;
        if (name == "PLOTVANE_TOKEN") return "token";
        if (name == "PLOTVANE_API_URL") return "http://127.0.0.1:9/api";
        return std::nullopt;
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plotvane::fuzz::FuzzInput input(data, size);
  if (input.too_long()) return 0;
  bool with_env = !input.rest().empty() && input.rest()[0] == '\1';
  if (with_env) input.take_byte();
  auto args = input.split_nul();
  if (args.size() == 1 && args[0].empty()) args.clear();
  auto parsed = parse(args, with_env);
  if (auto* outcome = std::get_if<ParseOutcome>(&parsed)) {
    // Every outcome is printed as it is: it must end with a line feed.
    if (outcome->text.empty() || outcome->text.back() != '\n') std::abort();
  }
  return 0;
}
