/*
 * Hands the process arguments to cli_main and returns its exit code.
 */
#include "entry/cli_main.h"

int main(int argc, char** argv) {
  return plotvane::cli::cli_main(argc, argv);
}
