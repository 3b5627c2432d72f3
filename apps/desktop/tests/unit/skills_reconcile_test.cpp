// Reconciling the bundled skills from a fixture release in a temporary resource
// folder: what each run installs, keeps or adopts, the manifest checks, the state file,
// the version order and the order of queued runs.
#include "release_skills/skills_reconcile.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "crafted_zip.h"
#include "plotvane/platform/sha256.h"
#include "plotvane/runtime/profile.h"
#include "plotvane/shell/log.h"
#include "release_skills/release_version.h"
#include "release_skills/skill_marker.h"
#include "running_app.h"

namespace plotvane::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A path that can't be opened gives an empty string, not an error. The tests rely on this: a skill
// without a marker reads as "", which can't equal an expected JSON text.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
// Creates missing parent folders, so callers can write into a tree that doesn't exist yet. An
// existing file is truncated. The stream is a temporary, so the bytes are flushed and the file is
// closed before the function returns.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The archive holds a single entry, <skill>/SKILL.md, so its content shows later which archive a
// skill was installed from.
std::string archive_for(const std::string& skill, const std::string& content) {
  testing::ZipEntry e;
  e.name = skill + "/SKILL.md";
  e.data = content;
  auto bytes = testing::crafted_zip({e});
  return std::string(bytes.begin(), bytes.end());
}

// Member order matters: make_app() runs as the initializer of app and uses resources, so resources
// has to be declared, and thus constructed, before it. Members are destroyed in reverse, so app
// goes before the folders.
struct Fixture {
  testing::TempHome home;
  testing::TempDir resources;
  shell::App app = make_app();

  // The last argument of setenv replaces an earlier value, so each fixture points the process at
  // its own resource folder rather than at the one left by a previous fixture.
  shell::App make_app() {
    ::setenv("PLOTVANE_RESOURCE_DIR", resources.path().c_str(), 1);
    auto context = testing::test_context();
    // This version comes back as appVersion in the state files the tests expect.
    context.version = "4.6.0";
    return *shell::Builder().build(context);
  }
  fs::path skills() const { return home.path() / "HOME" / ".agents" / "skills"; }
  fs::path state() const { return home.data_dir() / "skills-sync.json"; }
  fs::path release_dir() const { return resources.path() / "skills"; }

  // Writes the three archives and a release.json; `edit` may change the manifest.
  void release(const std::string& tag, std::function<void(json&)> edit = {}) {
    // Archive names drop one leading "v" while the tag keeps it: v1.4.0 gives jex-1.4.0.zip, but
    // "v1.4.0" in tag_name and in the skill text.
    const std::string version = tag.starts_with('v') ? tag.substr(1) : tag;
    json manifest = {{"tag_name", tag}, {"assets", json::array()}};
    // This order fixes the indices that manifest edits use: assets[0] is jex, assets[1] plotvane,
    // assets[2] plotvane-cli.
    for (std::string skill : {"jex", "plotvane", "plotvane-cli"}) {
      const std::string name = fmt::format("{}-{}.zip", skill, version);
      const std::string bytes = archive_for(skill, skill + " " + tag);
      // A tag with a slash, such as release/1.0, makes a name with a folder in it; write() creates
      // that folder, so such tags can be tested too.
      write(release_dir() / name, bytes);
      manifest["assets"].push_back({{"name", name},
                                    {"size", bytes.size()},
                                    {"digest", "sha256:" + plotvane::platform::sha256_hex(bytes)}});
    }
    // The edit runs after the archives are on disk and after their size and digest were recorded,
    // so it changes only what the manifest claims about them.
    if (edit) edit(manifest);
    write(release_dir() / "release.json", manifest.dump());
  }
  // Hashes the archive as it is on disk now, so call it after release() for the same tag. The
  // manifest isn't consulted and an edited digest doesn't show here.
  std::string digest(const std::string& skill, const std::string& tag) {
    const std::string version = tag.starts_with('v') ? tag.substr(1) : tag;
    return "sha256:" + plotvane::platform::sha256_hex(
                           read(release_dir() / fmt::format("{}-{}.zip", skill, version)));
  }
  std::string marker(const std::string& skill) {
    return read(skills() / skill / ".plotvane-release.json");
  }
  std::string skill_text(const std::string& skill) { return read(skills() / skill / "SKILL.md"); }
  Result<void> run(bool force = false) { return reconcile_release_skills(app, force); }
};

