/*
 * Gives the tests their scratch folders, simple file access, the paths of helper programs and a
 * view of whether a process still runs. Environment variables can choose the base folder, the
 * helper folder and the number of sweep rounds; each has a fallback, so the tests also run without
 * them.
 */
#include "support/platform_test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "plotvane/platform/known_folders.h"

namespace plotvane::platform::testing {

namespace {
TempDir make_scratch() {
  std::filesystem::path base = temp_dir();
  // A relative or empty value is ignored and temp_dir() stays the base.
  if (const char* t = std::getenv("PLOTVANE_TEST_TMP"); t != nullptr && t[0] == '/') base = t;
  std::filesystem::create_directories(base);
  auto dir = TempDir::create(base, "platform_test_XXXXXX");
  if (!dir) throw std::runtime_error(dir.error().message());
  return std::move(*dir);
}
}  // namespace

ScratchDir::ScratchDir() : dir_(make_scratch()) {}

std::filesystem::path helper(const std::string& name) {
  const char* dir = std::getenv("PLOTVANE_PLATFORM_HELPERS");
  std::filesystem::path base = dir != nullptr ? dir : ".";
  return base / ("platform_" + name);
}

std::string read_line(ChildProcess& child) {
  std::string line;
  char c;
  // Read byte by byte, so that nothing after the newline is taken from the pipe and the next call
  // starts at the following line.
  while (::read(child.stdout_pipe().get(), &c, 1) == 1) {
    if (c == '\n') break;
    line.push_back(c);
  }
  return line;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool process_alive(pid_t pid) {
  // Signal 0 sends nothing and only tests for the process. A zombie still passes, so its state has
  // to be read as well.
  if (::kill(pid, 0) != 0) return false;
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // "pid (name) S ...": the name may hold ") ", so the state follows the last ')'.
  const auto end = stat.rfind(')');
  // The process may vanish after the kill check; the text is then empty and it counts as ended.
  if (end == std::string::npos || end + 2 >= stat.size()) return false;
  const char state = stat[end + 2];
  return state != 'Z' && state != 'X';
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

int sweep_rounds(int fallback) {
  if (const char* v = std::getenv("PLOTVANE_SWEEP_ROUNDS")) {
    // atoi gives 0 for text that is no number, which then leads to the fallback as well.
    int n = std::atoi(v);
    if (n > 0) return n;
  }
  return fallback;
}

}  // namespace plotvane::platform::testing
