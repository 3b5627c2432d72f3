/*
 * Brings the installed skills in line with the release bundled in the app's resources.
 * reconcile_release_skills holds a process-wide lock, reads the manifest and the last synced
 * release, and handles the skills one after another. For each one, decide compares the bundled tag
 * with what is installed; then the folder is kept, or its archive is verified, unpacked and
 * marked. The sync state is written last, once every skill has succeeded, so a failure leaves the
 * earlier state in place.
 */
#include "release_skills/skills_reconcile.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "plotvane/platform/error.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/json/outside_text.h"
#include "plotvane/platform/json/record_reader.h"
#include "plotvane/platform/known_folders.h"
#include "plotvane/platform/sha256.h"
#include "plotvane/runtime/profile.h"
#include "plotvane/shell/ipc.h"
#include "plotvane/shell/log.h"
#include "release_skills/release_version.h"
#include "release_skills/skill_archive.h"
#include "release_skills/skill_marker.h"

// The reader is instantiated for Release further down, so both specialisations must come before
// that use.
template <>
struct plotvane::platform::json::Record<plotvane::app::Asset> {
  using Asset = plotvane::app::Asset;
  static constexpr std::string_view name = "Asset";
  static constexpr auto fields = std::tuple{
      field("name", &Asset::name), field("digest", &Asset::digest), field("size", &Asset::size)};
};

template <>
struct plotvane::platform::json::Record<plotvane::app::Release> {
  using Release = plotvane::app::Release;
  static constexpr std::string_view name = "Release";
  static constexpr auto fields =
      std::tuple{field("tag_name", &Release::tag_name), field("assets", &Release::assets)};
};

