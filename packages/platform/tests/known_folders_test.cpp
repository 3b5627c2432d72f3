#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "plotvane/platform/known_folders.h"

namespace plotvane::platform {
namespace {

// Sets or clears one variable for the life of the object.
class ScopedEnv {
 public:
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
  const Row rows[] = {{"/x/set", true}, {"", false}, {"relative/dir", false}, {std::nullopt, false}};
  ScopedEnv home("HOME", "/home/tester");
  for (const auto& folder : folders) {
    for (const auto& row : rows) {
      ScopedEnv env(folder.variable, row.value);
      const std::filesystem::path expected =
          row.used ? std::filesystem::path(*row.value) : std::filesystem::path("/home/tester") / folder.below_home;
      EXPECT_EQ(folder.get(), expected) << folder.variable << "=" << row.value.value_or("(unset)");
    }
  }
}

TEST(KnownFolders, TempFolderIsTmpdirWhenAbsoluteElseTmp) {
  {
    ScopedEnv env("TMPDIR", "/var/scratch");
    EXPECT_EQ(temp_dir(), "/var/scratch");
  }
  for (auto value : {std::optional<std::string>(""), std::optional<std::string>("rel"), std::optional<std::string>()}) {
    ScopedEnv env("TMPDIR", value);
    EXPECT_EQ(temp_dir(), "/tmp");
  }
}

TEST(KnownFolders, HomeFallsBackToThePasswordEntryAndIsNeverRelative) {
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  for (auto value : {std::optional<std::string>(""), std::optional<std::string>("rel"), std::optional<std::string>()}) {
    ScopedEnv home("HOME", value);
    auto dir = home_dir();
    // The test user has a password entry with an absolute home folder.
    ASSERT_TRUE(dir.has_value());
    EXPECT_TRUE(dir->is_absolute());
    EXPECT_EQ(roaming_app_data_dir(), *dir / ".config");
  }
}

}  // namespace
}  // namespace plotvane::platform
