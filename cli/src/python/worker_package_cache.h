// The worker package, written out once per interpreter with its byte-code into the user's
// cache folder and run from there, so that a job writes, compiles and removes none of it.
//
// An entry is <cache>/plotvane/worker-bytecode/<package>-<interpreter>/, where <package>
// names the embedded package's bytes and <interpreter> the interpreter's path. It holds the
// package's files as the tool carries them, "__pycache__/<module>.<tag>.pyc" per module
// (compiled by the interpreter itself: unchecked-hash files, which the interpreter takes
// without looking at the sources, the same bytes), "tag" (the interpreter's cache tag, such
// as "cpython-311") and "sha256": per file its digest, its name and its stamp (size, times,
// device and inode when the digest was taken).
//
// An entry runs only when it is checked whole before the run: the folders and every file are
// this user's and writable by no one else, the folders hold exactly the listed names, and
// each file either shows its stamp (it was not written since: the status-change time follows
// every write and no owner can set it) or has its digest. Anything else is a miss: the entry
// is made again in an owner-marked temporary folder beside it and swapped in whole, never
// run as found. Each use marks the entry's access time; entries of other package versions
// unused for an hour are removed when an entry is made. An interpreter of another version
// than the entry's refuses its files (their names and magic number) and compiles from
// source as without them: slower, never wrong.
#pragma once

#include <filesystem>
#include <optional>

#include "python/runtime_resolution.h"

namespace plotvane::cli {

// The checked folder of the package for `runtime`'s interpreter, made on a miss. nullopt
// where there is no usable cache folder or the interpreter could not compile (the worker
// then runs from a copy of the sources in its run's folder, as it always can).
std::optional<std::filesystem::path> cached_worker_package(const ReadyRuntime& runtime);

}  // namespace plotvane::cli
