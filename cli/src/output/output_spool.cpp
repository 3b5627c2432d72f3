#include "output/output_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "output/stdout_writer.h"

namespace plotvane::cli {

namespace {

std::string temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// An unnamed file in `folder`: O_TMPFILE where the file system has it, else a named one
// removed at once.
int unnamed_file(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string pattern = folder + "/plotvane_spool_XXXXXX";
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

}  // namespace

OutputSpool::~OutputSpool() {
  if (fd_ >= 0) ::close(fd_);
}

CliResult<void> OutputSpool::spill() {
  if (fd_ < 0) {
    fd_ = unnamed_file(temp_folder());
    if (fd_ < 0) return fail(CliError::io(errno));
  }
  std::string_view rest = memory_;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CliError::io(errno));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
    in_file_ += static_cast<std::size_t>(n);
  }
  memory_.clear();
  return {};
}

CliResult<void> OutputSpool::append(std::string_view text) {
  tail() += text;
  return settle();
}

CliResult<void> OutputSpool::copy_to_stdout() {
  if (fd_ >= 0) {
    if (const int error = stdout_writer().write_file(fd_, in_file_); error != 0)
      return fail(CliError::io(error));
    ::close(fd_);
    fd_ = -1;
    in_file_ = 0;
  }
  stdout_writer().write(memory_);
  memory_.clear();
  return {};
}

}  // namespace plotvane::cli
