// The verified profile copy that the command-line tool runs from: one copy per distinct
// "manifest.json" under dataDir / "bootstraps", named by the SHA-256 of the manifest's
// bytes, assembled in a ".stage-<pid>-<ns>" folder and moved into place by one rename.
// Copies are never changed once installed; later bootstraps remove the ones that are more
// than 6 hours old, not the newest other copy, and not leased.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "plotvane/runtime/config.h"
#include "plotvane/runtime/runtime_error.h"

namespace plotvane::runtime {

// Verifies the shipped profile in config.resource_dir, finds or installs its copy, tidies
// "bootstraps", and returns {copy folder, config.data_dir}. Errors: a verification's
// (invalid_profile, json) or the operating system's (io). An existing copy that fails verification
// is neither repaired nor replaced.
std::expected<Config, RuntimeError> bootstrap_profile(const Config& config);

// The tidying step; every failure inside is ignored.
void collect_stale_bootstraps(const std::filesystem::path& bootstraps,
                              const std::filesystem::path& current);

}  // namespace plotvane::runtime
