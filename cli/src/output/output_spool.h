// Output held back until a command knows it can print all of it: kept in memory up to a
// fixed size, the rest in an unnamed file in the temporary folder ($TMPDIR, else /tmp), so
// the memory it takes stays the same whatever the output's size. The file has no name, so
// nothing is left behind on any way out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "errors/cli_error.h"
#include "plotvane/platform/unique_fd.h"

namespace plotvane::cli {

class OutputSpool {
 public:
  static constexpr std::size_t kMemoryBytes = std::size_t{1} << 20;

  OutputSpool() = default;
  OutputSpool(const OutputSpool&) = delete;
  OutputSpool& operator=(const OutputSpool&) = delete;
  ~OutputSpool();

  // Errors: Io, from creating or writing the file.
  CliResult<void> append(std::string_view text);
  // The text held in memory, for a caller that appends to it in place; settle() after.
  std::string& tail() {
    if (memory_.capacity() < kMemoryBytes) memory_.reserve(kMemoryBytes + (kMemoryBytes >> 3));
    return memory_;
  }
  // Moves the text held in memory to the file once it reaches kMemoryBytes. Errors: Io.
  CliResult<void> settle() { return memory_.size() >= kMemoryBytes ? spill() : CliResult<void>{}; }
  // Writes everything held to standard output, in order, through stdout_writer() (which
  // throws as it does), and empties the spool. Errors: Io, from reading the file back.
  CliResult<void> copy_to_stdout();

 private:
  CliResult<void> spill();

  std::string memory_;
  platform::UniqueFd fd_;
  std::size_t in_file_ = 0;
};

}  // namespace plotvane::cli
