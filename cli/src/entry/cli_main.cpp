#include "entry/cli_main.h"

#include <cstdlib>

#include "commands/command_table.h"
#include "errors/messages.h"
#include "output/printers.h"
#include "output/progress_notice.h"
#include "output/stdout_writer.h"
#include "plotvane/platform/interrupt_watcher.h"

namespace plotvane::cli {

namespace {

int run(const std::vector<std::string>& args) {
  auto parsed = parse_command_line(args);
  if (auto* outcome = std::get_if<ParseOutcome>(&parsed)) {
    if (outcome->to_stdout()) {
      stdout_writer().write(outcome->text);
    } else {
      write_stderr(outcome->text);
    }
    return outcome->exit_code();
  }
  const Cli& cli = std::get<Cli>(parsed);
  auto result = [&] {
    ProgressScope progress(output_mode(cli.json, cli.raw));
    return run_command(cli);
  }();
  if (result) return kExitSuccess;
  // A failure caused by Ctrl-C's cleanup (the killed worker, say) is not reported: the
  // watcher ends the tool.
  platform::InterruptWatcher::hold_while_ending();
  print_command_error(cli.json, result.error());
  return result.error().exit_code();
}

}  // namespace

int cli_main(int argc, char** argv) {
  // Before anything else and before any thread exists: Ctrl-C must clean up our
  // temporary files and child processes.
  platform::InterruptWatcher::start();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int code;
  try {
    code = run(args);
    stdout_writer().flush();
  } catch (const StdoutClosed&) {
    // The reader went away: end quietly, as a pipeline expects.
    stdout_writer().discard();
    return kExitSuccess;
  } catch (const StdoutFailed& failed) {
    // The output is cut short: say so where it can still be read, whatever the mode.
    stdout_writer().discard();
    write_stderr_line(messages::stdout_write_failed(failed.os_error));
    return kExitFailure;
  }
  return code;
}

}  // namespace plotvane::cli
