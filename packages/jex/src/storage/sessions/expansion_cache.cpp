// The cache of expanded gzip documents (see expansion_cache.h for its rules).
#include "storage/sessions/expansion_cache.h"

#include <fmt/format.h>
// Compiled in (no library to load): a hit must not pay for loading one.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <span>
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
namespace platform = plotvane::platform;

constexpr std::string_view kTempPattern = "expanding-XXXXXX.sqlite";
constexpr std::string_view kEntrySuffix = ".sqlite";
constexpr std::size_t kKeyDigits = 32;
constexpr std::size_t kEntryNameSize = kKeyDigits + 1 + 8 + kEntrySuffix.size();
constexpr std::size_t kHeadBytes = 64;
constexpr std::size_t kTrailerBytes = 8;

// A time as the file system records it, in seconds and nanoseconds.
struct Stamp {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp modified_of(const platform::FileStatus& st) {
  return {st.modified_seconds, st.modified_nanoseconds};
}

struct Identity {
  platform::FileIdentity file;
  std::uint64_t size = 0;
  Stamp mtime;
  Stamp ctime;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(int fd) {
  auto st = platform::fd_status(fd);
  if (!st || st->kind != platform::FileKind::regular) return std::nullopt;
  return Identity{
      st->identity, st->size, modified_of(*st), {st->changed_seconds, st->changed_nanoseconds}};
}

bool read_at(int fd, std::span<unsigned char> out, std::uint64_t at) {
  auto n = platform::read_exact_at(fd, {reinterpret_cast<char*>(out.data()), out.size()}, at);
  return n && *n == out.size();
}

// The key of the input open at `fd`: kKeyDigits hex digits.
std::optional<std::string> key_of(int fd, const Identity& id) {
  if (id.size < kHeadBytes + kTrailerBytes) return std::nullopt;
  std::array<unsigned char, kHeadBytes> head{};
  std::array<unsigned char, kTrailerBytes> tail{};
  if (!read_at(fd, head, 0) || !read_at(fd, tail, id.size - tail.size())) return std::nullopt;
  std::string marks = fmt::format(
      "jex expanded copy 2\n{} {} {} {}.{:09} {}.{:09}\n",
      static_cast<unsigned long long>(id.file.device),
      static_cast<unsigned long long>(id.file.inode), static_cast<long long>(id.size),
      static_cast<long long>(id.mtime.seconds), static_cast<long>(id.mtime.nanoseconds),
      static_cast<long long>(id.ctime.seconds), static_cast<long>(id.ctime.nanoseconds));
  marks.append(reinterpret_cast<const char*>(head.data()), head.size());
  marks.append(reinterpret_cast<const char*>(tail.data()), tail.size());
  const XXH128_hash_t hash = XXH3_128bits(marks.data(), marks.size());
  return fmt::format("{:016x}{:016x}", hash.high64, hash.low64);
}

// The 8 hex digits of the check value that binds an entry to `key` and to its own identity.
std::string check_of(std::string_view key, const platform::FileStatus& st) {
  const std::string marks = fmt::format(
      "jex expanded copy entry 2\n{}\n{} {} {} {}.{:09}\n", key,
      static_cast<unsigned long long>(st.identity.device),
      static_cast<unsigned long long>(st.identity.inode), static_cast<long long>(st.size),
      static_cast<long long>(st.modified_seconds), static_cast<long>(st.modified_nanoseconds));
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
  platform::FileStatus st;
};

// The regular files with entry names, each with its status (one look-up each).
std::vector<Entry> list_entries(const fs::path& folder) {
  std::vector<Entry> entries;
  auto listed = platform::list_folder_with_status(folder, is_entry_name);
  if (!listed) return entries;
  for (platform::FolderEntryStatus& e : *listed) {
    if (e.status.kind == platform::FileKind::regular)
      entries.push_back(Entry{std::move(e.name), e.status});
  }
  return entries;
}

bool earlier(const Stamp& a, const Stamp& b) {
  return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanoseconds < b.nanoseconds;
}

Stamp accessed_of(const platform::FileStatus& st) {
  return {st.accessed_seconds, st.accessed_nanoseconds};
}

// Of two entries of one key, the one a reader keeps: the one published last.
bool published_before(const Entry& a, const Entry& b) {
  if (earlier(modified_of(a.st), modified_of(b.st))) return true;
  return !earlier(modified_of(b.st), modified_of(a.st)) && a.name < b.name;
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
    (void)platform::remove_file(folder / e.name);
    return true;
  });
  const Entry* found = nullptr;
  for (const Entry& entry : entries) {
    if (found == nullptr || published_before(*found, entry)) found = &entry;
  }
  for (const Entry& entry : entries) {
    if (&entry != found) (void)platform::remove_file(folder / entry.name);
  }
  if (found == nullptr) return std::nullopt;
  const fs::path path = folder / found->name;
  // Used now: the last to be evicted. The access time only: the modification time is part
  // of the check.
  (void)platform::mark_accessed(path);
  return path;
}

