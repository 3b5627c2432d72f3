#include "local/drawing_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "jex/byte_stream.h"
#include "jex/document.h"
#include "jex/gzip_codec.h"
#include "local/local_messages.h"
#include "plotvane/platform/atomic_file.h"
#include "plotvane/platform/error.h"
#include "plotvane/platform/unique_fd.h"

namespace plotvane::cli {

namespace fs = std::filesystem;
namespace msg = local_messages;
using platform::UniqueFd;

namespace {

constexpr std::string_view kPlainHeader = "SQLite format 3";
constexpr std::size_t kCopyBufferSize = jex::gzip::kInputBufferSize;
constexpr auto kLockPatience = std::chrono::seconds(1);
constexpr std::string_view kCopyPattern = "plotvane_local_XXXXXX.sqlite";

std::string os_text(int err) {
  return platform::os_error_text(err);
}

// `text` " at path " and the path as a quoted string, the form of errors while creating
// or writing one of the store's temporary files.
std::string at_path(std::string_view text, const fs::path& path) {
  std::string quoted;
  for (char c : path.string()) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return fmt::format("{} at path \"{}\"", text, quoted);
}

CliError io_at_path(std::string_view text, const fs::path& path) {
  return CliError::io(IoError{at_path(text, path), std::nullopt});
}

// The codec reports system failures by their strerror text; this finds the number back.
std::optional<int> errno_of_text(std::string_view text) {
  for (int e = 1; e < 256; ++e) {
    if (text == std::strerror(e)) return e;
  }
  return std::nullopt;
}

fs::path absolute_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a;
}

fs::path temp_folder() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  return absolute_or_same(dir);
}

bool starts_plain(const UniqueFd& fd) {
  std::array<char, 16> head{};
  ssize_t n;
  do {
    n = ::read(fd.get(), head.data(), head.size());
  } while (n < 0 && errno == EINTR);
  return n >= static_cast<ssize_t>(kPlainHeader.size()) &&
         std::string_view(head.data(), kPlainHeader.size()) == kPlainHeader;
}

