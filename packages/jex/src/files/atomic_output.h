// The library's output files (exported documents, streamed payloads, written-back working
// copies) go through the platform's atomic writer, the way `cp` treats its target: links
// followed, FIFOs and devices written in place, otherwise a temporary sibling (named with
// the owner's pid; dead owners' siblings are swept) flushed and renamed over the target,
// keeping an existing target's permission bits. This file only words its failures the
// library's way.
#pragma once

#include <expected>
#include <filesystem>

#include "jex/byte_stream.h"
#include "jex/error.h"
#include "plotvane/platform/atomic_file.h"

namespace jex::files {

using AtomicOutput = plotvane::platform::AtomicFileWriter;

// Opens the output for `target` (AtomicFileWriter::create_output). Failure: the System stream
// error of the step that failed (os_error() its errno, EISDIR for a folder; strerror as the
// text).
Result<AtomicOutput> open_output(const std::filesystem::path& target);

// fsync and rename over the target, then fsync of the folder (its failure ignored: the
// rename has happened); in place, fsync where the file supports it, and close. Io errors
// worded by `style`; on failure a replaced target is untouched and the temporary file goes
// with the writer.
Result<void> commit_output(AtomicOutput& out, stream::ErrorText style);

}  // namespace jex::files
