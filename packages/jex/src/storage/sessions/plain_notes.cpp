// Notes on plain documents read in place (see plain_notes.h for their rules).
#include "storage/sessions/plain_notes.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "plotvane/platform/temp_files.h"
#include "sqlite/file_header.h"
#include "storage/sessions/expansion_cache.h"

namespace jex {

namespace {

namespace fs = std::filesystem;
namespace platform = plotvane::platform;

// Keeps small cached answers about plain documents as files, each tied to the exact state of its
// document. A caller first takes the state from its open connection, then looks a note up with it
// or stores a new one. The state's file identity picks the note's file name, and its binding is
// written inside, so a changed document finds its old note but fails the text comparison. Storing
// a note also trims the folder to its limit.
constexpr std::string_view kNoteFormat = "jex plain note 1";
constexpr std::string_view kNotePrefix = "plain-";
constexpr std::string_view kNoteSuffix = ".note";
constexpr std::string_view kTempPattern = "noting-XXXXXX.note";
// 6 + 16 + 1 + 16 + 5 = 44 characters.
constexpr std::size_t kNoteNameSize = kNotePrefix.size() + 16 + 1 + 16 + kNoteSuffix.size();
// A note file holds its format line, the binding, the name and the value.
constexpr std::size_t kNoteFileLimit = kNoteFormat.size() + 3 + kNoteLimit;

// Both overrides are empty unless the testing functions below set them, and the two getters then
// fall back to the constants.
std::optional<std::chrono::nanoseconds> racy_window_override;
std::optional<std::size_t> note_files_override;

std::chrono::nanoseconds racy_window() {
  return racy_window_override.value_or(kRacyWindow);
}

std::size_t note_files() {
  return note_files_override.value_or(kNoteFiles);
}

// Lowercase only, matching the {:016x} that note_path writes.
bool is_hex(std::string_view digits) {
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "plain-{16 hex digits}-{16 hex digits}.note"
bool is_note_name(std::string_view name) {
  // The exact length is checked first, which keeps the fixed indexes below within the name.
  // Temporary names start with "noting-" and fail here, so the trimming doesn't count or remove
  // them.
  if (name.size() != kNoteNameSize || !name.starts_with(kNotePrefix) ||
      !name.ends_with(kNoteSuffix))
    return false;
  // Without the prefix, the device digits are at 0 to 15, the dash at 16 and the inode digits at
  // 17 to 32.
  name.remove_prefix(kNotePrefix.size());
  return name[16] == '-' && is_hex(name.substr(0, 16)) && is_hex(name.substr(17, 16));
}

// Device 42 and inode 255 give "plain-000000000000002a-00000000000000ff.note". A change of this
// form has to be made in is_note_name too, or the notes are no longer trimmed.
fs::path note_path(const fs::path& folder, const platform::FileIdentity& file) {
  return folder /
         fmt::format("{}{:016x}-{:016x}{}", kNotePrefix, file.device, file.inode, kNoteSuffix);
}

// Serves both sides: the writer passes the value, while the reader passes an empty one and gets
// the exact prefix a matching file must start with.
std::string note_text(const PlainDocumentState& state, std::string_view name,
                      std::string_view value) {
  return fmt::format("{}\n{}\n{}\n{}", kNoteFormat, state.binding, name, value);
}

bool same_file_state(const platform::FileStatus& a, const platform::FileStatus& b) {
  return a.kind == b.kind && a.identity == b.identity && a.size == b.size &&
         a.modified_seconds == b.modified_seconds &&
         a.modified_nanoseconds == b.modified_nanoseconds &&
         a.changed_seconds == b.changed_seconds && a.changed_nanoseconds == b.changed_nanoseconds;
}

// Removes the notes read longest ago until at most note_files() are left.
void bound_notes(const fs::path& folder) {
  // Trimming is best effort: if the folder can't be listed, the notes stay until a later call.
  auto listed = platform::list_folder_with_status(folder, is_note_name);
  if (!listed) return;
  std::vector<platform::FolderEntryStatus>& notes = *listed;
  std::erase_if(notes, [](const platform::FolderEntryStatus& e) {
    return e.status.kind != platform::FileKind::regular;
  });
  // This return also keeps the unsigned subtraction in the loop below from wrapping around.
  if (notes.size() <= note_files()) return;
  // Oldest access first, with nanoseconds deciding within the same second. With 514 notes and a
  // limit of 512, the first two are removed.
  std::sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) {
    if (a.status.accessed_seconds != b.status.accessed_seconds)
      return a.status.accessed_seconds < b.status.accessed_seconds;
    return a.status.accessed_nanoseconds < b.status.accessed_nanoseconds;
  });
  for (std::size_t i = 0; i < notes.size() - note_files(); ++i)
    (void)platform::remove_file(folder / notes[i].name);
}

}  // namespace

