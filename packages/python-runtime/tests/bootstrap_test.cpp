// The profile bootstrap: the copy named by the manifest's bytes, damaged copies, the
// 6-hour tidying rules, racing and killed bootstraps, planted links, and the lease that
// loading a copy takes.
#include "plotvane/runtime/bootstrap.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <random>
#include <thread>

#include "plotvane/platform/sha256.h"
#include "plotvane/runtime/profile.h"
#include "plotvane/runtime/provision.h"
#include "support/runtime_fixture.h"

namespace plotvane::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HelperProcess;
using testing::ProfileBuilder;
using testing::TempFolder;

// Fixture that gives each test its own temporary folder, with the shipped profile under "profile"
// and the app's data under "data". The path helpers only name places and create nothing, so a test
// has to call write_profile before it bootstraps.
class Bootstrap : public ::testing::Test {
 protected:
  fs::path data() const { return tmp_ / "data"; }
  fs::path bootstraps() const { return data() / "bootstraps"; }
  Config shipped() const { return {tmp_ / "profile", data()}; }

  // `change` runs before the builder writes, so its edits are part of the files on disk. The
  // returned text is the manifest as written, and its SHA-256 is the folder name the tests expect
  // for the copy.
  std::string write_profile(const std::function<void(ProfileBuilder&)>& change = {}) {
    ProfileBuilder builder(tmp_ / "profile");
    if (change) change(builder);
    return builder.write();
  }
  // An idle copy (any folder with a manifest) whose manifest was written `age` ago.
  fs::path idle(const std::string& name, std::chrono::seconds age) {
    fs::path folder = bootstraps() / name;
    testing::write_file(folder / "manifest.json", "{}");
    testing::write_file(folder / "data.txt", "x");
    // The date goes on last, because writing the manifest would set its time back to now. The
    // folder itself keeps a fresh time, so only the manifest makes this copy look old.
    set_age(folder / "manifest.json", age);
    return folder;
  }
  static void set_age(const fs::path& path, std::chrono::seconds age) {
    // A negative age gives a time in the future: -2h is two hours from now.
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
  }
  // Sorted because a directory iterator promises no order. The iterator throws when "bootstraps"
  // does not exist, so a test that may run before the folder is made checks for it first.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(bootstraps())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempFolder tmp_;
};

TEST_F(Bootstrap, FirstRunInstallsACopyNamedByTheManifestBytes) {
  std::string manifest = write_profile();
  auto copy = bootstrap_profile(shipped());
  ASSERT_TRUE(copy) << copy.error();
  // The name is the hash of the exact manifest bytes, not of its parsed content.
  const fs::path target = bootstraps() / platform::sha256_hex(manifest);
  EXPECT_EQ(copy->resource_dir, target);
  EXPECT_EQ(copy->data_dir, data());
  // Comparing the whole listing also proves that no staging folder stays behind after a successful
  // install.
  EXPECT_EQ(entries(), std::vector<std::string>{platform::sha256_hex(manifest)});
  EXPECT_EQ(testing::read_file(target / "manifest.json"), manifest);
  EXPECT_EQ(testing::read_file(target / "worker" / "worker_main.py"), "print('worker')\n");
  EXPECT_TRUE((fs::status(target / "uv").permissions() & fs::perms::owner_exec) != fs::perms::none);
  std::size_t files = 0;
  // The bool counts as 0 or 1, so folders add nothing to the sum.
  for (const auto& e : fs::recursive_directory_iterator(target)) files += e.is_regular_file();
  EXPECT_EQ(files, 7u);  // five listed, uv, manifest.json
  EXPECT_TRUE(verify_setup_profile(target));

  // The manifest's time is the witness for the second call: copying again would give the file a
  // new one.
  auto mtime = fs::last_write_time(target / "manifest.json");
  auto again = bootstrap_profile(shipped());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->resource_dir, target);
  EXPECT_EQ(fs::last_write_time(target / "manifest.json"), mtime) << "nothing copied again";
}

