// What the two collectors (environments, bootstrapped profiles) share: listing and
// ordering candidates, and removing one under an exclusive lease try-lock.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace plotvane::runtime::detail {

struct Candidate {
  std::filesystem::path path;
  std::optional<std::filesystem::file_time_type> time;
};

// The sub-folders of `folder` (links followed) other than `current`, in listing order;
// `listed` is false when the folder cannot be listed.
std::vector<Candidate> list_candidates(const std::filesystem::path& folder,
                                       const std::filesystem::path& current, bool& listed);
std::optional<std::filesystem::file_time_type> modification_time(const std::filesystem::path& path);
// Stable: newest first, candidates without a time last.
void sort_newest_first(std::vector<Candidate>& candidates);
// Takes the candidate's ".lease" exclusively without waiting; when that works, removes
// the content (the lease file aside) under the lock, then the folder after closing it.
// False when the candidate was kept.
bool remove_if_unleased(const std::filesystem::path& candidate);

}  // namespace plotvane::runtime::detail
