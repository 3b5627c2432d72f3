// Unix-socket helpers shared by the single-instance service and the control channel:
// listening sockets, peer checks (same uid only) and whole reads and writes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plotvane/platform/unique_fd.h"
#include "plotvane/shell/shell_error.h"

namespace plotvane::shell {

// Binds and listens at `path` (replacing a stale socket file there) with mode 0600.
Result<platform::UniqueFd> listen_unix(const std::filesystem::path& path);
Result<platform::UniqueFd> connect_unix(const std::filesystem::path& path);

// The uid of the process at the other end of a connected socket.
std::optional<uid_t> peer_uid(int fd);
bool peer_is_us(int fd);

bool write_all(int fd, std::string_view bytes);
bool write_all(int fd, const void* data, size_t size);
// Sends the first `size` bytes of the file `file_fd` (from offset 0, whatever its position)
// without copying them through this process; the count sent, short when the file ended
// early or the socket failed.
uint64_t send_file_bytes(int fd, int file_fd, uint64_t size);
// Reads exactly `size` bytes; false on end of stream or error.
bool read_exact(int fd, void* data, size_t size);
// The same, failing also when no byte arrives for `stall` (errno ETIMEDOUT then).
bool read_exact(int fd, void* data, size_t size, std::chrono::milliseconds stall);
// Waits until `fd` has bytes to read (or its end, or an error) for at most `stall`; false
// when none came in time.
bool wait_readable(int fd, std::chrono::milliseconds stall);

// Reads one "\n"-terminated line of at most `max` bytes (the "\n" excluded) through
// `buffer`, which keeps what was read past the line.
enum class LineStatus { ok, closed, too_long };
LineStatus read_line(int fd, std::string& buffer, std::string& line, size_t max);

// A folder only this user can enter: created 0700 when missing; refused when it is a
// link, not a folder, not ours or open to others.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

}  // namespace plotvane::shell
