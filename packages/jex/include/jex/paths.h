// Host-path rules for external-file locators. Pure text functions: they never touch the
// file system and treat "/" as the only separator. A normalised host path uses "/" only,
// has no "//" except a leading one, and starts with "//" (a network share), "/", a drive
// "X:" (ASCII letter, either case) or nothing (relative).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "jex/error.h"

namespace jex {

// A native path or "file:" URI in normalised host form: trimmed of Unicode white space,
// URI prefix and "localhost" removed, percent escapes decoded once (kept undecoded when the
// result is not valid UTF-8 or holds a NUL byte), "\" turned into "/", runs of "/"
// collapsed with a leading "//" kept. Never fails.
std::string normalize_host_path(std::string_view path);

// Removes "." and empty segments and resolves ".." lexically, keeping the start ("//" with
// server and share, "/", "X:/"). No trimming, and "\" is an ordinary character. The input
// "." stays "."; any other input that leaves nothing gives the empty text. Never fails.
std::string normalize_path_segments(std::string_view path);

// The folder holding the document at `path`, in normalised host form ("." for a bare file
// name, "C:/" for a file at a drive root, the empty text for an empty path). Never fails.
std::string get_owning_jex_directory(std::string_view path);

// The normalised host path a locator points to, or an InvalidData error whose detail is one
// of "Locator path is missing or empty", "Absolute locators require a rooted native path",
// "Owning .jex file location is required to resolve relative locators",
// "Relative locators cannot contain an absolute path or URI", "Unsupported locator kind: {}".
// `kind` is compared exactly ("absolute" or "relative"). A relative path may climb above
// the owning folder: opening what it names is the caller's decision.
Result<std::string> resolve_locator_path(std::string_view kind, std::string_view path,
                                         std::optional<std::string_view> owning_jex_path);

}  // namespace jex
