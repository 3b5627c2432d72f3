// Shared pieces of the runtime tests: private temporary folders, setup profiles built
// file by file with their manifest, and the paths of the stand-in uv and the helpers.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "plotvane/platform/child_process.h"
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

// Polls `ready` until it holds (true) or `deadline` has passed (false).
bool wait_until(const std::function<bool()>& ready,
                std::chrono::milliseconds deadline = std::chrono::seconds(60));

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

// The runtime_user helper as a separate process: its stdout read line by line, its stdin
// held open until finish() (which is when holding modes let go).
class HelperProcess {
 public:
  explicit HelperProcess(std::vector<std::string> args);
  // The next line, or "" once the helper's output ended or `timeout` passed.
  std::string next_line(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Reads lines until one starts with `prefix`; returns it ("" on end or time-out).
  std::string wait_for(std::string_view prefix,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Closes its stdin and waits for it; the exit code (-1 for a signal).
  int finish();
  platform::ChildProcess& process() { return child_; }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  platform::ChildProcess child_;
  std::string pending_;
  std::vector<std::string> lines_;
};

}  // namespace plotvane::runtime::testing
