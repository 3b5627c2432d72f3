// The worker package's byte-code, compiled once per interpreter and written with the package,
// so that a job compiles none of the package's modules from source and writes nothing.
//
// The modules are compiled by the interpreter itself (py_compile, unchecked-hash .pyc files:
// the interpreter takes them without looking at the sources, which are the same bytes) into
// the user's cache folder, <cache>/plotvane/worker-bytecode/<package>-<interpreter>/, where
// <package> names the embedded package's bytes and <interpreter> the interpreter's path.
// An entry holds one "<module>.pyc" per module, its "tag" (the interpreter's cache tag, such
// as "cpython-311") and "sha256" (the digest of each file with the file's stamp: its size,
// times and inode when the digest was taken; a file whose stamp differs at a read is
// digested again, and an entry that does not match is a miss, compiled again, never a wrong
// module; a file that shows its stamp was not written since). Entries are made in
// an owner-marked temporary folder beside them and renamed into place whole; making one
// removes the entries of other package versions, which no tool of this version reads.
// An interpreter of another version than the entry's refuses the files (their magic
// number) and compiles from source as without them: slower, never wrong.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "python/runtime_resolution.h"

namespace plotvane::cli {

struct CompiledModule {
  std::string name;  // "job_runner.pyc"
  std::string bytes;
};

struct WorkerBytecode {
  std::string cache_tag;  // "cpython-311": the package's __pycache__ names end with it
  std::vector<CompiledModule> modules;
};

// The byte-code of the package for `runtime`'s interpreter: read from the cache, compiled
// into it on a miss. nullopt where there is no cache folder or the interpreter could not
// compile (the worker then runs from the sources, as it always can).
std::optional<WorkerBytecode> worker_bytecode(const ReadyRuntime& runtime);

// Writes `bytecode` into `package`/__pycache__ under the names the interpreter looks for.
// Errors: I/O.
CliResult<void> write_worker_bytecode(const std::filesystem::path& package,
                                      const WorkerBytecode& bytecode);

}  // namespace plotvane::cli