TEST_F(Bootstrap, ReadOnlyProfileIsCopiedWithItsModes) {
  // uv listed in `files` too is copied twice, the second time over a read-only copy.
  write_profile([](ProfileBuilder& b) { b.file("uv", testing::read_file(testing::standin_uv())); });
  // The modes change only after the profile is written, since the builder could not fill read-only
  // files. Folders keep their modes, because only regular files are touched.
  for (const auto& e : fs::recursive_directory_iterator(tmp_ / "profile")) {
    if (e.is_regular_file()) {
      fs::permissions(e.path(), e.path().filename() == "uv" ? fs::perms(0555) : fs::perms(0444));
    }
  }
  auto copy = bootstrap_profile(shipped());
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(fs::status(copy->resource_dir / "uv").permissions(), fs::perms(0555));
  EXPECT_EQ(fs::status(copy->resource_dir / "uv.lock").permissions(), fs::perms(0444));
  // Provisioning from the read-only copy twice copies the project over read-only files.
  auto loaded = load_runtime(*copy);
  ASSERT_TRUE(loaded) << loaded.error();
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(ensure_runtime(*loaded, cancel, {}));
  // Without the ready marker the second call has to provision again, which is what brings the
  // project copy onto the read-only files of the first run.
  fs::remove(environment_dir(*loaded) / "ready.json");
  auto again = ensure_runtime(*loaded, cancel, {});
  EXPECT_TRUE(again) << again.error();
}

TEST_F(Bootstrap, WhitespaceInTheManifestMakesANewCopy) {
  std::string manifest = write_profile();
  ASSERT_TRUE(bootstrap_profile(shipped()));
  // A line feed after the JSON text changes nothing for a parser but gives other bytes, hence
  // another hash and another folder. The first copy is seconds old and stays, which makes two
  // entries.
  testing::write_file(tmp_ / "profile" / "manifest.json", manifest + "\n");
  auto second = bootstrap_profile(shipped());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->resource_dir, bootstraps() / platform::sha256_hex(manifest + "\n"));
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(Bootstrap, DamagedCopyIsNeitherRepairedNorCollected) {
  write_profile();
  auto copy = bootstrap_profile(shipped());
  ASSERT_TRUE(copy);
  testing::write_file(copy->resource_dir / "uv.lock", "edited");
  // Two idle copies are needed here. With tidying at work, the 8-hour one would be the spare and
  // the 9-hour one would go, so "old" surviving shows that a failed bootstrap collects nothing.
  idle("old-spare", 8h);
  idle("old", 9h);
  // The second round shows that the first failure left the damaged file as it was: a silent repair
  // would make this call succeed.
  for (int i = 0; i < 2; ++i) {
    auto r = bootstrap_profile(shipped());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Python setup file failed its checksum: uv.lock");
  }
  EXPECT_EQ(testing::read_file(copy->resource_dir / "uv.lock"), "edited");
  EXPECT_TRUE(fs::exists(bootstraps() / "old"));
}

TEST_F(Bootstrap, ShippedProfileFailingVerificationGivesItsMessage) {
  write_profile([](ProfileBuilder& b) { b.manifest()["target"] = "x86_64-pc-windows-msvc"; });
  auto r = bootstrap_profile(shipped());
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error(),
      "The Python setup profile is incompatible with this app or platform. Reinstall Plotvane.");
  // The profile is refused before anything is created, so even the parent folder of the copies is
  // absent.
  EXPECT_FALSE(fs::exists(bootstraps()));
}

TEST_F(Bootstrap, TidyingKeepsTheSpareTheYoungAndTheLeased) {
  struct Row {
    std::string name;
    std::chrono::seconds age;
    bool kept;
  };
  // "spare" is the newest, so it takes the spare's place and "future" has to survive on its age
  // alone. The limit is 6 hours: 5:59:30 stays and 6:00:30 goes. The 30 seconds on either side
  // leave room for the time the test itself takes between dating the folders and tidying them.
  const std::vector<Row> rows = {
      {"spare", -2h, true},  // the newest installed copy is kept whatever its time
      {"future", -1h, true},
      {"young", 5h, true},
      {"boundary-inside", 6h - 30s, true},
      {"boundary-outside", 6h + 30s, false},
      {"older", 8h, false},
      {".stage-1-2", 7h, false},  // staging folders skip the spare rule
      {".stage-3-4", 5h, true},
      {"no-manifest", 9h, false},  // dated by the folder itself
  };
  write_profile();
  for (const auto& row : rows) idle(row.name, row.age);
  // Removing the manifest changes the folder's own time, so the folder must be dated after the
  // removal and not before.
  fs::remove(bootstraps() / "no-manifest" / "manifest.json");
  set_age(bootstraps() / "no-manifest", 9h);
  // A plain file is no copy, so tidying has to pass over it.
  testing::write_file(bootstraps() / "plain-file", "untouched");
  ASSERT_TRUE(bootstrap_profile(shipped()));
  for (const auto& row : rows) EXPECT_EQ(fs::exists(bootstraps() / row.name), row.kept) << row.name;
  EXPECT_EQ(testing::read_file(bootstraps() / "plain-file"), "untouched");
}