std::optional<PlainDocumentState> plain_document_state(sqlite3* db) {
  // A write transaction is refused as well, since its uncommitted changes could end up in the
  // answer.
  if (db == nullptr || sqlite3_txn_state(db, "main") != SQLITE_TXN_READ) return std::nullopt;
  // The header through the connection's own file: a descriptor of ours on the document, once
  // closed, would drop the locks the connection holds on it.
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr)
    return std::nullopt;
  std::array<unsigned char, sqlite_header::kSize> header{};
  // An empty or shorter file makes xRead report a short read, so it gets no state.
  if (file->pMethods->xRead(file, header.data(), static_cast<int>(header.size()), 0) != SQLITE_OK ||
      !sqlite_header::has_magic(header) || !sqlite_header::in_rollback_form(header))
    return std::nullopt;
  // SQLite gives an empty name for in-memory and temporary databases, which have no file to bind
  // to.
  const char* name = sqlite3_db_filename(db, "main");
  if (name == nullptr || *name == '\0') return std::nullopt;
  const auto before = platform::file_status(name);
  if (!before || before->kind != platform::FileKind::regular) return std::nullopt;
  // Starts as moved, so the document is refused unless SQLite clears the value. The check sits
  // between the two status calls: if they agree, the name led to the same unchanged file around
  // it.
  int moved = 1;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved != 0)
    return std::nullopt;
  const auto after = platform::file_status(name);
  // The size seen through SQLite's own handle must also match; -1 can't pass for a real size.
  sqlite3_int64 size = -1;
  if (!after || !same_file_state(*before, *after) ||
      file->pMethods->xFileSize(file, &size) != SQLITE_OK ||
      static_cast<std::uint64_t>(size) != after->size)
    return std::nullopt;
  const platform::FileStatus& st = *after;
  PlainDocumentState state;
  state.file = st.identity;
  state.changed =
      std::chrono::seconds(st.changed_seconds) + std::chrono::nanoseconds(st.changed_nanoseconds);
  // Nanoseconds are padded to nine digits, so 5 s and 42 ns reads 5.000000042 and can't be
  // confused with another fraction.
  state.binding = fmt::format("{} {} {} {}.{:09} {}.{:09} {}", st.identity.device,
                              st.identity.inode, st.size, st.modified_seconds,
                              st.modified_nanoseconds, st.changed_seconds, st.changed_nanoseconds,
                              sqlite_header::u32_at(header, sqlite_header::kChangeCounterOffset));
  return state;
}

std::optional<std::string> plain_note(const fs::path& folder, const PlainDocumentState& state,
                                      std::string_view name) {
  const fs::path path = note_path(folder, state.file);
  // Nonblocking, so that a FIFO under the note's name can't hang the open before the kind is
  // checked.
  auto input = platform::open_for_reading(path, platform::ReadOpen::nonblocking);
  if (!input) return std::nullopt;
  const auto st = platform::fd_status(input->get());
  if (!st || st->kind != platform::FileKind::regular || st->size > kNoteFileLimit)
    return std::nullopt;
  // One byte more than the reported size: a file that grew since the status call fills it, one
  // that shrank falls short, and both fail the length comparison.
  std::string text(static_cast<std::size_t>(st->size) + 1, '\0');
  auto n = platform::read_exact(input->get(), text);
  if (!n || *n != st->size) return std::nullopt;
  text.resize(*n);
  // Format line, binding and name must all match, so a note of an earlier document state or of
  // another name is a miss.
  const std::string prefix = note_text(state, name, {});
  if (!text.starts_with(prefix)) return std::nullopt;
  // Read now: the last to be removed.
  (void)platform::mark_accessed(path);
  return text.substr(prefix.size());
}

bool keep_plain_note(const fs::path& folder, const PlainDocumentState& state, std::string_view name,
                     std::string_view value) {
  // The same limit goes into kNoteFileLimit, so a note accepted here isn't too large for
  // plain_note to read.
  if (state.binding.size() + name.size() + value.size() > kNoteLimit) return false;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // With the 2 s window, a change 1.4 s ago is refused and one 2 s ago is accepted. A change time
  // ahead of the clock gives a negative age and is refused too.
  if (now - state.changed < racy_window()) return false;
  if (!ensure_cache_folder(folder)) return false;
  // Created in the same folder, so the rename stays within one file system and readers see either
  // the old note or the complete new one.
  auto temp = platform::TempFile::create_marked(folder, kTempPattern);
  if (!temp || !platform::write_all(temp->fd(), note_text(state, name, value))) return false;
  temp->close();
  if (!platform::rename_file(temp->path(), note_path(folder, state.file))) return false;
  (void)temp->release();
  // Runs after the rename so that the new note counts towards the limit; a failed removal doesn't
  // change the result.
  bound_notes(folder);
  return true;
}

namespace plain_notes_testing {
// A zero window lets a document changed just now be noted.
void set_racy_window(std::optional<std::chrono::nanoseconds> window) {
  racy_window_override = window;
}
// With 0, keep_plain_note still returns true, but the trimming removes the note it has just
// stored.
void set_note_files(std::optional<std::size_t> files) {
  note_files_override = files;
}
}  // namespace plain_notes_testing

}  // namespace jex
