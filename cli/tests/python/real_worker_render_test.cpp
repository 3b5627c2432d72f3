// run_local_python in render mode (no mutation allowed) with the real worker package in a
// test venv that reaches jexpy: the drawing is read in place and never written. Model
// thumbnails through the same worker share one runtime resolution per render.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plotvane/platform/sha256.h"
#include "plotvane/runtime/profile.h"
#include "python/local_python.h"
#include "python/runtime_resolution.h"
#include "render/render_cache.h"
#include "support/file_text.h"

namespace plotvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs drawing code and model previews through a real Python interpreter and checks that the
// source drawing keeps its bytes and modification time. The suite builds one virtual environment,
// since that is slow, and each test then gets its own folder, runtime file and drawing made by
// that interpreter. Commands go through the shell with sh_quoted, which escapes nothing, so its
// text must hold no single quote. The thumbnail test also counts runtime resolutions across two
// batches.
std::string sh_quoted(const std::string& text) {
  return "'" + text + "'";
}

class RealWorkerRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#ifdef PLOTVANE_SANITIZER_CHILD_ENV
    // A sanitized build: the interpreters this suite starts import the sanitized module.
    for (std::string_view entry : {PLOTVANE_SANITIZER_CHILD_ENV}) {
      // Split at the first = sign, so a value may contain further ones.
      const std::string text(entry);
      ::setenv(text.substr(0, text.find('=')).c_str(), text.substr(text.find('=') + 1).c_str(), 1);
    }
#endif
    std::string pattern = std::string(PLOTVANE_CLI_TEST_TMP) + "/render-venv-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    venv_root_ = pattern;
    // Two levels above the binary is the build folder, whose python folder goes on the module path
    // below.
    const fs::path build = fs::path(PLOTVANE_CLI_BINARY).parent_path().parent_path();
    const fs::path cli = PLOTVANE_CLI_SOURCE_DIR;
    const fs::path venv = venv_root_ / "venv";
    // System packages stay visible inside the environment, and leaving pip out saves installing
    // it. std::system gives 0 only if the command ran and succeeded.
    ASSERT_EQ(std::system(("/usr/bin/python3 -m venv --system-site-packages --without-pip " +
                           sh_quoted(venv.string()))
                              .c_str()),
              0);
    python_ = venv / "bin" / "python";
    const fs::path site = venv / "lib" / "python3.11" / "site-packages";
    if (!fs::exists(site)) {
      // Another minor version: ask the interpreter.
      const fs::path out = venv_root_ / "site.txt";
      // std::system hands back a status and no output, so the path goes through a file; its
      // trailing newline is stripped below.
      ASSERT_EQ(
          std::system((sh_quoted(python_.string()) +
                       " -c \"import sysconfig; print(sysconfig.get_paths()['purelib'])\" > " +
                       sh_quoted(out.string()))
                          .c_str()),
          0);
      std::string text = read_all(out);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      site_ = text;
    } else {
      site_ = site;
    }
    // At startup Python adds each existing folder named in a .pth file of site-packages to its
    // module path. This also works under the worker's -I option, which ignores PYTHONPATH.
    std::ofstream(site_ / "plotvane-test.pth")
        << (build / "python").string() << "\n"
        << (cli.parent_path() / "packages" / "jexpy-native" / "python").string() << "\n"
        << (cli / "worker" / "tests" / "stand_ins").string() << "\n"
        << (cli / "worker" / "tests" / "support").string() << "\n";
  }
  static void TearDownTestSuite() {
    fs::remove_all(venv_root_);
  }

  void SetUp() override {
    std::string pattern = std::string(PLOTVANE_CLI_TEST_TMP) + "/render-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "tmp");
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
    std::ofstream(root_ / "python-runtime.json")
        << json{{"schemaVersion", 2}, {"pythonPath", python_.string()}}.dump();
    // This override is process-wide, so TearDown clears it before removing the folder it names.
    set_executable_dir_for_tests(root_);
    drawing_ = root_ / "d.jex";
    // dump() yields a double-quoted, escaped string that Python reads as a literal. The program
    // uses double quotes throughout because sh_quoted wraps it in single ones.
    const std::string make =
        "import drawings; drawings.write(" + json(drawing_.string()).dump() +
        ", elements=[drawings.element(\"rectangle\", \"a\", label=\"A\", version=2)])";
    ASSERT_EQ(std::system((sh_quoted(python_.string()) + " -c " + sh_quoted(make)).c_str()), 0);
  }
  // Some of these variables are set by the thumbnail test alone. Clearing them here also covers a
  // test that an ASSERT ended early.
  void TearDown() override {
    set_executable_dir_for_tests(std::nullopt);
    unsetenv("TMPDIR");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("PLOTVANE_RENDERER_PATH");
    fs::remove_all(root_);
  }

  // The time is compared as well as the bytes, so rewriting the file with identical contents still
  // counts as a change.
  struct FileState {
    std::string bytes;
    long long mtime_ns = 0;
    bool operator==(const FileState&) const = default;
  };
  FileState state() const {
    struct stat st {};
    ::stat(drawing_.c_str(), &st);
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    return {read_all(drawing_), st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
  }
  // Nothing but the drawing itself: no lock file, no temporary file, no work folder (the
  // cache folder holds the interpreter's compiled worker package, which outlives the job).
  void expect_untouched(const FileState& before) const {
    EXPECT_EQ(state(), before);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_))
      if (entry.path() != root_ / "cache") names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"d.jex", "python-runtime.json", "tmp"}));
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
  }

  // Static because GoogleTest makes a new fixture object for each test, while these paths are set
  // once for the suite.
  static inline fs::path venv_root_;
  static inline fs::path python_;
  static inline fs::path site_;
  fs::path root_;
  fs::path drawing_;
};

