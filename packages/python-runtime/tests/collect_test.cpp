// Stale environment collection over data folders built by the tests: the spare, leases
// held by another process, the interpreter sweep and its stops, and planted links.
#include "plotvane/runtime/collect.h"

#include <gtest/gtest.h>

#include "support/runtime_fixture.h"

namespace plotvane::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HelperProcess;
using testing::TempFolder;

// Fixture that builds a data folder with "environments" and "pythons" by hand, so no real
// provisioning runs. Its members are public because the planting functions in one table reach them
// through a Collection reference.
class Collection : public ::testing::Test {
 public:
  fs::path data() const { return tmp_.path() / "data"; }
  fs::path env(const std::string& name) const { return data() / "environments" / name; }

  // An interpreter installation in the store, with a bin folder.
  fs::path interpreter(const std::string& name) {
    fs::path folder = data() / "pythons" / name;
    fs::create_directories(folder / "bin");
    return folder;
  }
  // An environment whose venv was made from `base`; ready `age` ago when given.
  fs::path environment(const std::string& name, const fs::path& base,
                       std::optional<std::chrono::minutes> age) {
    fs::path folder = env(name);
    // The home line ties an environment to its interpreter and names the bin folder, not the
    // installation. It ends in "\r\n" while the next line ends in "\n", so a reader that keeps the
    // carriage return would look for a folder that does not exist.
    testing::write_file(
        folder / "environment" / "pyvenv.cfg",
        "home = " + (base / "bin").string() + "\r\ninclude-system-site-packages = true\n");
    testing::write_file(folder / "project" / "pyproject.toml", "x");
    // Without an age there is no ready.json, which is how an environment that was never completed
    // looks.
    if (age) {
      testing::write_file(folder / "ready.json", "{\"fingerprint\":\"" + name + "\"}");
      // Dated after the write, which would otherwise leave the current time.
      fs::last_write_time(folder / "ready.json", fs::file_time_type::clock::now() - *age);
    }
    return folder;
  }
  void collect(const std::string& current) { collect_stale_environments(data(), env(current)); }

  TempFolder tmp_;
};

// The spare is the newest completed environment apart from the current one: 60 minutes beats 120,
// so "newer" stays and "older" goes. The interpreter remains because two surviving environments
// still name it.
TEST_F(Collection, SparesTheNewestCompletedAndRemovesTheRest) {
  fs::path base = interpreter("cpython-3.11-linux-x86_64-gnu");
  environment("current", base, 0min);
  environment("newer", base, 60min);
  environment("older", base, 120min);
  environment("never-ready", base, std::nullopt);
  collect("current");
  EXPECT_TRUE(fs::exists(env("current") / "ready.json"));
  EXPECT_TRUE(fs::exists(env("newer") / "project" / "pyproject.toml"));
  EXPECT_FALSE(fs::exists(env("older")));
  EXPECT_FALSE(fs::exists(env("never-ready")));
  EXPECT_TRUE(fs::exists(base));
}

// Being the only other environment is not enough to become the spare. It must have been completed
// too.
TEST_F(Collection, OnlyOtherNeverCompletedIsRemovedWithoutSpare) {
  fs::path base = interpreter("cpython-3.11-linux-x86_64-gnu");
  environment("current", base, 0min);
  environment("never-ready", base, std::nullopt);
  collect("current");
  EXPECT_FALSE(fs::exists(env("never-ready")));
}

TEST_F(Collection, LeasedEnvironmentStaysUntilItsUserEnds) {
  fs::path base = interpreter("cpython-3.11-linux-x86_64-gnu");
  environment("current", base, 0min);
  // The 60-minute environment is the spare, so the one aged 120 minutes can survive the first
  // collection only through its lease.
  environment("spare", base, 60min);
  environment("leased", base, 120min);
  {
    HelperProcess user({"lease", env("leased").string()});
    // The collection must not start before the helper holds the lock, or the folder could go
    // before it is leased.
    ASSERT_EQ(user.wait_for("HELD"), "HELD");
    collect("current");
    EXPECT_TRUE(fs::exists(env("leased") / "project" / "pyproject.toml"));
    EXPECT_EQ(user.finish(), 0);
  }
  // The helper has ended and its lock with it, so the same call now removes the folder.
  collect("current");
  EXPECT_FALSE(fs::exists(env("leased")));
  EXPECT_TRUE(fs::exists(env("spare")));
}

TEST_F(Collection, UnusedInterpretersGoAndOthersStay) {
  fs::path used = interpreter("cpython-3.11-linux-x86_64-gnu");
  fs::path spare_base = interpreter("cpython-3.10-linux-x86_64-gnu");
  // Only "old" refers to this interpreter, and "old" is removed in the same call. That the
  // interpreter goes as well shows that environments are collected first and references are
  // gathered from those left.
  fs::path unused = interpreter("cpython-3.9-linux-x86_64-gnu");
  // The sweep takes folders whose names begin with "cpython-". "pypy-3.10" lacks that start,
  // "cpython" lacks the hyphen, and "cpython-file" has it but is not a folder, so all three stay.
  fs::path other = interpreter("pypy-3.10");
  fs::path short_name = interpreter("cpython");
  testing::write_file(data() / "pythons" / "cpython-file", "not a folder");
  testing::write_file(data() / "pythons" / ".lock", "");
  // A link in the store leading to a folder of ours: the link goes, the folder stays.
  testing::write_file(tmp_.path() / "precious" / "keep.txt", "keep");
  fs::create_directory_symlink(tmp_.path() / "precious", data() / "pythons" / "cpython-linked");

  environment("current", used, 0min);
  environment("spare", spare_base, 60min);
  environment("old", unused, 120min);
  collect("current");
  EXPECT_TRUE(fs::exists(used));
  EXPECT_TRUE(fs::exists(spare_base)) << "the spare still refers to it";
  EXPECT_FALSE(fs::exists(unused));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(short_name));
  EXPECT_TRUE(fs::exists(data() / "pythons" / "cpython-file"));
  EXPECT_TRUE(fs::exists(data() / "pythons" / ".lock"));
  // symlink_status looks at the link itself. A plain exists follows it and would only report on
  // the folder it leads to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "pythons" / "cpython-linked")));
  EXPECT_EQ(testing::read_file(tmp_.path() / "precious" / "keep.txt"), "keep");
}

