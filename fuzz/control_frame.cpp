// The control channel's framing: the fuzz bytes are what a peer wrote on its connection
// before closing it, read request by request (a JSON line, then "bodyLength" bytes) until
// the stream ends or a fault stops the connection. The first byte picks a small line and
// body limit, so both limits are reached. Each input gets its own pipe.
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "fuzz_input.h"
#include "plotvane/shell/control_channel.h"

namespace {

using plotvane::shell::ControlFault;

// Reads every request of one connection; the number read.
size_t read_connection(int fd, uint64_t body_limit, size_t line_limit) {
  std::string buffer;
  size_t requests = 0;
  for (;;) {
    auto read = plotvane::shell::read_control_message(fd, buffer, body_limit, line_limit);
    if (!read) break;
    ++requests;
  }
  return requests;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plotvane::fuzz::FuzzInput input(data, size);
  if (input.too_long()) return 0;
  uint8_t limits = input.take_byte();
  const uint64_t body_limit = uint64_t{1} << (limits % 16);
  const size_t line_limit = (limits & 0x80) ? 64 : plotvane::shell::kControlLineLimit;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
  // Inputs are far below a pipe's capacity, so writing all before reading cannot block.
  std::string_view bytes = input.rest();
  while (!bytes.empty()) {
    ssize_t n = ::write(fds[1], bytes.data(), bytes.size());
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fds[1]);
  read_connection(fds[0], body_limit, line_limit);
  ::close(fds[0]);
  return 0;
}
