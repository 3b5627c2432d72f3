// The CLI installation on a temporary application folder with stand-in programs and
// fake profile services: which tool is taken, the installed files and their bytes, the
// user's link, and what a failed step leaves.
#include "cli_install/cli_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "running_app.h"

namespace plotvane::app {
namespace {

namespace fs = std::filesystem;
using plotvane::testing::TempDir;
using plotvane::testing::TempHome;

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, so a missing
// file shows up as a failed comparison with the expected content.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
// Creates the parent folders and replaces earlier content. The stream is a temporary, so the file
// is closed and its bytes are written out before the next statement runs.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// One installation with its own home and application folder. The member order matters: home comes
// before app, so the app is built while the temporary home is already in place.
struct Install {
  TempHome home;
  TempDir app_dir;
  shell::App app = *shell::Builder().build(plotvane::testing::test_context());
  runtime::Config copied{"/data/python/bootstraps/" + std::string(64, 'a'), "/data/python"};
  int profile_calls = 0;

  // No file is created at this path. The installer needs it for its folder, in which it looks for
  // the programs.
  fs::path exe() const { return app_dir.path() / "Plotvane"; }
  fs::path folder() const { return home.path() / "XDG_DATA_HOME" / "Plotvane" / "bin"; }
  fs::path link() const { return home.path() / "HOME" / ".local" / "bin" / "plotvane"; }
  void programs() {
    write(app_dir.path() / "plotvane-cli-x86_64-unknown-linux-gnu", "tool");
    write(app_dir.path() / "plotvane-render", "renderer");
  }
  // The two callbacks run in sequence: the first returns the bundled runtime, and the second
  // checks that it was given exactly that and answers with copied. They read the fixture when
  // called, so a test may change copied between two runs.
  CliProfileServices services() {
    return CliProfileServices{[this](const shell::App&) -> Result<runtime::Config> {
                                profile_calls++;
                                return runtime::Config{"/resources/python-runtime", "/data/python"};
                              },
                              [this](const runtime::Config& given) -> Result<runtime::Config> {
                                EXPECT_EQ(given.resource_dir, "/resources/python-runtime");
                                return copied;
                              }};
  }
  Result<void> run() { return install_cli_for(app, exe(), services()); }
};

// In the first row the names part after "x86_64", where "-" (0x2D) sorts before "." (0x2E), so the
// "-unknown" file wins. In the second, "-a" would sort first but is a folder and is passed over.
// The last two show that case counts, and that a folder named like the fallback does not serve as
// one.
TEST(CliInstall, TakesTheFirstCandidateInByteOrderElseTheFallback) {
  struct Row {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string expected;  // the installed tool's bytes (= its source's name), or the error
  };
  const Row rows[] = {
      {{"plotvane-cli-x86_64.v2", "plotvane-cli-x86_64-unknown-linux-gnu"},
       {},
       "plotvane-cli-x86_64-unknown-linux-gnu"},
      {{"plotvane-cli-x86_64-b", "plotvane-cli"},
       {"plotvane-cli-x86_64-a"},
       "plotvane-cli-x86_64-b"},
      {{"Plotvane-CLI-x86_64", "plotvane-cli"}, {}, "plotvane-cli"},
      {{"Plotvane-CLI-x86_64"}, {"plotvane-cli"}, "The bundled Plotvane CLI was not found beside "},
  };
  for (const auto& row : rows) {
    Install t;
    write(t.app_dir.path() / "plotvane-render", "renderer");
    // Each file contains its own name, so the bytes of the installed tool tell which source was
    // taken.
    for (const auto& f : row.files) write(t.app_dir.path() / f, f);
    for (const auto& d : row.folders) fs::create_directories(t.app_dir.path() / d);
    auto done = t.run();
    if (row.expected.starts_with("The bundled")) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), row.expected + t.app_dir.path().string());
    } else {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(read(t.folder() / "plotvane"), row.expected);
    }
  }
}

TEST(CliInstall, ALinkToAFileIsACandidate) {
  Install t;
  write(t.app_dir.path() / "plotvane-render", "renderer");
  write(t.app_dir.path() / "elsewhere" / "cli", "linked tool");
  // The target lies in a subfolder under a name that is no candidate, and no other tool exists, so
  // the run can succeed only through the link.
  fs::create_symlink(t.app_dir.path() / "elsewhere" / "cli",
                     t.app_dir.path() / "plotvane-cli-x86_64-a");
  ASSERT_TRUE(t.run());
  EXPECT_EQ(read(t.folder() / "plotvane"), "linked tool");
  EXPECT_FALSE(fs::is_symlink(t.folder() / "plotvane")) << "the file is copied, not linked";
}

