// main of Plotvane: picks the process's role before anything else runs.
#include <cstdio>
#include <string>
#include <vector>

#include "entry/run.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/utf8.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(plotvane::platform::utf8::decode_lossy(argv[i]));
  int code = plotvane::app::is_browser_helper(args) ? plotvane::app::run_browser_helper()
                                                    : plotvane::app::run(std::move(args));
  // Worker threads may still wait on replies; the process ends here regardless.
  std::fflush(stdout);
  std::fflush(stderr);
  plotvane::platform::exit_now(code);
}
