// The bootstrapped profile copy and the tidying of "bootstraps".
#include "plotvane/runtime/bootstrap.h"

#include <chrono>
#include <system_error>

#include "file_copy.h"
#include "plotvane/platform/atomic_file.h"
#include "plotvane/platform/canonical_path.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/rename_no_replace.h"
#include "plotvane/platform/sha256.h"
#include "plotvane/platform/utf8.h"
#include "plotvane/runtime/collect.h"
#include "plotvane/runtime/profile.h"
#include "removal_candidates.h"

namespace plotvane::runtime {

namespace fs = std::filesystem;

namespace {

// Turns a shipped profile into a private copy whose folder name is the SHA-256 of its manifest
// bytes, so equal manifests share one copy. The source is verified first; an existing copy is
// verified again and reused, otherwise a staging folder is filled, verified and renamed into
// place. Tidying comes last and is given the copy in use, so that it is left out of the
// candidates. The limit below is six hours, and a copy exactly that old still stays.
constexpr auto kMaxIdleAge = std::chrono::seconds(21600);

RuntimeError os_error(const std::error_code& ec) {
  return RuntimeError::os(ec.value());
}

// Process id and clock keep concurrent stagings apart, as in ".stage-4711-1700000000000000000".
// The prefix matters: the tidying step recognises unfinished copies by it.
std::string staging_name() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return ".stage-" + std::to_string(platform::current_process_id()) + "-" +
         std::to_string(ns < 0 ? 0 : ns);
}

// A link whose target is gone counts as absent.
bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

// Fills the staging folder and moves it to `target`.
std::expected<void, RuntimeError> assemble(const Config& config, const Manifest& manifest,
                                           const std::string& manifest_bytes,
                                           const fs::path& staging, const fs::path& target) {
  for (const auto& [key, digest] : manifest.files) {
    auto r = detail::copy_replacing(join_manifest_path(config.resource_dir, key),
                                    join_manifest_path(staging, key));
    if (!r) return r;
  }
  // The executable is a manifest field of its own, so it is copied even when `files` does not list
  // it.
  if (auto r = detail::copy_replacing(join_manifest_path(config.resource_dir, manifest.executable),
                                      join_manifest_path(staging, manifest.executable));
      !r) {
    return r;
  }
  // The manifest is written from the bytes that were hashed, not copied again, so the content
  // keeps matching the folder name.
  platform::AtomicWriteOptions options;
  options.mode = platform::FileModeSource::umask_default;
  if (auto r =
          platform::replace_file_atomically(staging / "manifest.json", manifest_bytes, options);
      !r) {
    return std::unexpected(RuntimeError::of(r.error()));
  }
  // Checking the staged copy before the rename keeps a source that changed during copying from
  // reaching the final name.
  if (auto r = verify_setup_profile(staging); !r) return std::unexpected(r.error());
  // Without NOREPLACE a rename would replace an empty folder standing at the target.
  if (auto r = platform::rename_no_replace(staging, target); !r) {
    // Another process may have installed the same copy first. If that one verifies, the call
    // succeeds, and the caller clears the staging folder.
    if (exists_following_links(target) && verify_setup_profile(target)) return {};
    return std::unexpected(RuntimeError::of(r.error()));
  }
  return {};
}

}  // namespace

std::expected<Config, RuntimeError> bootstrap_profile(const Config& config) {
  auto manifest = verify_setup_profile(config.resource_dir);
  if (!manifest) return std::unexpected(manifest.error());
  auto bytes = platform::read_whole_file(config.resource_dir / "manifest.json");
  if (!bytes) return std::unexpected(RuntimeError::of(bytes.error()));
  const fs::path bootstraps = config.data_dir / "bootstraps";
  std::error_code ec;
  fs::create_directories(bootstraps, ec);
  if (ec) return std::unexpected(os_error(ec));
  const fs::path target = bootstraps / platform::sha256_hex(*bytes);

  if (exists_following_links(target)) {
    if (auto r = verify_setup_profile(target); !r) return std::unexpected(r.error());
  } else {
    const fs::path staging = bootstraps / staging_name();
    // create_directory returns false without an error code when the folder already exists, hence
    // the EEXIST.
    if (!fs::create_directory(staging, ec)) {
      return std::unexpected(RuntimeError::os(ec ? ec.value() : EEXIST));
    }
    auto assembled = assemble(config, *manifest, *bytes, staging, target);
    // After a successful rename nothing is left under this name; after a failure or a lost race
    // this clears the leftovers.
    detail::remove_without_following(staging);
    if (!assembled) return std::unexpected(assembled.error());
  }
  collect_stale_bootstraps(bootstraps, target);
  return Config{target, config.data_dir};
}

void collect_stale_bootstraps(const fs::path& bootstraps, const fs::path& current) {
  bool listed = false;
  auto candidates = detail::list_candidates(bootstraps, current, listed);
  if (!listed) return;
  for (auto& c : candidates) {
    // A staging folder gets its manifest last, so one that was cut short is dated by the folder
    // itself.
    c.time = detail::modification_time(c.path / "manifest.json");
    if (!c.time) c.time = detail::modification_time(c.path);
  }
  detail::sort_newest_first(candidates);

  const auto now = fs::file_time_type::clock::now();
  bool spare_kept = false;
  for (const auto& c : candidates) {
    std::string name = platform::utf8::decode_lossy(c.path.filename().native());
    // Staging folders never use up the spare place. With a staging folder aged 1 hour and copies
    // aged 7 and 8 hours, the 7-hour copy is spared, the staging folder is too young, and only the
    // 8-hour copy is tried for removal.
    if (!name.starts_with(".stage-") && !spare_kept) {
      spare_kept = true;
      continue;
    }
    if (!c.time || *c.time > now || now - *c.time <= kMaxIdleAge) continue;
    detail::remove_if_unleased(c.path);
  }
}

}  // namespace plotvane::runtime
