// What a piece of the tool prints to standard output, for tests that call the printers in
// process: fd 1 points at a file while it runs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "output/stdout_writer.h"
#include "plotvane/platform/random.h"
#include "support/file_text.h"

namespace plotvane::cli::testing {

inline std::string captured_stdout(const std::function<void()>& print) {
  namespace fs = std::filesystem;
  stdout_writer().flush();
  const fs::path file = fs::temp_directory_path() / ("out-" + platform::random_alphanumeric(8));
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(fd, STDOUT_FILENO);
  print();
  stdout_writer().flush();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fd);
  std::string out = read_all(file);
  fs::remove(file);
  return out;
}

}  // namespace plotvane::cli::testing