// Removes the entries used longest ago until `incoming` more bytes fit under the limit.
void make_room(const ExpansionCache& cache, std::uint64_t incoming) {
  std::vector<Entry> entries = list_entries(cache.folder);
  std::uint64_t total = incoming;
  for (const Entry& e : entries) total += e.st.size;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return earlier(accessed_of(a.st), accessed_of(b.st));
  });
  for (const Entry& e : entries) {
    if (total <= cache.limit) break;
    if (platform::remove_file(cache.folder / e.name)) total -= e.st.size;
  }
}

// Expands the input into a new entry of `key`; its path, or nullopt.
std::optional<fs::path> store_entry(const ExpansionCache& cache, int input_fd,
                                    const Identity& before, const std::string& key) {
  std::array<unsigned char, 4> isize{};
  if (!read_at(input_fd, isize, before.size - isize.size())) return std::nullopt;
  const std::uint64_t stored = gzip_trailer_size(isize.data() + isize.size());
  if (stored > cache.limit) return std::nullopt;
  auto temp = platform::TempFile::create_marked(cache.folder, kTempPattern);
  if (!temp) return std::nullopt;
  if (!platform::seek_to(input_fd, 0)) return std::nullopt;
  {
    stream::Source source({}, input_fd);
    stream::Writer writer(temp->fd(), std::size_t{1} << 20);
    auto decoded = gzip::decode_gzip_member(source, writer, gzip::kInputBufferSize,
                                            gzip::DecodeBound::SqliteHeader);
    if (!decoded || !writer.flush()) return std::nullopt;
  }
  // The input was not changed under the decode: the entry belongs to the key.
  if (identity_of(input_fd) != before) return std::nullopt;
  // The stored length is the size mod 2^32: the written size is checked against the limit too.
  auto written = platform::fd_status(temp->fd());
  if (!written || written->size < sqlite_header::kSize || written->size > cache.limit)
    return std::nullopt;
  std::array<unsigned char, sqlite_header::kSize> header{};
  if (!read_at(temp->fd(), header, 0) || !sqlite_header::has_magic(header)) return std::nullopt;
  if (sqlite_header::leave_wal_form(header)) {
    // The two version bytes, rewritten in place.
    constexpr std::size_t at = sqlite_header::kWriteVersionOffset;
    const std::string_view version(reinterpret_cast<const char*>(header.data()) + at, 2);
    if (!platform::write_all_at(temp->fd(), version, at)) return std::nullopt;
  }
  make_room(cache, written->size);
  if (!platform::set_times_to_now(temp->fd())) return std::nullopt;
  auto st = platform::fd_status(temp->fd());
  if (!st) return std::nullopt;
  const std::string name = fmt::format("{}-{}{}", key, check_of(key, *st), kEntrySuffix);
  const fs::path entry = cache.folder / name;
  if (!platform::rename_file(temp->path(), entry)) return std::nullopt;
  (void)temp->release();
  // An entry of the same key that a writer at the same time published earlier is spare.
  const Entry published{name, *st};
  for (const Entry& other : list_entries(cache.folder)) {
    if (other.name.starts_with(key) && published_before(other, published))
      (void)platform::remove_file(cache.folder / other.name);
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
  const auto st = plotvane::platform::link_status(entry);
  if (!st || st->kind != plotvane::platform::FileKind::regular) return std::nullopt;
  return fmt::format("{} {} {} {}.{:09}\n", st->identity.device, st->identity.inode,
                     static_cast<long long>(st->size), static_cast<long long>(st->modified_seconds),
                     st->modified_nanoseconds);
}

}  // namespace

bool ensure_cache_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  fs::create_directories(folder, ec);
  if (ec) return false;
  (void)platform::set_mode(folder, 0700);
  return true;
}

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
  if (!before || before->size < kHeadBytes + kTrailerBytes) return std::nullopt;
  std::array<unsigned char, 4> isize{};
  if (!read_at(input_fd, isize, before->size - isize.size())) return std::nullopt;
  if (before->size <= cache.above && gzip_trailer_size(isize.data() + isize.size()) <= cache.above)
    return std::nullopt;
  const auto key = key_of(input_fd, *before);
  if (!key || !ensure_cache_folder(cache.folder)) return std::nullopt;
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