// When it cannot be told which interpreter is in use, none may be removed. Each row plants one
// such doubt, while "old" still has to go, so the stop covers the interpreters alone.
TEST_F(Collection, UnknownReferenceStopsTheInterpreterSweep) {
  struct Row {
    std::string name;
    std::function<void(Collection&)> plant;
  };
  const std::vector<Row> rows = {
      {"a plain file in environments",
       [](Collection& c) { testing::write_file(c.data() / "environments" / "notes.txt", "x"); }},
      {"a home line without blanks",
       [](Collection& c) {
         // The path is the right one and exists. Only the missing blanks around "=" keep the line
         // from being understood.
         testing::write_file(
             c.env("current") / "environment" / "pyvenv.cfg",
             "home=" + (c.data() / "pythons" / "cpython-3.11-linux-x86_64-gnu/bin").string());
       }},
      {"a home that does not exist",
       [](Collection& c) {
         testing::write_file(c.env("current") / "environment" / "pyvenv.cfg",
                             "home = /nonexistent/bin\n");
       }},
      {"a config that is not UTF-8",
       [](Collection& c) {
         // The byte 0xff occurs nowhere in valid UTF-8.
         testing::write_file(c.env("current") / "environment" / "pyvenv.cfg", "home = \xff\n");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty data folder, so nothing planted by an earlier row can cause
    // the stop.
    fs::remove_all(data());
    fs::path used = interpreter("cpython-3.11-linux-x86_64-gnu");
    fs::path unused = interpreter("cpython-3.9-linux-x86_64-gnu");
    environment("current", used, 0min);
    // Never completed, so it cannot become the spare. Once it is gone nothing refers to the 3.9
    // interpreter, which a working sweep would then remove.
    environment("old", unused, std::nullopt);
    // Planting comes last because three of the rows overwrite the config file that environment()
    // has just written for "current".
    row.plant(*this);
    collect("current");
    EXPECT_FALSE(fs::exists(env("old"))) << "environments are still collected";
    EXPECT_TRUE(fs::exists(unused)) << "no interpreter may go";
  }
}

TEST_F(Collection, EqualTimesKeepTheListingOrder) {
  fs::path base = interpreter("cpython-3.11-linux-x86_64-gnu");
  environment("current", base, 0min);
  for (const char* name : {"a", "b", "c"}) environment(name, base, 60min);
  // The three files were dated by separate calls to now() and can differ slightly. One value is
  // read back and given to all, so that the times are exactly equal.
  auto when = fs::last_write_time(env("a") / "ready.json");
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(data() / "environments")) {
    fs::last_write_time(entry.path() / "ready.json", when);
    if (entry.path().filename() != "current") listed.push_back(entry.path().filename());
  }
  collect("current");
  // With a tie, the first one listed stays as the spare. The expected name comes from the listing
  // itself, since the file system decides that order.
  EXPECT_TRUE(fs::exists(env(listed[0])));
  EXPECT_FALSE(fs::exists(env(listed[1])));
  EXPECT_FALSE(fs::exists(env(listed[2])));
}

TEST_F(Collection, PlantedLinkNeverEmptiesTheFolderItPointsTo) {
  fs::path base = interpreter("cpython-3.11-linux-x86_64-gnu");
  environment("current", base, 0min);
  // At 10 minutes this is the newest of the others, so neither the link nor "old" is kept as the
  // spare.
  environment("spare", base, 10min);
  fs::path precious = tmp_.path() / "precious";
  // With a ready.json and a lease file, the folder passes for a completed environment when seen
  // through the link, so the collector has every reason to remove it.
  testing::write_file(precious / "ready.json", "{}");
  testing::write_file(precious / "deep" / "keep.txt", "keep");
  testing::write_file(precious / ".lease", "");
  fs::last_write_time(precious / "ready.json", fs::file_time_type::clock::now() - 300min);
  fs::create_directory_symlink(precious, env("planted"));
  // An environment holding a link to our folder: the link goes, not what it leads to.
  environment("old", base, 200min);
  fs::create_directory_symlink(precious, env("old") / "linked");

  collect("current");
  EXPECT_FALSE(fs::exists(env("old")));
  // The link itself has to be gone, which only a check that does not follow it can show. The two
  // checks after it show that its target was left alone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(env("planted"))));
  EXPECT_EQ(testing::read_file(precious / "deep" / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(precious / "ready.json"));
}

}  // namespace
}  // namespace plotvane::runtime