TEST(CliInstall, InstallsBothProgramsTheRuntimeFileAndTheLinkTheSameWayTwice) {
  Install t;
  t.programs();
  t.copied = runtime::Config{"/d\xC3\xA9ta/python/bootstraps/\"q\"\\", "/d\xC3\xA9ta/python"};
  ASSERT_TRUE(t.run());
  const std::string expected =
      R"({"runtime":{"dataDir":"/déta/python","resourceDir":"/déta/python/bootstraps/\"q\"\\"},"schemaVersion":3})";
  EXPECT_EQ(read(t.folder() / "python-runtime.json"), expected);
  EXPECT_EQ(read(t.folder() / "plotvane"), "tool");
  EXPECT_EQ(read(t.folder() / "plotvane-render"), "renderer");
  // The sources are written by a plain stream and are not executable, so the mode must come from
  // the installation.
  for (const char* name : {"plotvane", "plotvane-render"}) {
    EXPECT_EQ(fs::status(t.folder() / name).permissions(), fs::perms(0755)) << name;
  }
  EXPECT_EQ(fs::read_symlink(t.link()), t.folder() / "plotvane");
  ASSERT_TRUE(t.run());
  EXPECT_EQ(read(t.folder() / "python-runtime.json"), expected);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(t.folder())) names.push_back(e.path().filename());
  // A directory iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"plotvane", "plotvane-render", "python-runtime.json"}))
      << "no temporary file is left";
}

// The first run leaves a complete installation, so the later failures can be told by what changed.
// Without the renderer even the new tool is not copied; with a bad profile path the programs are
// already replaced, but the runtime file keeps its earlier content.
TEST(CliInstall, AMissingRendererOrProfileStopsTheRunWithItsText) {
  Install t;
  t.programs();
  ASSERT_TRUE(t.run());
  fs::remove(t.app_dir.path() / "plotvane-render");
  write(t.app_dir.path() / "plotvane-cli-x86_64-unknown-linux-gnu", "new tool");
  EXPECT_EQ(t.run().error(), "Bundled CLI renderer is missing");
  EXPECT_EQ(read(t.folder() / "plotvane"), "tool") << "nothing installed changes";

  write(t.app_dir.path() / "plotvane-render", "renderer");
  // The byte 0xFF never occurs in UTF-8, so this path cannot be written as JSON text.
  t.copied.data_dir = "/not\xFFutf8";
  EXPECT_EQ(t.run().error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(read(t.folder() / "plotvane"), "new tool") << "the programs come before the profile";
  EXPECT_NE(read(t.folder() / "python-runtime.json").find("/data/python"), std::string::npos);
}

TEST(CliInstall, TheUserLinkIsMadeReplacedWhenStaleAndNeverTakenFromSomeoneElse) {
  struct Row {
    std::string name;
    std::function<void(Install&)> before;
    std::string error;  // empty: success and a link to the installed tool
  };
  const Row rows[] = {
      {"none", [](Install&) {}, ""},
      {"stale",
       [](Install& t) {
         fs::create_directories(t.link().parent_path());
         // The target is in the installer's own folder but does not exist, so the link dangles. It
         // still counts as the program's own and is replaced.
         fs::create_symlink(t.folder() / "plotvane-old", t.link());
       },
       ""},
      {"foreign",
       [](Install& t) {
         fs::create_directories(t.link().parent_path());
         fs::create_symlink("/usr/bin/true", t.link());
       },
       "links to /usr/bin/true, not to the Plotvane CLI"},
      {"file", [](Install& t) { write(t.link(), "mine"); }, "exists and is not a link"},
  };
  for (const auto& row : rows) {
    Install t;
    t.programs();
    row.before(t);
    auto done = t.run();
    if (row.error.empty()) {
      ASSERT_TRUE(done) << row.name << ": " << done.error();
      EXPECT_EQ(fs::read_symlink(t.link()), t.folder() / "plotvane") << row.name;
    } else {
      ASSERT_FALSE(done) << row.name;
      EXPECT_EQ(done.error(), "Could not add the Plotvane CLI to the user PATH: " +
                                  t.link().string() + " " + row.error);
      // symlink_status looks at the entry itself, so a link would count as present even if its
      // target were missing.
      EXPECT_TRUE(fs::exists(fs::symlink_status(t.link()))) << row.name << ": left alone";
    }
  }
  Install current;
  current.programs();
  ASSERT_TRUE(current.run());
  // lstat reads the link and not the tool behind it. An unchanged inode shows that the second run
  // did not delete and recreate the link.
  struct stat before {
  }, after{};
  ::lstat(current.link().c_str(), &before);
  ASSERT_TRUE(current.run());
  ::lstat(current.link().c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino) << "a current link is left as it is";
}

TEST(CliInstall, WithoutXdgDataHomeTheFolderIsBelowHome) {
  Install t;
  t.programs();
  ::unsetenv("XDG_DATA_HOME");
  // The variable is removed after the fixture has set up its home and before the run reads it. The
  // result is checked by a full path because folder() still points below XDG_DATA_HOME.
  ASSERT_TRUE(t.run());
  EXPECT_TRUE(fs::is_regular_file(t.home.path() / "HOME" / ".local" / "share" / "Plotvane" / "bin" /
                                  "plotvane"));
}

}  // namespace
}  // namespace plotvane::app
