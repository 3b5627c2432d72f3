// A second process on a runtime data folder, for the tests: it provisions, holds a
// lease or the setup lock, or bootstraps a profile, and reports on stdout. Holding modes
// keep what they hold until their stdin reaches its end.
//
//   runtime_user ensure <resourceDir> <dataDir>     PHASE <phase> lines, then READY
//   runtime_user lease <environmentDir>             HELD
//   runtime_user setup-lock <dataDir>               HELD
//   runtime_user bootstrap <resourceDir> <dataDir>  COPY <resourceDir of the copy>
// Failures print "ERROR <message>" and exit 1.
#include <cstdio>
#include <iostream>
#include <string>

#include "plotvane/platform/file_lock.h"
#include "plotvane/runtime/bootstrap.h"
#include "plotvane/runtime/provision.h"

namespace runtime = plotvane::runtime;
namespace platform = plotvane::platform;

namespace {

void say(const std::string& line) {
  std::cout << line << std::endl;
}

int fail(const std::string& message) {
  say("ERROR " + message);
  return 1;
}

void wait_for_stdin_end() {
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage");
  std::string mode = argv[1];
  if (mode == "ensure" && argc == 4) {
    auto loaded = runtime::load_runtime({argv[2], argv[3]});
    if (!loaded) return fail(loaded.error().message());
    std::atomic<bool> cancel{false};
    auto ready = runtime::ensure_runtime(*loaded, cancel,
                                         [](runtime::SetupProgress p) { say("PHASE " + p.phase); });
    if (!ready) return fail(ready.error().message());
    say("READY");
    wait_for_stdin_end();
    return 0;
  }
  if ((mode == "lease" || mode == "setup-lock") && argc == 3) {
    std::filesystem::path folder = argv[2];
    auto lock =
        mode == "lease"
            ? platform::FileLock::acquire(folder / ".lease", platform::LockKind::shared,
                                          platform::LockWait::wait)
            : platform::FileLock::acquire(folder / "setup.lock", platform::LockKind::exclusive,
                                          platform::LockWait::wait);
    if (!lock) return fail(lock.error().message());
    say("HELD");
    wait_for_stdin_end();
    return 0;
  }
  if (mode == "bootstrap" && argc == 4) {
    auto copy = runtime::bootstrap_profile({argv[2], argv[3]});
    if (!copy) return fail(copy.error().message());
    say("COPY " + copy->resource_dir.string());
    return 0;
  }
  return fail("usage");
}