TEST(SkillsReconcile, TheFirstRunInstallsAllThreeAndTheNextReadsNoArchive) {
  Fixture f;
  f.release("v1.4.0");
  // The counter isn't tied to a fixture, so the test compares differences instead of absolute
  // values.
  uint64_t before = skill_archives_read();
  shell::LogCapture capture;
  ASSERT_TRUE(f.run());
  EXPECT_EQ(skill_archives_read() - before, 3u);
  for (std::string skill : {"jex", "plotvane", "plotvane-cli"}) {
    EXPECT_EQ(f.skill_text(skill), skill + " v1.4.0");
    // The marker is compact JSON and records the tag with its "v", unlike the archive's file name.
    // Doubled braces are literal braces for fmt.
    EXPECT_EQ(f.marker(skill),
              fmt::format(R"({{"digest":"{}","release":"v1.4.0"}})", f.digest(skill, "v1.4.0")));
  }
  EXPECT_EQ(read(f.state()), R"({"appVersion":"4.6.0","release":"v1.4.0"})");
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "native_lib::release_skills");
  EXPECT_EQ(records[0].message, "Reconciled Harvolin skills against bundled release v1.4.0");

  before = skill_archives_read();
  ASSERT_TRUE(f.run());
  EXPECT_EQ(skill_archives_read() - before, 0u) << "everything is current";
  ASSERT_TRUE(f.run(true));
  // The count still starts before the unforced run, which added 0, so all 3 reads belong to the
  // forced one.
  EXPECT_EQ(skill_archives_read() - before, 3u) << "forced: every skill again";
}

TEST(SkillsReconcile, WithoutAReleaseNothingIsWrittenOrLogged) {
  Fixture f;
  shell::LogCapture capture;
  ASSERT_TRUE(f.run());
  EXPECT_FALSE(fs::exists(f.state()));
  EXPECT_FALSE(fs::exists(f.skills()));
  EXPECT_TRUE(capture.records().empty());
}

TEST(SkillsReconcile, AFailureAtTheSecondSkillKeepsTheFirstAndTheOldStateFile) {
  Fixture f;
  f.release("1.0.0");
  ASSERT_TRUE(f.run());
  f.release("1.1.0");
  // "tampered!!!!!!" and "plotvane 1.1.0" are both 14 characters long. Equal size lets the archive
  // get past the size check, so the digest is what rejects it.
  write(f.release_dir() / "plotvane-1.1.0.zip",
        archive_for("plotvane", "tampered!!!!!!"));  // same size
  auto done = f.run();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Checksum mismatch for plotvane");
  // Skills are handled in the order jex, plotvane, plotvane-cli with no rollback: the first is
  // already at 1.1.0, the second fails and the third isn't reached.
  EXPECT_EQ(f.skill_text("jex"), "jex 1.1.0");
  EXPECT_EQ(f.skill_text("plotvane"), "plotvane 1.0.0");
  EXPECT_EQ(f.skill_text("plotvane-cli"), "plotvane-cli 1.0.0");
  // The state file keeps 1.0.0 because the release wasn't completed, even though one skill has
  // moved on.
  EXPECT_EQ(read(f.state()), R"({"appVersion":"4.6.0","release":"1.0.0"})");
}