// Opened without blocking (a FIFO would otherwise wait for a writer forever) and checked
// to be a regular file before anything is read from it; a folder is left to the decoder's
// wording ("Is a directory").
CliResult<UniqueFd> open_for_reading(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(msg::failed_to_open(path, os_text(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(msg::failed_to_open(path, os_text(errno)));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fail(msg::not_a_regular_file(path));
  return fd;
}

CliResult<LocalDrawingStore> open_plain(const std::string& path);
CliResult<LocalDrawingStore> open_compressed(const std::string& path, UniqueFd input);

}  // namespace

std::optional<fs::path> LocalDrawingStore::expanded_copy() const {
  if (!copy_) return std::nullopt;
  return copy_->path();
}

namespace {

// Expands the first gzip member of the drawing, read from `input` at its start, into a new
// copy in the temporary folder.
CliResult<platform::TempFile> expand_into_copy(const std::string& path, UniqueFd input) {
  struct stat st {};
  if (::fstat(input.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return fail(msg::failed_to_decompress(path, os_text(EISDIR)));
  }
  const fs::path folder = temp_folder();
  auto copy = platform::TempFile::create_marked(folder, kCopyPattern);
  if (!copy) {
    return fail(msg::failed_to_create_temporary_file(
        at_path(copy.error().message(), folder / kCopyPattern)));
  }
  jex::stream::Source source({}, input.get());
  jex::stream::Writer writer(copy->fd(), kCopyBufferSize);
  // Bytes past the size the database declares are checked but not written, so a small
  // file cannot fill the disk with its expansion.
  auto decoded = jex::gzip::decode_gzip_member(source, writer, kCopyBufferSize,
                                               jex::gzip::DecodeBound::SqliteHeader);
  if (decoded) {
    if (auto flushed = writer.flush(); !flushed) decoded = std::unexpected(flushed.error());
  }
  if (!decoded) {
    // The input is a regular file read front to back; a system failure here is the
    // copy's write (a full disk), everything else the decoder's verdict on the input.
    if (auto e = errno_of_text(decoded.error())) {
      return fail(msg::failed_to_write_decompressed(at_path(os_text(*e), copy->path())));
    }
    return fail(msg::failed_to_decompress(path, decoded.error()));
  }
  copy->close();
  return std::move(*copy);
}

// SQLite opens paths up to its file system's limit (mxPathname, side files included): a
// longer one is named as such, not as SQLite's "unable to open database file".
std::optional<std::size_t> path_limit_exceeded(const std::string& path) {
  const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return std::nullopt;
  const auto limit = static_cast<std::size_t>(vfs->mxPathname) - 2;
  return absolute_or_same(path).native().size() > limit ? std::optional(limit) : std::nullopt;
}

CliResult<LocalDrawingStore> open_plain(const std::string& path) {
  auto connection = open_sqlite_connection(path);
  if (!connection) {
    if (auto limit = path_limit_exceeded(path)) {
      return fail(msg::failed_to_open_database(
          msg::path_too_long_text(absolute_or_same(path).native().size(), *limit)));
    }
    return fail(msg::failed_to_open_database(connection.error()));
  }
  return LocalDrawingStore(path, std::nullopt, std::move(*connection));
}

CliResult<LocalDrawingStore> open_compressed(const std::string& path, UniqueFd input) {
  auto copy = expand_into_copy(path, std::move(input));
  if (!copy) return fail(std::move(copy).error());
  auto connection = open_sqlite_connection(copy->path().string());
  if (!connection) return fail(msg::failed_to_open_decompressed(connection.error()));
  return LocalDrawingStore(path, std::move(*copy), std::move(*connection));
}

}  // namespace

CliResult<LocalDrawingStore> open_local_drawing(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return fail(msg::local_file_not_found(path));
    return fail(CliError::io(err));
  }
  auto input = open_for_reading(path);
  if (!input) return fail(std::move(input).error());
  if (starts_plain(*input)) return open_plain(path);
  if (::lseek(input->get(), 0, SEEK_SET) != 0)
    return fail(msg::failed_to_open(path, os_text(errno)));
  return open_compressed(path, std::move(*input));
}

LockNotice lock_notice_for(OutputMode mode) {
  return mode == OutputMode::Human ? LockNotice::on_stderr : LockNotice::silent;
}

CliResult<LocalDrawingStore> open_local_drawing_locked(const std::string& path, LockNotice notice) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return fail(CliError::io(ec.value()));
  auto say_waiting = [&] {
    if (notice == LockNotice::on_stderr) {
      std::fputs(msg::waiting_for_drawing_lock(canonical.string()).c_str(), stderr);
      std::fflush(stderr);
    }
  };
  auto lock = platform::acquire_drawing_lock(canonical, kLockPatience, say_waiting);
  if (!lock) {
    const auto& e = lock.error();
    return fail(CliError::io(IoError{e.message(), std::nullopt}));
  }
  auto store = open_local_drawing(canonical.string());
  if (!store) return fail(std::move(store).error());
  store->lock_ = std::move(*lock);
  return store;
}

namespace {

// The CLI's wording of each failing step of the library's write-back.
CliError write_back_error(const jex::WriteBackFailure& f) {
  using enum jex::WriteBackStep;
  switch (f.step) {
    case ReadWorking:
      return msg::failed_to_read_modified(os_text(f.os_error));
    case CreateOutput:
      return io_at_path(os_text(f.os_error), f.temp_path);
    case Compress:
      return f.os_error != 0 ? io_at_path(os_text(f.os_error), f.temp_path)
                             : msg::failed_to_compress(f.text);
    case Replace:
      return msg::failed_to_overwrite(os_text(f.os_error));
    case SetMode:
    case Flush:
      break;
  }
  return CliError::io(f.os_error);
}

}  // namespace

// The library compresses the copy into a ".tmp" sibling of the drawing (named with this
// process's id, which also sweeps what killed writers left there), keeps the drawing's mode
// and renames it over the drawing.
CliResult<void> write_back_local_drawing(LocalDrawingStore& store) {
  sqlite3_exec(store.db(), "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
  if (store.in_place_ || !store.copy_) return {};
  auto written = jex::write_back_working_file(store.copy_->path(), absolute_or_same(store.path_));
  if (!written) return fail(write_back_error(written.error()));
  return {};
}

namespace store_testing {
void fail_write_back_step(WriteBackStep step) {
  using enum jex::WriteBackStep;
  static constexpr jex::WriteBackStep kSteps[] = {ReadWorking, CreateOutput, SetMode,
                                                  Compress,    Flush,        Replace};
  const auto index = static_cast<std::size_t>(step);
  jex::write_back_testing::fail_write_back_step(
      index < std::size(kSteps) ? std::optional(kSteps[index]) : std::nullopt);
}
}  // namespace store_testing

}  // namespace plotvane::cli
