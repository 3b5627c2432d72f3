// Shared pieces of the runtime tests: private temporary folders, setup profiles built
// file by file with their manifest, and the paths of the stand-in uv and the helpers.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plotvane/platform/temp_files.h"

namespace plotvane::runtime::testing {

// A fresh folder below PLOTVANE_TEST_TMP (else the system's), removed afterwards.
class TempFolder {
 public:
  TempFolder();
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(std::string_view name) const { return path() / name; }

 private:
  platform::TempDir dir_;
};

std::filesystem::path standin_uv();
std::filesystem::path helper(std::string_view name);
std::filesystem::path test_python();

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);
std::string sha256_of(std::string_view bytes);

// A setup profile in `folder`: the five required files, the stand-in uv as "uv", and a
// manifest written from `manifest` (its "files" filled from the files added, unless the
// test sets it itself).
class ProfileBuilder {
 public:
  explicit ProfileBuilder(std::filesystem::path folder, std::string fingerprint = "");
  const std::filesystem::path& folder() const { return folder_; }
  nlohmann::ordered_json& manifest() { return manifest_; }

  // Lists exactly `files` in the manifest instead of the files added.
  ProfileBuilder& list_files(nlohmann::ordered_json files) {
    manifest_["files"] = std::move(files);
    custom_files_ = true;
    return *this;
  }
  // Adds (or replaces) a listed file.
  ProfileBuilder& file(const std::string& relative, std::string_view bytes);
  // Writes the files and "manifest.json"; returns the manifest's bytes.
  std::string write();
  // The validation script that the profile ships: prints progress lines and checks its
  // arguments.
  static std::string validation_script();

 private:
  std::filesystem::path folder_;
  nlohmann::ordered_json manifest_;
  std::map<std::string, std::string> files_;
  bool custom_files_ = false;
};

}  // namespace plotvane::runtime::testing