// Only one idle copy is spared. "a" is the newer, so "b" has no protection, and at 7 hours it is
// past the limit.
TEST_F(Bootstrap, NewerIdleCopyIsTheSpareAndTheOlderGoes) {
  write_profile();
  idle("a", 1h);
  idle("b", 7h);
  ASSERT_TRUE(bootstrap_profile(shipped()));
  EXPECT_TRUE(fs::exists(bootstraps() / "a"));
  EXPECT_FALSE(fs::exists(bootstraps() / "b"));
}

// At 9 hours this copy would be removed for its age. That it stays shows that the copy just
// installed does not itself count as the spare.
TEST_F(Bootstrap, OnlyCandidateStaysAsTheSpare) {
  write_profile();
  idle("old", 9h);
  ASSERT_TRUE(bootstrap_profile(shipped()));
  EXPECT_TRUE(fs::exists(bootstraps() / "old"));
}

// The staging folder is the only other entry, so it would survive if the spare rule covered it. At
// 7 hours it has to go.
TEST_F(Bootstrap, NewestStagingFolderIsNoSpare) {
  write_profile();
  idle(".stage-9-9", 7h);
  ASSERT_TRUE(bootstrap_profile(shipped()));
  EXPECT_FALSE(fs::exists(bootstraps() / ".stage-9-9"));
}

TEST_F(Bootstrap, LeasedOldCopyStaysUntilItsUserEnds) {
  write_profile();
  // The 7-hour copy takes the spare's place, which leaves the lease as the only thing that can
  // save the 8-hour one.
  idle("spare", 7h);
  fs::path leased = idle("leased", 8h);
  {
    HelperProcess user({"lease", leased.string()});
    // The bootstrap may start only after the helper has reported HELD. Otherwise tidying could run
    // before the lock is taken and remove the folder.
    ASSERT_EQ(user.wait_for("HELD"), "HELD");
    ASSERT_TRUE(bootstrap_profile(shipped()));
    EXPECT_TRUE(fs::exists(leased / "data.txt"));
    EXPECT_EQ(user.finish(), 0);
  }
  // With the age set to 8 hours again, the ended lease is what separates this call from the one
  // before.
  set_age(leased / "manifest.json", 8h);
  ASSERT_TRUE(bootstrap_profile(shipped()));
  EXPECT_FALSE(fs::exists(leased));
}

