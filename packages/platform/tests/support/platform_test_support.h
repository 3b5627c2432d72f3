// Shared pieces of the platform tests: a scratch folder per test and the helper
// programs built beside the tests.
#pragma once

#include <filesystem>
#include <string>

#include "plotvane/platform/child_process.h"
#include "plotvane/platform/temp_files.h"

namespace plotvane::platform::testing {

// A fresh folder under PLOTVANE_TEST_TMP (else the temporary folder), removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return dir_.path() / name; }

 private:
  TempDir dir_;
};

// The path of helper program `name` (platform_<name>).
std::filesystem::path helper(const std::string& name);

// Reads one line from a child's stdout pipe (blocking); empty at end of file.
std::string read_line(ChildProcess& child);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Whether process `pid` (ours or not) still runs. An ended process is a zombie until its
// parent reaps it and shows as dead while the parent does: both count as ended, so that
// once a process is seen ended it is never seen running again.
bool process_alive(pid_t pid);

// The number of scheduler rounds a sweep runs: `fallback`, or $PLOTVANE_SWEEP_ROUNDS.
int sweep_rounds(int fallback);

}  // namespace plotvane::platform::testing