TEST(SkillsReconcile, TheManifestIsCheckedBeforeAnySkillIsLookedAt) {
  struct Row {
    std::string tag;
    std::function<void(json&)> edit;
    std::string error;
  };
  // Builds a manifest edit for one asset. Index and change are captured by value, since the edit
  // is stored in the table and called after this helper has returned.
  auto asset = [](int i, auto change) { return [i, change](json& m) { change(m["assets"][i]); }; };
  // Rows differ in how far the check gets. A size of 5242881, one byte over 5 MiB, is refused as a
  // value, while the true size plus one is plausible and fails only against the archive. Likewise
  // "SHA256:" counts as no checksum because the prefix is case-sensitive, but 63 or 65 digits
  // after a correct prefix count as an invalid one.
  const std::vector<Row> rows = {
      {"release/1.0", {}, "Invalid bundled skills release tag"},
      {"vv1.0", {}, "Invalid bundled skills release tag"},
      {"v", {}, "Invalid bundled skills release tag"},
      {"1.0.0-", {}, "Invalid bundled skills release tag"},
      {"1.0.0+build/7", {}, "Invalid bundled skills release tag"},
      {"1.0.0-rc/1", {}, "Invalid bundled skills release tag"},
      {"1.0.0", asset(0, [](json& a) { a["name"] = "jex-1.0.1.zip"; }),
       "Missing release asset jex-1.0.0.zip"},
      {"1.0.0", asset(0, [](json& a) { a["size"] = 0; }),
       "Invalid size for skills release asset jex-1.0.0.zip"},
      {"1.0.0", asset(0, [](json& a) { a["size"] = 5242881; }),
       "Invalid size for skills release asset jex-1.0.0.zip"},
      {"1.0.0", asset(0, [](json& a) { a.erase("digest"); }), "Missing skill asset checksum"},
      {"1.0.0", asset(0, [](json& a) { a["digest"] = "sha256"; }), "Missing skill asset checksum"},
      {"1.0.0", asset(1, [](json& a) { a["digest"] = "SHA256:" + std::string(64, 'a'); }),
       "Missing skill asset checksum"},
      {"1.0.0", asset(1, [](json& a) { a["digest"] = "sha256:" + std::string(63, 'a'); }),
       "Invalid checksum for plotvane"},
      {"1.0.0", asset(1, [](json& a) { a["digest"] = "sha256:" + std::string(65, 'a'); }),
       "Invalid checksum for plotvane"},
      {"1.0.0", asset(0, [](json& a) { a["size"] = a["size"].get<int>() + 1; }),
       "Unexpected size for jex"},
      {"1.0.0", [](json& m) { m["assets"] = json::array({"x"}); }, ""},
  };
  for (const auto& row : rows) {
    Fixture f;
    f.release(row.tag, row.edit);
    auto done = f.run();
    ASSERT_FALSE(done) << row.tag;
    // An empty error marks the row whose asset is a string instead of an object. Its message comes
    // from reading the JSON, so only the type name in it is checked.
    if (!row.error.empty())
      EXPECT_EQ(done.error(), row.error) << row.tag;
    else
      EXPECT_NE(done.error().message().find("struct Asset"), std::string::npos) << done.error();
    EXPECT_FALSE(fs::exists(f.state())) << row.tag;
  }
  Fixture f;
  // A plus sign and an underscore are allowed in a tag, while the slash in 1.0.0+build/7 above is
  // not.
  f.release("1.0.0+build_7", [&](json& m) {
    std::string d = m["assets"][0]["digest"];
    // Starts at 7 to skip "sha256:", whose case matters; only the hex digits are raised.
    for (size_t i = 7; i < d.size(); ++i)
      d[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(d[i])));
    m["assets"][0]["digest"] = d;
  });
  ASSERT_TRUE(f.run());
  EXPECT_EQ(f.marker("jex"), fmt::format(R"({{"digest":"{}","release":"1.0.0+build_7"}})",
                                         f.digest("jex", "1.0.0+build_7")))
      << "upper-case digits are recorded in lower case";
}

