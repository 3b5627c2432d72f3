// Removing what nothing uses any more: environments of older profiles (always sparing
// the newest other completed one and any that someone holds a lease on), then the
// interpreter installations that no remaining environment refers to. Removal never
// follows a link: a link planted in the data folder is removed as a link, never the
// content it points to.
#pragma once

#include <filesystem>

namespace plotvane::runtime {

// Runs at the end of a successful build, under the setup lock. Reports nothing; every
// failure inside only ends the step or skips the entry it concerns.
void collect_stale_environments(const std::filesystem::path& data_dir,
                                const std::filesystem::path& current_environment);

namespace detail {
// Removes `path` for the collectors: a link as a link, a folder with everything in it,
// links inside removed as links. Errors are ignored.
void remove_without_following(const std::filesystem::path& path);
// Empties a leased candidate: every entry but ".lease", removed as above. Nothing is done
// for a candidate that is itself a link.
void remove_contents_except_lease(const std::filesystem::path& candidate);
}  // namespace detail

}  // namespace plotvane::runtime
