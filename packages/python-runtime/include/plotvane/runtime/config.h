// The runtime package's two records: Config, where a setup profile lies and where the
// runtime keeps its state, and Manifest, the parsed "manifest.json" of a profile.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "plotvane/platform/json/record_reader.h"
#include "plotvane/runtime/runtime_error.h"

namespace plotvane::runtime {

struct Config {
  // The setup-profile folder, the one that holds "manifest.json".
  std::filesystem::path resource_dir;
  // Root of the runtime's writable state: "setup.lock", "environments", "bootstraps",
  // "pythons".
  std::filesystem::path data_dir;
  bool operator==(const Config&) const = default;
};

struct Manifest {
  std::uint32_t schema_version = 0;
  std::string fingerprint;
  std::string target;
  std::string python_version;
  std::optional<std::string> python_platform;
  std::uint32_t expected_schema = 0;
  // The uv program, relative to the profile folder.
  std::string executable;
  // Relative path (as written) -> SHA-256 in lower-case hexadecimal, in byte order.
  std::map<std::string, std::string> files;
  bool operator==(const Manifest&) const = default;
};

}  // namespace plotvane::runtime

template <>
struct plotvane::platform::json::Record<plotvane::runtime::Config> {
  using Config = plotvane::runtime::Config;
  static constexpr std::string_view name = "Config";
  static constexpr auto fields =
      std::tuple{field("resourceDir", &Config::resource_dir), field("dataDir", &Config::data_dir)};
};

template <>
struct plotvane::platform::json::Record<plotvane::runtime::Manifest> {
  using Manifest = plotvane::runtime::Manifest;
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields = std::tuple{field("schemaVersion", &Manifest::schema_version),
                                            field("fingerprint", &Manifest::fingerprint),
                                            field("target", &Manifest::target),
                                            field("pythonVersion", &Manifest::python_version),
                                            field("pythonPlatform", &Manifest::python_platform),
                                            field("expectedSchema", &Manifest::expected_schema),
                                            field("executable", &Manifest::executable),
                                            field("files", &Manifest::files)};
};