TEST_F(Bootstrap, PlantedLinkLeavesTheFilesItPointsTo) {
  write_profile();
  idle("spare", 7h);
  fs::path precious = tmp_ / "precious";
  testing::write_file(precious / "manifest.json", "{}");
  testing::write_file(precious / "deep" / "keep.txt", "keep");
  // Seen through the link, the folder looks like a copy 10 hours old, and the 7-hour spare is
  // newer. It is therefore due for removal, and removing it must not reach the files behind the
  // link.
  set_age(precious / "manifest.json", 10h);
  fs::create_directory_symlink(precious, bootstraps() / "planted");
  ASSERT_TRUE(bootstrap_profile(shipped()));
  EXPECT_EQ(testing::read_file(precious / "deep" / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(precious / "manifest.json"));
}

TEST_F(Bootstrap, RacingBootstrapsReturnTheSameCopy) {
  std::string manifest = write_profile([](ProfileBuilder& b) {
    b.file("model.bin", std::string(8 << 20, 'm'));  // long enough for the two to overlap
  });
  for (int round = 0; round < 2; ++round) {
    // Each round starts without any copy, so both processes face a first install.
    fs::remove_all(bootstraps());
    // Separate processes are used, not threads, so the two share nothing but the file system.
    HelperProcess a({"bootstrap", shipped().resource_dir.string(), data().string()});
    HelperProcess b({"bootstrap", shipped().resource_dir.string(), data().string()});
    const std::string expected = "COPY " + (bootstraps() / platform::sha256_hex(manifest)).string();
    EXPECT_EQ(a.wait_for("COPY"), expected) << a.lines().back();
    EXPECT_EQ(b.wait_for("COPY"), expected) << b.lines().back();
    EXPECT_EQ(a.finish(), 0);
    EXPECT_EQ(b.finish(), 0);
    // The process that loses the race must return the winner's folder and also leave no staging
    // folder of its own.
    EXPECT_EQ(entries(), std::vector<std::string>{platform::sha256_hex(manifest)});
  }
}

TEST_F(Bootstrap, KilledBootstrapLeavesAtMostAStagingFolder) {
  std::string manifest =
      write_profile([](ProfileBuilder& b) { b.file("model.bin", std::string(16 << 20, 'k')); });
  const std::string id = platform::sha256_hex(manifest);
  const char* rounds_text = std::getenv("PLOTVANE_RUNTIME_KILL_ROUNDS");
  // The variable sets the number of kills, with 4 as the default. Text that is not a number gives
  // 0 rounds, and then only the final install is checked.
  const int rounds = rounds_text ? std::atoi(rounds_text) : 4;
  // The fixed seed makes the generator deliver the same sequence on each run. The delays between
  // 20 and 250 ms spread the kills over different stages of the copying.
  std::mt19937 random(12345);
  for (int round = 0; round < rounds; ++round) {
    HelperProcess victim({"bootstrap", shipped().resource_dir.string(), data().string()});
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<>(20, 250)(random)));
    ::kill(victim.process().pid(), SIGKILL);
    // The result is not checked, because the helper may have finished before the signal came.
    victim.finish();
    // The kill can come before the folder is made, and listing it would then throw.
    if (!fs::exists(bootstraps())) continue;
    for (const std::string& name : entries()) {
      // A folder may carry the ID only once it is complete, so whatever is found under that name
      // has to pass the full verification.
      if (name == id) {
        EXPECT_TRUE(verify_setup_profile(bootstraps() / name)) << "a half copy under the ID";
        fs::remove_all(bootstraps() / name);  // so the next round installs again
      } else {
        EXPECT_TRUE(name.starts_with(".stage-")) << name;
      }
    }
  }
  // Left-over staging folders go once they are 7 hours old.
  std::size_t stages = 0;
  if (fs::exists(bootstraps())) {
    for (const std::string& name : entries()) {
      fs::path stage = bootstraps() / name;
      ++stages;
      // A kill can hit before or after the manifest reached the staging folder. The age is read
      // from the manifest if there is one and from the folder otherwise, so both are dated.
      if (fs::exists(stage / "manifest.json")) set_age(stage / "manifest.json", 7h);
      set_age(stage, 7h);
    }
  }
  ASSERT_TRUE(bootstrap_profile(shipped()));
  EXPECT_EQ(entries(), std::vector<std::string>{id}) << stages << " staging folders were left";
}

TEST_F(Bootstrap, LoadingACopyHoldsItsLeaseThroughTheReadyRuntime) {
  write_profile();
  auto copy = bootstrap_profile(shipped());
  ASSERT_TRUE(copy);
  // Tries for an exclusive lock without waiting, which fails while a shared lease is held. The
  // result is a temporary that ends with the statement, so a successful probe does not keep the
  // copy locked.
  auto lease_free = [&] {
    return platform::FileLock::acquire(copy->resource_dir / ".lease", platform::LockKind::exclusive,
                                       platform::LockWait::try_once)
        .has_value();
  };
  // Declared outside the block so that it outlives `loaded`. After the block, only the ready
  // runtime can still be holding the lease.
  ReadyRuntime ready;
  {
    auto loaded = load_runtime(*copy);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(loaded->bootstrap_lease);
    EXPECT_FALSE(lease_free());
    std::atomic<bool> cancel{false};
    auto r = ensure_runtime(*loaded, cancel, {});
    ASSERT_TRUE(r) << r.error();
    ready = std::move(*r);
  }
  EXPECT_FALSE(lease_free()) << "the ready runtime keeps the copy leased";
  // Assigning an empty value destroys what the old one held, and the lease with it.
  ready = ReadyRuntime{};
  EXPECT_TRUE(lease_free());
  // A profile outside "bootstraps" takes no lease.
  auto direct = load_runtime(shipped());
  ASSERT_TRUE(direct);
  EXPECT_FALSE(direct->bootstrap_lease);
}

}  // namespace
}  // namespace plotvane::runtime
