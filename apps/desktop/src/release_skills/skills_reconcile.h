// Keeps the three managed agent skills ("jex", "plotvane", "plotvane-cli") installed and
// current under ~/.agents/skills from the release shipped in <resources>/skills: at
// start-up only what is missing or out of date, on the front end's request all of
// them. Every archive is checked against the release manifest's size and SHA-256
// before it is unpacked. The last release reconciled completely is recorded in
// "skills-sync.json" in the application-data folder. Runs are serialised, in arrival
// order, by one process-wide lock held across the whole run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "errors/desktop_error.h"
#include "plotvane/shell/app.h"

namespace plotvane::app {

inline constexpr std::string_view kReleaseSkillsTarget = "native_lib::release_skills";

struct Asset {
  std::string name;
  std::optional<std::string> digest;
  uint64_t size = 0;
};

struct Release {
  std::string tag_name;
  std::vector<Asset> assets;
};

struct BundledRelease {
  Release release;
  std::filesystem::path folder;
};

// A fair mutex: waiters get it in the order they asked.
class TicketMutex {
 public:
  void lock();
  void unlock();
  // Tickets drawn so far: the holder's and those of the waiting callers.
  uint64_t tickets() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t next_ = 0;
  uint64_t serving_ = 0;
};

TicketMutex& skills_sync_lock();

// The release manifest ("skills/release.json"): its tag and assets. Error: the JSON
// record reader's text.
Result<Release> parse_release_manifest(std::string_view text);
// Nothing when the resources hold no "skills/release.json".
Result<std::optional<BundledRelease>> read_bundled_release(const shell::App& app);
// "release" of the state file, or nothing for any file that cannot say.
std::optional<std::string> read_synced_release(const std::filesystem::path& state_file);
Result<void> write_sync_state(const std::filesystem::path& state_file, std::string_view version,
                              std::string_view tag);

// The whole run; `force` reinstalls every skill.
Result<void> reconcile_release_skills(const shell::App& app, bool force);

// Tests: how many archive files the runs of this process have read.
uint64_t skill_archives_read();

}  // namespace plotvane::app

// The commands as the front end calls them.
namespace plotvane::app::commands {

// A forced reconciliation.
Result<void> sync_release_skills(const shell::App& app);

}  // namespace plotvane::app::commands
