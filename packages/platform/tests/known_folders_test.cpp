/*
 * Checks how the per-user folders follow from environment variables, by changing the real
 * environment of the test process and asking again for each case. ScopedEnv puts a variable back
 * as it was, so that one case does not leak into the next. The last test gives up its user id,
 * which cannot be undone, so it does that in a forked child and reports back through the exit
 * code.
 */
#include "plotvane/platform/known_folders.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace plotvane::platform {
namespace {

// Sets or clears one variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied before the change, because setenv may invalidate the pointer that
  // getenv returned. No value means unset, which is a different case from an empty string.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Not copied, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(KnownFolders, UseAbsoluteVariablesAndFallBackBelowHomeOtherwise) {
  struct Folder {
    const char* variable;
    std::optional<std::filesystem::path> (*get)();
    const char* below_home;
  };
  const Folder folders[] = {
      {"XDG_CONFIG_HOME", roaming_app_data_dir, ".config"},
      {"XDG_DATA_HOME", local_app_data_dir, ".local/share"},
      {"XDG_STATE_HOME", log_dir, ".local/state"},
      {"XDG_CACHE_HOME", cache_dir, ".cache"},
  };
  struct Row {
    std::optional<std::string> value;
    bool used;
  };
  // Only an absolute value counts. With XDG_CACHE_HOME=relative/dir the expected folder is
  // /home/tester/.cache, the same as when it is unset.
  const Row rows[] = {
      {"/x/set", true}, {"", false}, {"relative/dir", false}, {std::nullopt, false}};
  ScopedEnv home("HOME", "/home/tester");
  for (const auto& folder : folders) {
    for (const auto& row : rows) {
      ScopedEnv env(folder.variable, row.value);
      const std::filesystem::path expected =
          row.used ? std::filesystem::path(*row.value)
                   : std::filesystem::path("/home/tester") / folder.below_home;
      EXPECT_EQ(folder.get(), expected) << folder.variable << "=" << row.value.value_or("(unset)");
    }
  }
}

TEST(KnownFolders, TempFolderIsTmpdirWhenAbsoluteElseTmp) {
  {
    ScopedEnv env("TMPDIR", "/var/scratch");
    EXPECT_EQ(temp_dir(), "/var/scratch");
  }
  for (auto value : {std::optional<std::string>(""), std::optional<std::string>("rel"),
                     std::optional<std::string>()}) {
    ScopedEnv env("TMPDIR", value);
    EXPECT_EQ(temp_dir(), "/tmp");
  }
}

TEST(KnownFolders, HomeFallsBackToThePasswordEntryAndIsNeverRelative) {
  // Must be unset, or roaming_app_data_dir would answer from it and the fallback below home would
  // go untested.
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  for (auto value : {std::optional<std::string>(""), std::optional<std::string>("rel"),
                     std::optional<std::string>()}) {
    ScopedEnv home("HOME", value);
    auto dir = home_dir();
    // The test user has a password entry with an absolute home folder.
    ASSERT_TRUE(dir.has_value());
    EXPECT_TRUE(dir->is_absolute());
    EXPECT_EQ(roaming_app_data_dir(), *dir / ".config");
  }
}

TEST(KnownFolders, WithoutAnyHomeTheHomeBasedFoldersAreAbsent) {
  // Needs a user without a password entry: only root can become one.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to a user without a password entry";
  // The child has to leave through _exit, so that it runs neither the remaining tests nor the exit
  // handlers copied from the parent.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_CACHE_HOME");
    ::setenv("XDG_DATA_HOME", "/data", 1);
    // The group goes first: once setuid has given up root, setgid would be refused. Exit code 2
    // tells a failed switch from a failed check, which gives 1.
    if (::setgid(54321) != 0 || ::setuid(54321) != 0) ::_exit(2);
    const bool ok = !home_dir() && !roaming_app_data_dir() && !cache_dir() &&
                    local_app_data_dir() == std::filesystem::path("/data") && !temp_dir().empty();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace plotvane::platform
