// The program's entry: parse, run the command, report a failure once, return the exit code.
#pragma once

namespace plotvane::cli {

int cli_main(int argc, char** argv);

// Ctrl-C: until this is called the process cleans up and dies of the signal; after it,
// it cleans up and exits with 130 (turned on once a managed Python runtime is in use).
void exit_130_on_interrupt();

}  // namespace plotvane::cli