TEST(SkillsReconcile, KeepsInstallsOrAdoptsByTheInstalledRelease) {
  struct Row {
    std::string name;
    std::function<void(Fixture&)> before;  // on the skill "jex"
    bool installed;                        // jex read from the archive
    // A third value, "keep", means the marker must be byte for byte what it was before the run.
    std::string marker;                    // jex's marker afterwards ("" = the fresh one)
  };
  // "mine" differs from every archive's text, so SKILL.md tells afterwards whether the folder was
  // replaced. Without a marker argument the folder looks like one the user made.
  auto folder = [](Fixture& f, std::optional<std::string> marker) {
    write(f.skills() / "jex" / "SKILL.md", "mine");
    if (marker) write(f.skills() / "jex" / ".plotvane-release.json", *marker);
  };
  const std::vector<Row> rows = {
      {"newer marker kept", [&](Fixture& f) { folder(f, R"({"digest":null,"release":"2.0.0"})"); },
       false, R"({"digest":null,"release":"2.0.0"})"},
      {"older marker replaced",
       [&](Fixture& f) { folder(f, R"({"digest":null,"release":"1.8.9"})"); }, true, ""},
      {"unparsable marker replaced",
       [&](Fixture& f) { folder(f, R"({"digest":null,"release":"latest"})"); }, true, ""},
      {"same release other case kept",
       [&](Fixture& f) {
         // Digests are compared without regard to case, and a kept marker isn't rewritten in lower
         // case.
         std::string d = f.digest("jex", "1.9.0");
         for (size_t i = 7; i < d.size(); ++i)
           d[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(d[i])));
         folder(f, fmt::format(R"({{"digest":"{}","release":"1.9.0"}})", d));
       },
       false, "keep"},
      {"same release other digest replaced",
       [&](Fixture& f) {
         // "v1.9" and 1.9.0 are the same release, so the differing digest alone causes the
         // reinstall.
         folder(f, R"({"digest":"sha256:)" + std::string(64, '0') + R"(","release":"v1.9"})");
       },
       true, ""},
      {"unmarked without state installed", [&](Fixture& f) { folder(f, std::nullopt); }, true, ""},
      {"unmarked at the synced release adopted",
       [&](Fixture& f) {
         // The state file names the bundled release, so the unmarked folder is taken as belonging
         // to it: the text stays and a marker with a null digest is added.
         folder(f, std::nullopt);
         write(f.state(), R"({"appVersion":"4.5.0","release":"1.9.0"})");
       },
       false, R"({"digest":null,"release":"1.9.0"})"},
      {"a linked folder is installed",
       [&](Fixture& f) {
         // In a real folder, marker 9.0.0 would be newer and keep the skill. Expecting an install
         // shows that a marker reached through a link doesn't count.
         write(f.home.path() / "elsewhere" / "SKILL.md", "linked");
         write(f.home.path() / "elsewhere" / ".plotvane-release.json",
               R"({"digest":null,"release":"9.0.0"})");
         // The link's parent must exist first; creating a symlink doesn't create folders.
         fs::create_directories(f.skills());
         fs::create_directory_symlink(f.home.path() / "elsewhere", f.skills() / "jex");
       },
       true, ""},
  };
  for (const auto& row : rows) {
    Fixture f;
    f.release("1.9.0");
    // Prepares the folder and takes the marker in one step, after release() because some rows need
    // the archive's digest, and before run() so that "keep" has something to compare with.
    const std::string before_marker = [&] {
      row.before(f);
      return f.marker("jex");
    }();
    fs::create_directories(f.skills() / "extra");
    ASSERT_TRUE(f.run()) << row.name;
    EXPECT_EQ(f.skill_text("jex"), row.installed ? "jex 1.9.0" : "mine") << row.name;
    const std::string expected =
        row.marker.empty()
            ? fmt::format(R"({{"digest":"{}","release":"1.9.0"}})", f.digest("jex", "1.9.0"))
        : row.marker == "keep" ? before_marker
                               : row.marker;
    EXPECT_EQ(f.marker("jex"), expected) << row.name;
    EXPECT_TRUE(fs::is_empty(f.skills() / "extra")) << "a fourth folder is never touched";
  }
}

