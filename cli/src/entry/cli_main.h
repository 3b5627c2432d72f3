// The program's entry: parse, run the command, report a failure once, return the exit code.
#pragma once

namespace plotvane::cli {

int cli_main(int argc, char** argv);

}  // namespace plotvane::cli
