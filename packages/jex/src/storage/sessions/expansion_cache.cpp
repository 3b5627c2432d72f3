// The cache of expanded gzip documents (see expansion_cache.h for its rules).
#include "storage/sessions/expansion_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "jex/byte_stream.h"
#include "jex/document_connection.h"
#include "jex/gzip_codec.h"
#include "plotvane/platform/sha256.h"
#include "plotvane/platform/temp_files.h"
#include "plotvane/platform/unique_fd.h"
#include "storage/sessions/whole_input.h"

namespace jex {

namespace {

namespace fs = std::filesystem;
using plotvane::platform::UniqueFd;

constexpr std::string_view kTempPattern = "expanding-XXXXXX.sqlite";
constexpr std::string_view kEntrySuffix = ".sqlite";
constexpr std::size_t kKeyDigits = 32;
constexpr std::size_t kEntryNameSize = kKeyDigits + 1 + 8 + kEntrySuffix.size();
constexpr std::size_t kHeadBytes = 64;
constexpr std::size_t kTrailerBytes = 8;
constexpr std::size_t kSqliteHeaderSize = 100;

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const Identity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

std::optional<Identity> identity_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool read_at(int fd, unsigned char* out, std::size_t n, off_t at) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out + got, n - got, at + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// The first kKeyDigits hex digits of the key of the input open at `fd`.
std::optional<std::string> key_of(int fd, const Identity& id) {
  if (id.size < static_cast<off_t>(kHeadBytes + kTrailerBytes)) return std::nullopt;
  std::array<unsigned char, kHeadBytes> head{};
  std::array<unsigned char, kTrailerBytes> tail{};
  if (!read_at(fd, head.data(), head.size(), 0) ||
      !read_at(fd, tail.data(), tail.size(), id.size - static_cast<off_t>(tail.size())))
    return std::nullopt;
  plotvane::platform::Sha256 hash;
  hash.update(fmt::format("jex expanded copy 1\n{} {} {} {}.{:09} {}.{:09}\n",
                          static_cast<unsigned long long>(id.dev),
                          static_cast<unsigned long long>(id.ino), static_cast<long long>(id.size),
                          static_cast<long long>(id.mtime.tv_sec), id.mtime.tv_nsec,
                          static_cast<long long>(id.ctime.tv_sec), id.ctime.tv_nsec));
  hash.update(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
  hash.update(std::string_view(reinterpret_cast<const char*>(tail.data()), tail.size()));
  return hash.hex().substr(0, kKeyDigits);
}

// CRC-32 of the whole file open at `fd` of `size` bytes, read through a small buffer (a
// mapping would count the whole file in the process's resident memory).
std::optional<std::uint32_t> crc_of_file(int fd, std::size_t size) {
  if (size == 0) return std::nullopt;
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::vector<unsigned char> piece(kPiece);
  std::uint32_t crc = 0;
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = std::min(kPiece, size - at);
    if (!read_at(fd, piece.data(), n, static_cast<off_t>(at))) return std::nullopt;
    crc = libdeflate_crc32(crc, piece.data(), n);
    at += n;
  }
  return crc;
}

bool is_hex(std::string_view digits) {
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "{32 hex digits}-{8 hex digits}.sqlite"
bool is_entry_name(std::string_view name) {
  return name.size() == kEntryNameSize && name.ends_with(kEntrySuffix) && name[kKeyDigits] == '-' &&
         is_hex(name.substr(0, kKeyDigits)) && is_hex(name.substr(kKeyDigits + 1, 8));
}

struct Entry {
  std::string name;
  std::uint64_t size = 0;
  timespec used{};
};

std::vector<Entry> list_entries(const fs::path& folder) {
  std::vector<Entry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (!is_entry_name(name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    entries.push_back(Entry{std::string(name), static_cast<std::uint64_t>(st.st_size), st.st_mtim});
  }
  ::closedir(dir);
  return entries;
}

// The verified entry of `key`, if any; a damaged one is removed.
std::optional<fs::path> find_entry(const fs::path& folder, const std::string& key) {
  for (const Entry& entry : list_entries(folder)) {
    if (!entry.name.starts_with(key)) continue;
    const fs::path path = folder / entry.name;
    const std::uint32_t named =
        static_cast<std::uint32_t>(std::stoul(entry.name.substr(kKeyDigits + 1, 8), nullptr, 16));
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto crc = crc_of_file(fd.get(), static_cast<std::size_t>(st.st_size));
    if (!crc || *crc != named) {
      ::unlink(path.c_str());
      continue;
    }
    // Used now: the last to be evicted.
    ::futimens(fd.get(), nullptr);
    return path;
  }
  return std::nullopt;
}

// Removes the entries used longest ago until `incoming` more bytes fit under the limit.
void make_room(const ExpansionCache& cache, std::uint64_t incoming) {
  std::vector<Entry> entries = list_entries(cache.folder);
  std::uint64_t total = incoming;
  for (const Entry& e : entries) total += e.size;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec
                                          : a.used.tv_nsec < b.used.tv_nsec;
  });
  for (const Entry& e : entries) {
    if (total <= cache.limit) break;
    if (::unlink((cache.folder / e.name).c_str()) == 0) total -= e.size;
  }
}

bool ensure_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  fs::create_directories(folder, ec);
  if (ec) return false;
  ::chmod(folder.c_str(), 0700);
  return true;
}

// Expands the input into a new entry of `key`; its path, or nullopt.
std::optional<fs::path> store_entry(const ExpansionCache& cache, int input_fd,
                                    const Identity& before, const std::string& key) {
  std::array<unsigned char, 4> isize{};
  if (!read_at(input_fd, isize.data(), isize.size(), before.size - 4)) return std::nullopt;
  const std::uint64_t stored = gzip_trailer_size(isize.data() + isize.size());
  if (stored > cache.limit) return std::nullopt;
  auto temp = plotvane::platform::TempFile::create_marked(cache.folder, kTempPattern);
  if (!temp) return std::nullopt;
  if (::lseek(input_fd, 0, SEEK_SET) != 0) return std::nullopt;
  {
    stream::Source source({}, input_fd);
    stream::Writer writer(temp->fd(), std::size_t{1} << 20);
    auto decoded = gzip::decode_gzip_member(source, writer, gzip::kInputBufferSize,
                                            gzip::DecodeBound::SqliteHeader);
    if (!decoded || !writer.flush()) return std::nullopt;
  }
  // The input was not changed under the decode: the entry belongs to the key.
  if (identity_of(input_fd) != before) return std::nullopt;
  struct stat st {};
  // The stored length is the size mod 2^32: the written size is checked against the limit too.
  if (::fstat(temp->fd(), &st) != 0 || static_cast<std::size_t>(st.st_size) < kSqliteHeaderSize ||
      static_cast<std::uint64_t>(st.st_size) > cache.limit)
    return std::nullopt;
  std::array<unsigned char, kSqliteHeaderSize> header{};
  if (!read_at(temp->fd(), header.data(), header.size(), 0) ||
      std::memcmp(header.data(), "SQLite format 3", 16) != 0)
    return std::nullopt;
  if (header[18] == 2 || header[19] == 2) {
    const unsigned char rollback[2] = {header[18] == 2 ? std::uint8_t{1} : header[18],
                                       header[19] == 2 ? std::uint8_t{1} : header[19]};
    if (::pwrite(temp->fd(), rollback, 2, 18) != 2) return std::nullopt;
  }
  const auto crc = crc_of_file(temp->fd(), static_cast<std::size_t>(st.st_size));
  if (!crc) return std::nullopt;
  make_room(cache, static_cast<std::uint64_t>(st.st_size));
  const fs::path entry = cache.folder / fmt::format("{}-{:08x}{}", key, *crc, kEntrySuffix);
  if (::rename(temp->path().c_str(), entry.c_str()) != 0) return std::nullopt;
  (void)temp->release();
  return entry;
}

// SQLite reads "file:" names as URIs: everything but unreserved characters and '/' is
// percent-encoded.
std::string uri_of(const fs::path& path) {
  std::string uri = "file:";
  for (unsigned char c : path.native()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += fmt::format("%{:02X}", c);
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

std::optional<fs::path> cached_expansion(const ExpansionCache& cache, int input_fd) {
  if (cache.folder.empty() || !cache.folder.is_absolute()) return std::nullopt;
  const auto before = identity_of(input_fd);
  if (!before || before->size < static_cast<off_t>(kHeadBytes + kTrailerBytes)) return std::nullopt;
  std::array<unsigned char, 4> isize{};
  if (!read_at(input_fd, isize.data(), isize.size(), before->size - 4)) return std::nullopt;
  if (static_cast<std::uint64_t>(before->size) <= cache.above &&
      gzip_trailer_size(isize.data() + isize.size()) <= cache.above)
    return std::nullopt;
  const auto key = key_of(input_fd, *before);
  if (!key || !ensure_folder(cache.folder)) return std::nullopt;
  if (auto found = find_entry(cache.folder, *key)) return found;
  return store_entry(cache, input_fd, *before, *key);
}

sqlite3* open_cached_expansion(const fs::path& entry) {
  auto opened = open_document_connection(
      uri_of(entry), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!opened) return nullptr;
  return opened->release();
}

}  // namespace jex
