// The worker package carried inside the tool: 38 Python and data files, in the order in
// which they are written out and fingerprinted.
#pragma once

#include <array>
#include <string_view>

namespace plotvane::cli {

struct PackageFile {
  std::string_view name;
  std::string_view bytes;
};

inline constexpr std::size_t kWorkerPackageFileCount = 38;

// The files in package order.
const std::array<PackageFile, kWorkerPackageFileCount>& worker_package_files();

}  // namespace plotvane::cli