TEST(ReleaseVersion, OrdersTagsAsReleasesDo) {
  using O = VersionOrder;
  struct Row {
    std::string a, b;
    O order;
  };
  // Numeric prerelease parts compare as numbers (rc.10 is above rc.9) and rank below words; words
  // compare by letters, not length (b is above ab). Missing version parts count as zero and build
  // text after "+" is ignored. 18446744073709551615 is the largest 64-bit value; one more can't be
  // parsed, so nothing can be compared.
  const Row rows[] = {
      {"1.0.0-rc.1", "1.0.0-rc.2", O::older},
      {"1.0.0-rc.1", "1.0.0", O::older},
      {"1.0.0-rc.10", "1.0.0-rc.9", O::newer},
      {"1.0.0-alpha", "1.0.0-1", O::newer},
      {"1.0.0-rc", "1.0.0-rc.1", O::older},
      {"1.0.0-01", "1.0.0-1", O::same},
      {"1.0.0-01.b", "1.0.0-1.a", O::same},
      {"v1.2", "1.2.0", O::same},
      {"1.2.0+a", "1.2.0+b", O::same},
      {"2.0.1", "2.0.0", O::newer},
      {"1.9.0", "2.0.0", O::older},
      {"1.0", "latest", O::not_comparable},
      {"1.0.0-b", "1.0.0-ab", O::newer},
      {"1.0.0-a", "1.0.0-ab", O::older},
      {"18446744073709551615", "1", O::newer},
      {"18446744073709551616", "1", O::not_comparable},
  };
  for (const auto& row : rows)
    EXPECT_EQ(compare_release_versions(row.a, row.b), row.order) << row.a << " " << row.b;
  // Parsing drops the "v", the leading zero and the build text, but keeps two numbers as two; 1.2
  // matches 1.2.0 only through the comparison.
  EXPECT_EQ(parse_release_version("v01.2-rc.1+x"), (ReleaseVersion{{1, 2}, "rc.1"}));
  for (std::string bad : {"", "1..2", "1.a", "-rc", "vv1"})
    EXPECT_FALSE(parse_release_version(bad)) << bad;
}

// The total tells the order apart: unforced then forced reads 3 + 3 = 6 archives, while forced
// first would leave everything current and give 3 + 0. A lost force flag would also give 3.
TEST(SkillsReconcile, ARunQueuedBehindAnotherGoesSecondWithItsOwnForce) {
  Fixture f;
  f.release("1.0.0");
  const uint64_t before = skill_archives_read();
  skills_sync_lock().lock();  // as if a run were in progress
  // Taken while the test holds the lock, so its own ticket is included and later increases come
  // from the queued runs.
  const uint64_t held = skills_sync_lock().tickets();
  auto queued = [&](uint64_t behind) {
    return plotvane::testing::wait_until(
        [&] { return skills_sync_lock().tickets() == held + behind; });
  };
  std::thread startup([&] { EXPECT_TRUE(f.run(false)); });
  // Waits until the first run has its ticket before the second thread starts; otherwise either
  // could queue first. EXPECT is used because a failing ASSERT would return with the thread
  // unjoined, which ends the process.
  EXPECT_TRUE(queued(1));
  std::thread command([&] { EXPECT_TRUE(f.run(true)); });
  EXPECT_TRUE(queued(2));
  skills_sync_lock().unlock();
  startup.join();
  command.join();
  // Start-up first installs all three; the forced command then installs them again.
  EXPECT_EQ(skill_archives_read() - before, 6u);
}

}  // namespace
}  // namespace plotvane::app