TEST_F(RealWorkerRender, ReadsTheDrawingInPlaceAndKeepsItsBytesAndTime) {
  const FileState before = state();
  auto response = run_local_python(
      drawing_.string(), "import hashlib; print(hashlib.sha256(get_drawing()).hexdigest())", "none",
      false);
  ASSERT_TRUE(response.has_value()) << response.error().display();
  const json& events = (*response)["events"];
  // Printed text may be spread over several events, so the pieces are joined before the
  // comparison. print adds the newline expected at the end.
  std::string out;
  for (const json& e : events)
    if (e.value("type", "") == "stdout") out += e.value("content", "");
  EXPECT_EQ(out, plotvane::platform::sha256_hex(before.bytes) + "\n");
  EXPECT_FALSE((*response)["result"].contains("mutated"));
  expect_untouched(before);
}

TEST_F(RealWorkerRender, AnUpdateAttemptIsRefusedAndNothingIsWritten) {
  const FileState before = state();
  // Even handing back the unchanged bytes is refused. The worker itself raises this error, hence
  // "Python job failed" and exit code 1; an update that is found only after the job has answered
  // gives a render error with code 5.
  const std::string code = "update_drawing(get_drawing())";
  auto response = run_local_python(drawing_.string(), code, "none", false);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().display(),
            "Python job failed: Rendering and exports cannot update drawings.");
  EXPECT_EQ(response.error().exit_code(), 1);
  expect_untouched(before);
}

TEST_F(RealWorkerRender, TheThumbnailsOfOneRenderResolveThePythonRuntimeOnce) {
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  setenv("PLOTVANE_RENDERER_PATH",
         (fs::path(PLOTVANE_CLI_SOURCE_DIR) / "tests" / "stand_ins" / "plotvane-render").c_str(),
         1);
  const fs::path models = root_ / "models.jex";
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'/>";
  const std::string code = "emit_output(" + json(svg).dump() + ", kind=\"svg\")";
  // The model's code is encoded a second time, as a Python literal within this program. The SVG
  // inside it holds single quotes, which sh_quoted cannot carry, so the program goes into a file.
  const std::string make =
      "import drawings\ncode = " + json(code).dump() + "\ndrawings.write(" +
      json(models.string()).dump() +
      ", elements=[drawings.element('model', f'm{i}', code=code, file_ids=[]) for i in range(3)],"
      " validate_embedded_code=False)\n";
  std::ofstream(root_ / "make.py") << make;
  ASSERT_EQ(
      std::system(
          (sh_quoted(python_.string()) + " " + sh_quoted((root_ / "make.py").string())).c_str()),
      0);
  auto cache = model_render_cache_key(models.string());
  ASSERT_TRUE(cache) << cache.error().display();

  int resolutions = 0;
  // The callback counts calls around the real resolution. Both batches below get the same object,
  // so a count of 1 shows that the second reused the first one's runtime.
  SharedPythonRuntime python([&] {
    ++resolutions;
    return resolve_python_runtime();
  });
  // Ids and code repeat what the script wrote into models.jex: m0, m1 and m2.
  std::vector<ElementSummary> elements(3);
  for (int i = 0; i < 3; ++i) {
    elements[i].id = "m" + std::to_string(i);
    elements[i].code = code;
  }
  json entries = json::array();
  // Batches of two and one append to the same array, so it must end with three entries in element
  // order.
  for (const auto& chunk : {std::vector<ElementSummary>{elements[0], elements[1]},
                            std::vector<ElementSummary>{elements[2]}}) {
    auto rendered =
        render_model_previews(chunk, *cache, root_ / "tmp", models.string(), entries, &python);
    ASSERT_TRUE(rendered) << rendered.error().display();
  }
  EXPECT_EQ(resolutions, 1);
  ASSERT_EQ(entries.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const std::string id = "m" + std::to_string(i);
    const fs::path entry = render_cache_entry_path(*cache, id);
    EXPECT_EQ(entries[i], (json{{"id", id}, {"path", entry.string()}}));
    // The expected file holds the element's id and the SVG its code emitted, so an image stored
    // under the wrong id would fail here.
    EXPECT_EQ(read_all(entry), "\x89PNG\r\n\x1a\nstand-in png " + id + "\n" + svg);
  }
}

}  // namespace
}  // namespace plotvane::cli
