// The cache of expanded gzip documents (see expansion_cache.h for its rules).
#include "storage/sessions/expansion_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
// Compiled in (no library to load): a hit must not pay for loading one.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "jex/byte_stream.h"
#include "jex/document_connection.h"
#include "jex/gzip_codec.h"
#include "plotvane/platform/files.h"
#include "plotvane/platform/temp_files.h"
#include "sqlite/file_header.h"
#include "storage/sessions/whole_input.h"

namespace jex {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempPattern = "expanding-XXXXXX.sqlite";
constexpr std::string_view kEntrySuffix = ".sqlite";
constexpr std::size_t kKeyDigits = 32;
constexpr std::size_t kEntryNameSize = kKeyDigits + 1 + 8 + kEntrySuffix.size();
constexpr std::size_t kHeadBytes = 64;
constexpr std::size_t kTrailerBytes = 8;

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

// The key of the input open at `fd`: kKeyDigits hex digits.
std::optional<std::string> key_of(int fd, const Identity& id) {
  if (id.size < static_cast<off_t>(kHeadBytes + kTrailerBytes)) return std::nullopt;
  std::array<unsigned char, kHeadBytes> head{};
  std::array<unsigned char, kTrailerBytes> tail{};
  if (!read_at(fd, head.data(), head.size(), 0) ||
      !read_at(fd, tail.data(), tail.size(), id.size - static_cast<off_t>(tail.size())))
    return std::nullopt;
  std::string marks =
      fmt::format("jex expanded copy 2\n{} {} {} {}.{:09} {}.{:09}\n",
                  static_cast<unsigned long long>(id.dev), static_cast<unsigned long long>(id.ino),
                  static_cast<long long>(id.size), static_cast<long long>(id.mtime.tv_sec),
                  id.mtime.tv_nsec, static_cast<long long>(id.ctime.tv_sec), id.ctime.tv_nsec);
  marks.append(reinterpret_cast<const char*>(head.data()), head.size());
  marks.append(reinterpret_cast<const char*>(tail.data()), tail.size());
  const XXH128_hash_t hash = XXH3_128bits(marks.data(), marks.size());
  return fmt::format("{:016x}{:016x}", hash.high64, hash.low64);
}

// The 8 hex digits of the check value that binds an entry to `key` and to its own identity.
std::string check_of(std::string_view key, const struct stat& st) {
  const std::string marks =
      fmt::format("jex expanded copy entry 2\n{}\n{} {} {} {}.{:09}\n", key,
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                  static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
  return fmt::format("{:08x}", XXH3_64bits(marks.data(), marks.size()) & 0xFFFFFFFFu);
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
  struct stat st {};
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
    entries.push_back(Entry{std::string(name), st});
  }
  ::closedir(dir);
  return entries;
}

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// Of two entries of one key, the one a reader keeps: the one published last.
bool published_before(const Entry& a, const Entry& b) {
  if (earlier(a.st.st_mtim, b.st.st_mtim)) return true;
  return !earlier(b.st.st_mtim, a.st.st_mtim) && a.name < b.name;
}

// The last published entry of `key` whose check value holds, if any. Every other entry of
// `key`, and any entry whose check value does not hold for its own key (damaged, renamed,
// or made by an older program), is removed. Costs one status look-up per entry, whatever
// their sizes.
std::optional<fs::path> find_entry(const fs::path& folder, const std::string& key) {
  std::vector<Entry> entries = list_entries(folder);
  std::erase_if(entries, [&](const Entry& e) {
    const std::string_view own_key = std::string_view(e.name).substr(0, kKeyDigits);
    if (e.name.substr(kKeyDigits + 1, 8) == check_of(own_key, e.st)) return own_key != key;
    (void)plotvane::platform::remove_file(folder / e.name);
    return true;
  });
  const Entry* found = nullptr;
  for (const Entry& entry : entries) {
    if (found == nullptr || published_before(*found, entry)) found = &entry;
  }
  for (const Entry& entry : entries) {
    if (&entry != found) (void)plotvane::platform::remove_file(folder / entry.name);
  }
  if (found == nullptr) return std::nullopt;
  const fs::path path = folder / found->name;
  // Used now: the last to be evicted. The access time only: the modification time is part
  // of the check.
  const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  return path;
}

// Removes the entries used longest ago until `incoming` more bytes fit under the limit.
void make_room(const ExpansionCache& cache, std::uint64_t incoming) {
  std::vector<Entry> entries = list_entries(cache.folder);
  std::uint64_t total = incoming;
  for (const Entry& e : entries) total += static_cast<std::uint64_t>(e.st.st_size);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return earlier(a.st.st_atim, b.st.st_atim); });
  for (const Entry& e : entries) {
    if (total <= cache.limit) break;
    if (plotvane::platform::remove_file(cache.folder / e.name))
      total -= static_cast<std::uint64_t>(e.st.st_size);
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
  if (::fstat(temp->fd(), &st) != 0 ||
      static_cast<std::size_t>(st.st_size) < sqlite_header::kSize ||
      static_cast<std::uint64_t>(st.st_size) > cache.limit)
    return std::nullopt;
  std::array<unsigned char, sqlite_header::kSize> header{};
  if (!read_at(temp->fd(), header.data(), header.size(), 0) || !sqlite_header::has_magic(header))
    return std::nullopt;
  if (sqlite_header::leave_wal_form(header)) {
    // The two version bytes, rewritten in place.
    constexpr std::size_t at = sqlite_header::kWriteVersionOffset;
    if (::pwrite(temp->fd(), header.data() + at, 2, at) != 2) return std::nullopt;
  }
  make_room(cache, static_cast<std::uint64_t>(st.st_size));
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const timespec times[2] = {now, now};
  if (::futimens(temp->fd(), times) != 0 || ::fstat(temp->fd(), &st) != 0) return std::nullopt;
  const std::string name = fmt::format("{}-{}{}", key, check_of(key, st), kEntrySuffix);
  const fs::path entry = cache.folder / name;
  if (::rename(temp->path().c_str(), entry.c_str()) != 0) return std::nullopt;
  (void)temp->release();
  // An entry of the same key that a writer at the same time published earlier is spare.
  const Entry published{name, st};
  for (const Entry& other : list_entries(cache.folder)) {
    if (other.name.starts_with(key) && published_before(other, published))
      (void)plotvane::platform::remove_file(cache.folder / other.name);
  }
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

constexpr std::string_view kNotePrefix = "jex.note.";

// The first line of a note of `entry` now: the identity that binds the note to it.
std::optional<std::string> note_binding(const fs::path& entry) {
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return fmt::format("{} {} {} {}.{:09}\n", static_cast<unsigned long long>(st.st_dev),
                     static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                     static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
}

}  // namespace

std::optional<std::string> entry_note(const fs::path& entry, std::string_view name) {
  const auto binding = note_binding(entry);
  if (!binding) return std::nullopt;
  auto note =
      plotvane::platform::read_file_attribute(entry, std::string(kNotePrefix) += name, kNoteLimit);
  if (!note || !note->starts_with(*binding)) return std::nullopt;
  return note->substr(binding->size());
}

bool keep_entry_note(const fs::path& entry, std::string_view name, std::string_view value) {
  auto binding = note_binding(entry);
  if (!binding || binding->size() + value.size() > kNoteLimit) return false;
  return plotvane::platform::write_file_attribute(entry, std::string(kNotePrefix) += name,
                                                  *binding += value)
      .has_value();
}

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