namespace plotvane::app {

namespace fs = std::filesystem;

namespace {

// Handled in this order, and the first failure ends the run: if "plotvane" fails, "jex" is already
// done and "plotvane-cli" is not tried.
constexpr std::string_view kManagedSkills[] = {"jex", "plotvane", "plotvane-cli"};
// 5 MiB for the packed archive; the 20 MiB limit in the archive code applies to the unpacked
// content.
constexpr uint64_t kMaxAssetSize = 5u << 20;
constexpr std::string_view kDigestPrefix = "sha256:";

// Counts attempts to read an archive, including those that fail, and so shows whether a run got
// past the decision to keep.
std::atomic<uint64_t> archives_read{0};

std::unexpected<DesktopError> fail(std::string text) {
  return fail(DesktopError::failed(std::move(text)));
}

bool is_regular_followed(const fs::path& path) {
  auto info = platform::file_status(path);
  return info && info->kind == platform::FileKind::regular;
}
bool is_real_directory(const fs::path& path) {
  auto info = platform::link_status(path);
  return info && info->kind == platform::FileKind::directory;
}

Result<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream need not set errno when it fails to open, and code 0 would read as success, so EIO
  // stands in for it.
  if (!in) return fail(DesktopError::os(errno == 0 ? EIO : errno));
  std::ostringstream out;
  out << in.rdbuf();
  // An empty file is no error: inserting nothing sets the fail bit on out, not on in, and the
  // result is an empty string.
  if (in.bad()) return fail(DesktopError::os(EIO));
  return out.str();
}

// The text becomes part of an asset's file name, so path separators must not get through. Empty
// text passes here; the tag also has to parse as a version.
bool is_allowed_tag(std::string_view version_text) {
  for (char c : version_text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '+' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// True for empty text, so the caller has to check the length as well.
bool is_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The asset's digest as "sha256:" and 64 lower-case hex digits.
Result<std::string> normalised_digest(const Asset& asset, std::string_view skill) {
  // A digest with another algorithm's prefix is treated like a missing one. The prefix itself is
  // matched with its case.
  if (!asset.digest || !asset.digest->starts_with(kDigestPrefix))
    return fail("Missing skill asset checksum");
  std::string_view hex = std::string_view(*asset.digest).substr(kDigestPrefix.size());
  if (hex.size() != 64 || !is_hex(hex)) return fail(fmt::format("Invalid checksum for {}", skill));
  // One fixed spelling lets decide and install_archive compare digests as plain strings.
  return std::string(kDigestPrefix) + ascii_lower(hex);
}

// A marker is set only together with has_skill. has_skill alone means a folder with a SKILL.md but
// no usable marker.
struct InstalledState {
  std::optional<SkillMarker> marker;
  bool has_skill = false;
};

InstalledState installed_state(const fs::path& folder) {
  InstalledState state;
  // A linked skill folder counts as not installed, because link_status looks at the link itself;
  // SKILL.md may be a link to a regular file.
  if (!is_real_directory(folder) || !is_regular_followed(folder / "SKILL.md")) return state;
  state.has_skill = true;
  // A marker that cannot be read or parsed is treated as absent, not as an error.
  if (auto bytes = read_whole(folder / kSkillMarkerName)) {
    if (auto marker = parse_skill_marker(*bytes)) state.marker = std::move(*marker);
  }
  return state;
}

enum class Decision { keep, install };

Decision decide(bool force, const std::string& tag, const std::optional<std::string>& installed,
                const InstalledState& state, const std::string& digest) {
  // No known installed release covers both a missing skill and an unmarked folder with no earlier
  // sync on record.
  if (force || !installed) return Decision::install;
  // For the tag "v1.2.0", an installed "1.1.9" gives newer and is replaced, while "1.3.0" gives
  // older and is kept, so only a forced run can go back to a lower version. The tag was already
  // checked to parse, so not_comparable comes from the installed text.
  switch (compare_release_versions(tag, *installed)) {
    case VersionOrder::newer:
    case VersionOrder::not_comparable:
      return Decision::install;
    case VersionOrder::older:
      return Decision::keep;
    case VersionOrder::same:
      break;
  }
  // Equal versions are reinstalled only when the marker names a different digest, as when an
  // archive was rebuilt under the same tag. A marker without a digest gives nothing to compare and
  // the folder is kept. The marker's digest is lowered because it comes from disk.
  if (state.marker && state.marker->digest && ascii_lower(*state.marker->digest) != digest) {
    return Decision::install;
  }
  return Decision::keep;
}

Result<void> install_archive(const shell::App& app, const fs::path& skills, std::string skill,
                             const Asset& asset, const fs::path& release_folder,
                             const std::string& digest) {
  auto bytes = read_whole(release_folder / asset.name);
  archives_read++;
  if (!bytes) return fail_with(bytes.error());
  // The cheap size comparison runs before the hash. Both must match the manifest before any byte
  // reaches the unpacker.
  if (bytes->size() != asset.size) return fail(fmt::format("Unexpected size for {}", skill));
  if (std::string(kDigestPrefix) + platform::sha256_hex(*bytes) != digest) {
    return fail(fmt::format("Checksum mismatch for {}", skill));
  }
  // Only the unpacking runs on the blocking pool; the job owns its copies.
  auto job = app.blocking_pool().spawn(
      [skills, skill, archive = std::vector<uint8_t>(bytes->begin(), bytes->end())]() {
        return install_skill_archive(skills, skill, archive);
      });
  // Blocks until the job ends, so the sync lock stays held during the unpacking. There are two
  // layers of result: the outer one tells whether the job ran, the inner one whether the
  // installation worked.
  auto done = job.wait();
  if (!done) return fail_with(done.error());
  return *done;
}

Result<void> reconcile_skill(const shell::App& app, bool force, std::string_view skill,
                             const BundledRelease& bundled, const fs::path& skills,
                             const std::optional<std::string>& synced) {
  const Release& release = bundled.release;
  // The tag "v1.4.0" makes the asset name "jex-1.4.0.zip" for the skill "jex". Only one "v" is
  // removed, and the first asset with exactly this name is used.
  const std::string version_text =
      release.tag_name.starts_with('v') ? release.tag_name.substr(1) : release.tag_name;
  const std::string asset_name = fmt::format("{}-{}.zip", skill, version_text);
  const Asset* asset = nullptr;
  for (const auto& a : release.assets) {
    if (a.name == asset_name) {
      asset = &a;
      break;
    }
  }
  if (asset == nullptr) return fail(fmt::format("Missing release asset {}", asset_name));
  if (asset->size < 1 || asset->size > kMaxAssetSize) {
    return fail(fmt::format("Invalid size for skills release asset {}", asset_name));
  }
  auto digest = normalised_digest(*asset, skill);
  if (!digest) return fail_with(digest.error());

  const fs::path folder = skills / std::string(skill);
  InstalledState state = installed_state(folder);
  // The folder's own marker decides. An unmarked folder is taken to be at the release of the last
  // sync, and a missing one leaves this empty, which leads to an install.
  std::optional<std::string> installed;
  if (state.marker) {
    installed = state.marker->release;
  } else if (state.has_skill) {
    installed = synced;
  }
  // Keep is returned only when installed has a value, so reading *installed below is valid.
  if (decide(force, release.tag_name, installed, state, *digest) == Decision::keep) {
    // An unmarked current folder is adopted as it is.
    if (!state.marker) return write_skill_marker(folder, *installed, std::nullopt);
    return {};
  }
  if (auto done = install_archive(app, skills, std::string(skill), *asset, bundled.folder, *digest);
      !done) {
    return done;
  }
  // Has to follow the installation, because the swap replaces the whole folder and a marker
  // written earlier would go away with the old one.
  return write_skill_marker(folder, release.tag_name, *digest);
}

// Unlocks on every return path of the reconciliation, including the early error returns.
struct LockGuard {
  explicit LockGuard(TicketMutex& m) : mutex(m) { mutex.lock(); }
  ~LockGuard() { mutex.unlock(); }
  TicketMutex& mutex;
};

}  // namespace

// Callers are served in the order they arrive: a caller that draws ticket 5 waits until serving_
// reaches 5. A thread that holds the lock must not lock it again, since its new ticket would wait
// for its own unlock.
void TicketMutex::lock() {
  std::unique_lock lock(mutex_);
  const uint64_t ticket = next_++;
  cv_.wait(lock, [&] { return serving_ == ticket; });
}

void TicketMutex::unlock() {
  {
    std::lock_guard lock(mutex_);
    serving_++;
  }
  // Only the holder of the next ticket can go on. Waking a single waiter might pick another one,
  // which would go back to sleep while the right one never wakes.
  cv_.notify_all();
}

// Rises as soon as a caller queues up, before it gets the lock, so it also shows callers that are
// still waiting.
uint64_t TicketMutex::tickets() const {
  std::lock_guard lock(mutex_);
  return next_;
}

TicketMutex& skills_sync_lock() {
  // Created on the first call and shared by the whole process; the language makes that first call
  // thread-safe.
  static TicketMutex lock;
  return lock;
}

uint64_t skill_archives_read() {
  return archives_read.load();
}

Result<Release> parse_release_manifest(std::string_view text) {
  auto release = platform::json::read<Release>(text);
  if (!release) return fail_with(release.error());
  return std::move(*release);
}

Result<std::optional<BundledRelease>> read_bundled_release(const shell::App& app) {
  auto resources = app.path().resource_dir();
  if (!resources) return fail_with(resources.error());
  const fs::path folder = *resources / "skills";
  const fs::path manifest = folder / "release.json";
  // A build without a bundled manifest is a normal case: the empty optional means there is nothing
  // to do. A manifest that exists but cannot be read or parsed is an error.
  if (!is_regular_followed(manifest)) return std::optional<BundledRelease>();
  auto bytes = read_whole(manifest);
  if (!bytes) return fail_with(bytes.error());
  auto release = parse_release_manifest(*bytes);
  if (!release) return fail_with(release.error());
  return std::optional<BundledRelease>(BundledRelease{std::move(*release), folder});
}

// Every problem with the file gives nullopt, so a damaged state file never stops a run. It only
// takes away the fallback version for unmarked folders.
std::optional<std::string> read_synced_release(const fs::path& state_file) {
  auto bytes = read_whole(state_file);
  if (!bytes) return std::nullopt;
  auto parsed = platform::json::parse_outside(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& json = *parsed;
  auto it = json.find("release");
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<void> write_sync_state(const fs::path& state_file, std::string_view version,
                              std::string_view tag) {
  std::error_code ec;
  fs::create_directories(state_file.parent_path(), ec);
  if (ec) return fail(DesktopError::os(ec.value()));
  const std::string text = "{\"appVersion\":" + shell::json_string(version) +
                           ",\"release\":" + shell::json_string(tag) + "}";
  std::ofstream out(state_file, std::ios::binary | std::ios::trunc);
  if (!out) return fail(DesktopError::os(errno == 0 ? EIO : errno));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closed before the check, because buffered bytes may be written only now and a full disk would
  // show up here.
  out.close();
  if (!out) return fail(DesktopError::os(errno == 0 ? EIO : errno));
  return {};
}

Result<void> reconcile_release_skills(const shell::App& app, bool force) {
  LockGuard lock(skills_sync_lock());
  const std::string version = app.context().version;
  auto data = app.path().app_data_dir();
  if (!data) return fail_with(data.error());
  const fs::path state_file = *data / "skills-sync.json";
  auto home = platform::home_dir();
  if (!home) return fail(DesktopError::failed(std::string(shell::kUnknownPath)));
  const fs::path skills = *home / ".agents" / "skills";
  auto bundled = read_bundled_release(app);
  if (!bundled) return fail_with(bundled.error());
  // Returns before the state is touched, so an earlier sync record stays.
  if (!*bundled) return {};
  // Read once before the loop, so each skill is compared with the release of the previous run and
  // not with this one.
  const auto synced = read_synced_release(state_file);
  const std::string& tag = (*bundled)->release.tag_name;
  const std::string version_text = tag.starts_with('v') ? tag.substr(1) : tag;
  // Checked before the loop, because the tag goes into file names and markers. "v1.2.0" passes; a
  // tag with "/" in it does not.
  if (!parse_release_version(tag) || !is_allowed_tag(version_text)) {
    return fail("Invalid bundled skills release tag");
  }
  for (std::string_view skill : kManagedSkills) {
    if (auto done = reconcile_skill(app, force, skill, **bundled, skills, synced); !done)
      return done;
  }
  if (auto done = write_sync_state(state_file, version, tag); !done) return done;
  shell::log_info(kReleaseSkillsTarget, "Reconciled Harvolin skills against bundled release {}",
                  tag);
  return {};
}

}  // namespace plotvane::app

namespace plotvane::app::commands {

// Forced, so all managed skills are reinstalled even when they are current or newer than the
// bundle. The size and digest checks still apply.
Result<void> sync_release_skills(const shell::App& app) {
  return reconcile_release_skills(app, true);
}

}  // namespace plotvane::app::commands
