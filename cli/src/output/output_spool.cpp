/*
 * Gathers text in memory and moves it to an unnamed temporary file whenever the limit is reached.
 * The file therefore holds the older text and memory the newer. Copying out depends on that split:
 * it writes the file first, then memory.
 */
#include "output/output_spool.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "output/stdout_writer.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/temp_files.h"

namespace plotvane::cli {

namespace {

std::string temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

}  // namespace

OutputSpool::~OutputSpool() = default;

CliResult<void> OutputSpool::spill() {
  if (!fd_) {
    auto fd = platform::create_unnamed_file(temp_folder(), "plotvane_spool_XXXXXX");
    if (!fd) return fail(CliError::io(fd.error().code()));
    fd_ = std::move(*fd);
  }
  if (auto w = platform::write_all(fd_.get(), memory_); !w)
    return fail(CliError::io(w.error().code()));
  // Reached only after the whole write succeeded; on failure the count stays as it was and the
  // text remains in memory.
  in_file_ += memory_.size();
  memory_.clear();
  return {};
}

CliResult<void> OutputSpool::append(std::string_view text) {
  tail() += text;
  return settle();
}

CliResult<void> OutputSpool::copy_to_stdout() {
  if (fd_) {
    if (const int error = stdout_writer().write_file(fd_.get(), in_file_); error != 0)
      return fail(CliError::io(error));
    fd_.reset();
    in_file_ = 0;
  }
  stdout_writer().write(memory_);
  memory_.clear();
  return {};
}

}  // namespace plotvane::cli
