// The stand-in uv that the provisioning tests run: it obeys exactly the two command lines,
// records its calls, and leaves a real interpreter folder and a real venv behind.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "plotvane/platform/canonical_path.h"
#include "plotvane/runtime/setup_step.h"
#include "support/runtime_fixture.h"

namespace plotvane::runtime {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// These four come before the subcommand, so in the recorded calls the subcommand stands at index
// 4.
const std::vector<std::string> kBase = {"--no-config", "--no-progress", "--color", "never"};

// The two folders are passed only through the environment, added to a copy of the test's own. The
// "f" in the second path must match the folder names that the test below builds by hand.
StepCommand uv(const fs::path& program, const fs::path& data, std::vector<std::string> args) {
  StepCommand command;
  command.program = program.string();
  command.args = kBase;
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.environment = platform::current_environment();
  command.environment->push_back("UV_PYTHON_INSTALL_DIR=" + (data / "pythons").string());
  command.environment->push_back("UV_PROJECT_ENVIRONMENT=" +
                                 (data / "environments" / "f" / "environment").string());
  return command;
}

// A wheel of one module, made with Python's own zipfile.
void make_wheel(const fs::path& folder) {
  fs::create_directories(folder);
  platform::ChildOptions make;
  make.program = testing::test_python().string();
  make.args = {
      "-c",
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1] + '/tinypkg-1.0-py3-none-any.whl', 'w') as z:\n"
      "    z.writestr('tinypkg.py', 'VALUE = 42\\n')\n"
      "    z.writestr('tinypkg-1.0.dist-info/METADATA',"
      " 'Metadata-Version: 2.1\\nName: tinypkg\\nVersion: 1.0\\n')\n"
      "    z.writestr('tinypkg-1.0.dist-info/WHEEL',"
      " 'Wheel-Version: 1.0\\nGenerator: test\\nRoot-Is-Purelib: true\\nTag: py3-none-any\\n')\n"
      "    z.writestr('tinypkg-1.0.dist-info/RECORD', '')\n",
      folder.string()};
  auto r = platform::run(make);
  // A failed ASSERT leaves only this function and the calling test goes on, so a missing wheel
  // shows up again as a failure further down.
  ASSERT_TRUE(r && r->status.success());
}

TEST(UvStandIn, ExactCommandLinesBuildARealVenv) {
  TempFolder tmp;
  fs::path profile = tmp / "profile";
  fs::path data = tmp / "data";
  fs::path project = data / "environments" / "f" / "project";
  fs::create_directories(profile);
  // The program is copied into the profile so that the "wheels" folder can be placed right beside
  // it.
  fs::copy_file(testing::standin_uv(), profile / "uv");
  testing::write_file(project / "uv.lock", "version = 1\n");
  make_wheel(profile / "wheels");
  std::atomic<bool> cancel{false};

  auto installed = run_setup_step(
      uv(profile / "uv", data, {"python", "install", "3.11", "--no-bin", "--no-registry"}), cancel,
      {}, {});
  ASSERT_TRUE(installed) << installed.error();
  fs::path interpreter = data / "pythons" / "cpython-3.11-linux-x86_64-gnu";
  // symlink_status does not follow links, so a link to an interpreter elsewhere would fail here:
  // the folder itself has to be real.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(interpreter)));

  std::vector<std::string> details;
  // The second command relies on the interpreter installed by the first. The sink may dereference
  // `detail` because dependency_progress puts the line into each record it makes.
  auto synced = run_setup_step(
      uv(profile / "uv", data,
         {"sync", "--python-platform", "x86_64-manylinux_2_28", "--locked", "--no-dev",
          "--no-install-project", "--no-build", "--managed-python", "--python", "3.11", "--project",
          project.string()}),
      cancel, dependency_progress, [&](SetupProgress p) { details.push_back(*p.detail); });
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(details, (std::vector<std::string>{"Prepared 1 packages in 2ms",
                                               "Installed 1 packages in 3ms"}));

  fs::path venv = data / "environments" / "f" / "environment";
  ASSERT_TRUE(fs::exists(venv / "bin" / "python"));
  platform::ChildOptions probe;
  probe.program = (venv / "bin" / "python").string();
  // The 42 is the VALUE written into the wheel above, so printing it proves that the wheel was
  // installed, and sys.prefix proves that the interpreter runs as this venv and not as its base.
  probe.args = {"-c", "import tinypkg, ezdxf, sys; print(tinypkg.VALUE, sys.prefix)"};
  probe.stdout_mode = platform::StreamMode::pipe;
  auto ran = platform::run(probe);
  ASSERT_TRUE(ran && ran->status.success());
  EXPECT_EQ(ran->stdout_text, "42 " + venv.string() + "\n");

  std::istringstream cfg(testing::read_file(venv / "pyvenv.cfg"));
  std::string line, home;
  while (std::getline(cfg, line)) {
    // "home = " is seven characters long, so the rest of the line is the path.
    if (line.starts_with("home = ")) home = line.substr(7);
  }
  auto canonical_home = platform::canonical_path(home);
  ASSERT_TRUE(canonical_home) << home;
  // Both sides are made canonical before the prefix test, otherwise a symbolic link in the
  // temporary path could make equal folders look different.
  auto canonical_store = platform::canonical_path(data / "pythons");
  EXPECT_TRUE(platform::has_path_prefix(*canonical_home, *canonical_store)) << *canonical_home;

  std::ifstream calls(data / "uv-calls.jsonl");
  std::vector<nlohmann::json> recorded;
  while (std::getline(calls, line)) recorded.push_back(nlohmann::json::parse(line));
  // One JSON object per line and one line per call, in call order: the install, then the sync.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0]["argv"][4], "python");
  // Four base arguments, then "sync" at 4, "--python-platform" at 5 and its value at 6. The
  // recorded argv therefore starts after the program name.
  EXPECT_EQ(recorded[1]["argv"][6], "x86_64-manylinux_2_28");
  EXPECT_EQ(recorded[1]["env"]["UV_PYTHON_INSTALL_DIR"], (data / "pythons").string());
}

TEST(UvStandIn, AnyOtherCommandLineExitsWithTwo) {
  TempFolder tmp;
  std::atomic<bool> cancel{false};
  // The first row lacks one flag and the second most of them. The third has every flag but in
  // another order, so the order counts too.
  const std::vector<std::vector<std::string>> wrong = {
      {"python", "install", "3.11", "--no-bin"},
      {"sync", "--locked"},
      {"python", "install", "3.11", "--no-registry", "--no-bin"},
  };
  for (const auto& args : wrong) {
    auto r = run_setup_step(uv(testing::standin_uv(), tmp.path(), args), cancel, {}, {});
    ASSERT_FALSE(r);
    // Only the start is compared, because the lines that the program printed follow the line feed.
    EXPECT_TRUE(r.error().message().starts_with("Python setup exited with exit code: 2\n"))
        << r.error();
  }
  StepCommand no_base = uv(testing::standin_uv(), tmp.path(), {});
  // These arguments would be accepted after the base ones, so the missing base alone must cause
  // the failure.
  no_base.args = {"python", "install", "3.11", "--no-bin", "--no-registry"};
  EXPECT_FALSE(run_setup_step(no_base, cancel, {}, {}));
}

}  // namespace
}  // namespace plotvane::runtime
