// Working-file names of sessions and their removal. Names are
// "{prefix}-{pid}-{nanoseconds since 1970}-{counter}.sqlite" in the temporary folder; the
// process-wide counter starts at 0 and advances once per attempt.
#include "storage/sessions/session_files.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <system_error>

#include "files/atomic_output.h"
#include "jex/byte_stream.h"
#include "plotvane/platform/files.h"
#include "storage/messages.h"

namespace jex {

namespace {

constexpr int kNameAttempts = 100;

std::atomic<std::uint64_t> session_file_counter{0};

// Nanoseconds since the Unix epoch as decimal text (0 before 1970).
std::string wall_clock_nanos() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A minus sign would add a third dash to the name's fields, and working_file_pid would then
  // reject it.
  return fmt::format("{}", ns < 0 ? std::int64_t{0} : static_cast<std::int64_t>(ns));
}

}  // namespace

// Matches the whole name strictly, because allocate_session_temp_path passes this function to the
// removal of dead processes' files. For example, "jex-export-4242-1700000000-3.sqlite-wal" gives
// 4242, while "jex-export-4242-3.sqlite" has one dash too few and gives nullopt.
std::optional<long> working_file_pid(std::string_view name) {
  for (std::string_view prefix : {kImportPrefix, kExportPrefix, kWorkingCopyPrefix}) {
    // The size test comes before the index, so a name that is just the prefix is not read past its
    // end.
    if (!name.starts_with(prefix) || name.size() <= prefix.size() || name[prefix.size()] != '-')
      continue;
    std::string_view rest = name.substr(prefix.size() + 1);
    const std::size_t dot = rest.find(".sqlite");
    if (dot == std::string_view::npos) return std::nullopt;
    // Skips the 7 characters of ".sqlite"; what remains must be empty or one of SQLite's companion
    // suffixes.
    const std::string_view suffix = rest.substr(dot + 7);
    if (!suffix.empty() && suffix != "-wal" && suffix != "-shm" && suffix != "-journal")
      return std::nullopt;
    rest = rest.substr(0, dot);
    int dashes = 0;
    for (char c : rest) {
      if (c == '-') {
        ++dashes;
      } else if (c < '0' || c > '9') {
        return std::nullopt;
      }
    }
    if (dashes != 2) return std::nullopt;
    long pid = 0;
    const std::size_t end = rest.find('-');
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + end, pid);
    // An empty first field, or a number too large for long, ends here.
    if (ec != std::errc() || ptr != rest.data() + end) return std::nullopt;
    return pid;
  }
  return std::nullopt;
}

std::expected<SessionTempFile, JexError> allocate_session_temp_path(std::string_view prefix) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(JexError::io(ec.message()));
  // Working files of killed processes are never removed by their owner: whoever makes the
  // next one in the folder does.
  plotvane::platform::remove_dead_process_files(folder, working_file_pid);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // The atomic increment gives threads of this process different counters, so their names differ
    // even within the same nanosecond.
    const std::uint64_t counter = session_file_counter.fetch_add(1);
    const std::string name =
        fmt::format("{}-{}-{}-{}.sqlite", prefix,
                    static_cast<std::uint32_t>(plotvane::platform::current_process_id()),
                    wall_clock_nanos(), counter);
    std::filesystem::path path = folder / name;
    auto fd = plotvane::platform::create_new_read_write(path, 0600);
    if (fd) return SessionTempFile{std::move(path), fd->release()};
    // Only a name that is already taken is worth another attempt; other errors, such as a full
    // disk, are returned at once.
    if (const int err = fd.error().code(); err != EEXIST)
      return std::unexpected(
          JexError::io(stream::os_error_text(err), err).with_path(path.string()));
  }
  return std::unexpected(messages::session_temp_path_exhausted());
}

void remove_session_files(const std::filesystem::path& path) {
  // A moved-from session has an empty path; without this return, the loop below would try to
  // remove files named just "-wal", "-shm" and "-journal" in the current folder.
  if (path.empty()) return;
  const std::string base = path.string();
  (void)plotvane::platform::remove_file(base);
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    (void)plotvane::platform::remove_file(base + suffix);
}

}  // namespace jex
