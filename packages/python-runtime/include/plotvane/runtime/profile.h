// Verifying a setup profile: the strict reading of "manifest.json" and the file-by-file
// check that every user of a profile runs before trusting it. Read-only: nothing is
// written, created or deleted, and no lock is taken.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "plotvane/runtime/config.h"
#include "plotvane/runtime/runtime_error.h"

namespace plotvane::runtime {

// The five entries every profile's `files` must hold, in the order they are looked up.
inline constexpr std::string_view kRequiredProfileFiles[] = {
    "pyproject.toml", "uv.lock", "verify-python-sandbox.py", "desktop-sandbox-profile.py",
    "worker/worker_main.py"};

// Parses manifest bytes (object or 8-element array form). Error: json, the JSON reader's
// text.
std::expected<Manifest, RuntimeError> parse_manifest(std::string_view text);

// Reads and checks the profile in `resource_dir` and every file it lists; the Manifest,
// or the first failing check: invalid_profile with its message, io with the operating
// system's text, json with the reader's.
std::expected<Manifest, RuntimeError> verify_setup_profile(
    const std::filesystem::path& resource_dir);

// True when `text` is non-empty and each of its components ("/" and "\" both separate)
// is a plain name: no root, no drive, no leading ".", no "..".
bool is_plain_relative_path(std::string_view text);

// `base` joined with a manifest path, split on both separators.
std::filesystem::path join_manifest_path(const std::filesystem::path& base, std::string_view text);

}  // namespace plotvane::runtime
