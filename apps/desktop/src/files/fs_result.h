// What a file command returns before the front end sees it: its value, or its failure as a
// typed error (the kind, the system's error number where there is one, the exact message)
// with the path the command was working on. The binding encodes it once into the command's
// FsResult answer (fs_answer.h); nothing reads a result back from that text.
#pragma once

#include <expected>
#include <filesystem>
#include <type_traits>
#include <utility>

#include "errors/desktop_error.h"

namespace plotvane::app {

struct FsFailure {
  DesktopError error;
  std::filesystem::path path;  // as the command named it; empty where none was given
};

template <class T>
using FsResult = std::expected<T, FsFailure>;

inline std::unexpected<FsFailure> fs_fail(DesktopError error, std::filesystem::path path = {}) {
  return std::unexpected(FsFailure{std::move(error), std::move(path)});
}

// A step's Result as the command's, its failure naming `path`.
template <class T>
FsResult<T> at_path(Result<T> step, const std::filesystem::path& path) {
  if (!step) return fs_fail(std::move(step.error()), path);
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*step);
  }
}

}  // namespace plotvane::app
