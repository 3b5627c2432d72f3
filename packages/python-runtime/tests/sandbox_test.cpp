// The sandboxed child environment, seen from inside a real python3 child.
#include "plotvane/runtime/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "support/runtime_fixture.h"

namespace plotvane::runtime {
namespace {

// The child's environment as it sees it, byte for byte, in its own order.
std::vector<std::pair<std::string, std::string>> child_environment(platform::ChildOptions command) {
  command.program = testing::test_python().string();
  // Entries are joined with NUL because an environment value may contain newlines but never a NUL.
  // Using environb keeps bytes that are not valid UTF-8 intact.
  command.args = {
      "-c",
      "import os, sys\n"
      "sys.stdout.buffer.write(b'\\0'.join(k + b'=' + v for k, v in os.environb.items()))"};
  command.stdout_mode = platform::StreamMode::pipe;
  auto result = platform::run(command);
  EXPECT_TRUE(result) << result.error().message();
  std::vector<std::pair<std::string, std::string>> out;
  if (!result || result->stdout_text.empty()) return out;
  std::string_view text = result->stdout_text;
  // For A=1, NUL, B=2 the size is 7: the pieces are 0 to 3 and 4 to 7, then start becomes 8 and
  // the loop ends.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = text.substr(start, end - start);
    // Splitting at the first equals sign keeps any further ones in the value.
    auto eq = entry.find('=');
    out.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    start = end + 1;
  }
  return out;
}

TEST(SandboxEnvironment, ChildSeesOnlyTheAllowlistAndTheFixedVariables) {
  ::setenv("LC_ALL", "C.UTF-8", 1);  // also keeps the child's Python from adding LC_CTYPE
  ::setenv("Path", "/mixed/case\xff:/bin", 1);
  ::setenv("tmpdir", "/tmp/lower", 1);
  ::setenv("PYTHONPATH", "/evil", 1);
  ::setenv("PYTHONHOME", "/evil", 1);
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("OMP_NUM_THREADS", "16", 1);
  ::setenv("TZ", "", 1);
  ::setenv("PATHX", "/not/listed", 1);
  ::setenv("PATH\xff", "/bad/name", 1);
  ::unsetenv("DISPLAY");

  platform::ChildOptions command;
  // This entry must be missing from the child: the sandbox replaces an environment set earlier and
  // does not add to it.
  command.environment = std::vector<std::string>{"PYTHONUNBUFFERED=1"};
  sandbox_child_environment(command);
  auto env = child_environment(command);

  std::map<std::string, std::string> expected;
  // Listed names match in any letter case and keep their spelling, so Path and tmpdir pass. PATHX
  // and the name with the stray byte do not.
  for (const char* name : {"PATH", "Path", "tmpdir", "TZ", "LC_ALL", "TMPDIR", "TEMP", "TMP",
                           "LANG", "LD_LIBRARY_PATH", "SYSTEMROOT", "WINDIR"}) {
    // A variable that is unset is left out, but TZ, set to an empty string, is still expected with
    // an empty value.
    if (const char* value = std::getenv(name)) expected[name] = value;
  }
  const std::vector<std::pair<std::string, std::string>> fixed = {
      {"PYTHON_SANDBOX_CHILD", "1"},
      {"AWS_EC2_METADATA_DISABLED", "true"},
      {"PYTHON_SANDBOX_MAX_RUNTIME_SECONDS", "870"},
      {"PYTHON_SANDBOX_IFC_THREADS", "4"},
      {"OMP_NUM_THREADS", "4"},
      {"OPENBLAS_NUM_THREADS", "4"},
      {"MKL_NUM_THREADS", "4"}};
  // Fixed values overwrite inherited ones: OMP_NUM_THREADS is 16 in this process and 4 in the
  // child.
  for (const auto& [name, value] : fixed) expected[name] = value;
#ifdef PLOTVANE_SANITIZER_CHILD_ENV
  for (std::string_view entry : {PLOTVANE_SANITIZER_CHILD_ENV}) {
    expected[std::string(entry.substr(0, entry.find('=')))] = entry.substr(entry.find('=') + 1);
  }
#endif

  // The map loses the order, so the order is checked separately on the vector below.
  std::map<std::string, std::string> seen(env.begin(), env.end());
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(seen["Path"], "/mixed/case\xff:/bin");
  // Guards the subtraction from end() below, which would run past the front of a shorter vector.
  ASSERT_GE(env.size(), fixed.size());
  // The fixed ones come last, in their order.
  std::vector<std::pair<std::string, std::string>> tail(env.end() - fixed.size(), env.end());
  EXPECT_EQ(tail, fixed);
}

TEST(SandboxEnvironment, LaterSetsWin) {
  platform::ChildOptions command;
  sandbox_child_environment(command);
  // Set after the sandbox call, because that call rebuilds the environment and would drop an
  // earlier value.
  set_environment_variable(command, "OMP_NUM_THREADS", "1");
  set_environment_variable(command, "PLOTVANE_PYTHON_OUTPUT_DIR", "/out");
  std::map<std::string, std::string> seen;
  for (auto& [k, v] : child_environment(command)) seen[k] = v;
  EXPECT_EQ(seen["OMP_NUM_THREADS"], "1");
  EXPECT_EQ(seen["PLOTVANE_PYTHON_OUTPUT_DIR"], "/out");
  // A fixed variable that was not set again keeps its sandbox value.
  EXPECT_EQ(seen["MKL_NUM_THREADS"], "4");
}

}  // namespace
}  // namespace plotvane::runtime
