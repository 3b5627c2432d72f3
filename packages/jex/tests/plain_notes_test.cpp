// Notes on plain documents read in place (WorkingCopy::cached_note on an in-place copy): a
// note answers only for the document as it was when the note was kept, whatever wrote to it
// since, is kept only inside a read transaction of a rollback-journal document outside the
// racy window, and the folder keeps a bounded number of them.
#include "storage/sessions/plain_notes.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "jex/document.h"
#include "support/storage_scratch.h"

namespace jex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// A plain database holding table t of `rows` rows.
fs::path make_document(const fs::path& path, int rows, const std::string& journal = "delete") {
  fs::remove(path);
  sqlite3* db = test::open_raw(path);
  std::string sql = "PRAGMA journal_mode=" + journal + "; CREATE TABLE t(a, b); BEGIN;";
  for (int i = 0; i < rows; ++i) sql += fmt::format("INSERT INTO t VALUES ({}, 'row {}');", i, i);
  test::exec(db, sql + "COMMIT;");
  sqlite3_close(db);
  return path;
}

std::string count_of(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  std::string rows = "no count";
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    rows = std::to_string(sqlite3_column_int64(stmt, 0));
  sqlite3_finalize(stmt);
  return rows;
}

struct Read {
  std::string counted;              // the query's count
  std::optional<std::string> note;  // the note found, if any
  bool kept = false;                // whether the count was kept as a note on a miss
};

// A read as `drawing get` makes it: inside one read transaction, the note is looked up after
// a first statement took the lock, the rows are counted, and the count is kept on a miss.
Read read_counting(const fs::path& path, const WorkingCopyOptions& options) {
  auto copy = open_working_copy(path, options);
  EXPECT_TRUE(copy.has_value() && copy->in_place());
  if (!copy) return {};
  sqlite3* db = copy->connection();
  test::exec(db, "BEGIN; SELECT count(*) FROM sqlite_schema;");
  Read read;
  read.note = copy->cached_note("rows");
  read.counted = count_of(db);
  if (!read.note) read.kept = copy->keep_cached_note("rows", read.counted);
  test::exec(db, "ROLLBACK");
  return read;
}

// The note a read inside a read transaction finds, without keeping one on a miss.
std::optional<std::string> note_found(const fs::path& path, const WorkingCopyOptions& options) {
  auto copy = open_working_copy(path, options);
  if (!copy) return std::nullopt;
  test::exec(copy->connection(), "BEGIN; SELECT count(*) FROM sqlite_schema;");
  return copy->cached_note("rows");
}

struct timespec changed_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_ctim;
}

// Waits until the file system stamps a change later than `path`'s last one, so that a write
// from now on moves its status-change time (the racy window's job outside tests).
void wait_for_a_later_stamp(const fs::path& path) {
  const struct timespec noted = changed_of(path);
  const fs::path probe = path.parent_path() / "stamp-probe";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ofstream(probe) << "x";
    const struct timespec now = changed_of(probe);
    if (now.tv_sec > noted.tv_sec || (now.tv_sec == noted.tv_sec && now.tv_nsec > noted.tv_nsec))
      return;
  }
  ADD_FAILURE() << "the file system's clock did not move";
}

// Waits until the file system stamps a later time than that of everything done so far.
void wait_for_the_next_stamp(const fs::path& folder) {
  const fs::path probe = folder / "stamp-probe";
  std::ofstream(probe) << "x";
  wait_for_a_later_stamp(probe);
}

// Writes `bytes` over the file at `path` in place (same inode), then sets its access and
// modification times back to what they were.
void overwrite_keeping_times(const fs::path& path, const Bytes& bytes) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The bytes of `path` after `change`, run on a copy, with `path`'s change counter (and the
// version-valid-for number that goes with it) kept: what a writer that leaves no trace in the
// header would write.
Bytes changed_bytes_with_the_counter_kept(const fs::path& path, const std::string& change) {
  const fs::path scratch = path.string() + ".scratch";
  fs::copy_file(path, scratch, fs::copy_options::overwrite_existing);
  sqlite3* db = test::open_raw(scratch);
  test::exec(db, change);
  sqlite3_close(db);
  Bytes bytes = test::read_bytes(scratch);
  fs::remove(scratch);
  const Bytes old = test::read_bytes(path);
  for (const std::size_t at : {std::size_t{24}, std::size_t{92}})
    std::copy_n(old.begin() + at, 4, bytes.begin() + at);
  return bytes;
}

class PlainNotes : public ::testing::Test {
 protected:
  void SetUp() override { plain_notes_testing::set_racy_window(std::chrono::nanoseconds(0)); }
  void TearDown() override {
    plain_notes_testing::set_racy_window(std::nullopt);
    plain_notes_testing::set_note_files(std::nullopt);
  }
  fs::path folder() const { return cache_.path() / "expanded"; }
  std::optional<std::string> note_of(const fs::path& path) const {
    return note_found(path, options());
  }
  WorkingCopyOptions options() const {
    WorkingCopyOptions o;
    o.expansion_cache = folder();
    o.expansion_cache_limit = std::uint64_t{1} << 30;
    return o;
  }
  std::set<std::string> notes() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder(), ec)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("plain-")) names.insert(name);
    }
    return names;
  }
  // The note file of the document at `path` (the only one a fresh folder gets from a read).
  fs::path note_file_of(const fs::path& path) {
    fs::remove_all(folder());
    EXPECT_TRUE(read_counting(path, options()).kept);
    const std::set<std::string> after = notes();
    EXPECT_EQ(after.size(), 1u);
    return folder() / *after.begin();
  }

  test::ScratchDir docs_{"plain-notes-docs"};
  test::ScratchDir cache_{"plain-notes-cache"};
  test::PrivateTmpdir tmp_;
};

enum class Change {
  None,
  CommitInRollbackMode,
  CommitInWalMode,
  SameSizeOverwriteWithTimesKept,
  RenamedOverByAnotherNotedDocument,
  NoteOfAnotherDocumentPutInItsPlace,
  NoteOfAnotherChangeCounter,
};

// What the read after the change may take from a note.
enum class After {
  Note,         // the note, which is right
  NoNote,       // none: it counts
  NoneOrRight,  // either, as the file system stamps a rename
};

struct ChangeCase {
  Change change;
  const char* what;
  After after;
};

// What may happen to a noted document before its next read: only an unchanged document (or
// another document with a note of its own, renamed to its name) is answered from a note;
// every other read counts what the document holds, and keeps that.
TEST_F(PlainNotes, ANoteAnswersOnlyForTheDocumentAsItWasWhenKept) {
  const ChangeCase cases[] = {
      {Change::None, "unchanged", After::Note},
      {Change::CommitInRollbackMode, "a commit of another connection", After::NoNote},
      {Change::CommitInWalMode, "a commit in WAL mode", After::NoNote},
      {Change::SameSizeOverwriteWithTimesKept, "bytes written over, size and times kept",
       After::NoNote},
      {Change::RenamedOverByAnotherNotedDocument, "renamed over by another noted document",
       After::NoneOrRight},
      {Change::NoteOfAnotherDocumentPutInItsPlace, "another document's note at its name",
       After::NoNote},
      {Change::NoteOfAnotherChangeCounter, "a note naming another change counter", After::NoNote},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder());
    const fs::path doc = make_document(docs_ / "doc.jex", 200);
    const fs::path other = make_document(docs_ / "other.jex", 50);
    const fs::path other_note = note_file_of(other);
    const std::string other_text = [&] {
      std::ifstream in(other_note);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const Read first = read_counting(doc, options());
    EXPECT_EQ(first.note, std::nullopt);
    EXPECT_TRUE(first.kept);
    const Read second = read_counting(doc, options());
    EXPECT_EQ(second.note, "200");
    const std::set<std::string> noted = notes();
    ASSERT_EQ(noted.size(), 2u);
    fs::path doc_note;
    for (const std::string& n : noted)
      if (folder() / n != other_note) doc_note = folder() / n;
    wait_for_a_later_stamp(doc);

    sqlite3* db = nullptr;
    switch (c.change) {
      case Change::None:
        break;
      case Change::CommitInRollbackMode:
        db = test::open_raw(doc);
        test::exec(db, "DELETE FROM t WHERE a % 3 = 0");
        sqlite3_close(db);
        break;
      case Change::CommitInWalMode:
        db = test::open_raw(doc);
        test::exec(db, "PRAGMA journal_mode=WAL; DELETE FROM t WHERE a % 3 = 0");
        sqlite3_close(db);
        break;
      case Change::SameSizeOverwriteWithTimesKept: {
        const Bytes bytes = changed_bytes_with_the_counter_kept(doc, "DELETE FROM t WHERE a < 20");
        ASSERT_EQ(bytes.size(), fs::file_size(doc));
        overwrite_keeping_times(doc, bytes);
        break;
      }
      case Change::RenamedOverByAnotherNotedDocument:
        fs::rename(other, doc);
        break;
      case Change::NoteOfAnotherDocumentPutInItsPlace:
        std::ofstream(doc_note, std::ios::trunc) << other_text;
        break;
      case Change::NoteOfAnotherChangeCounter: {
        std::ifstream in(doc_note);
        std::string text(std::istreambuf_iterator<char>(in), {});
        in.close();
        // The binding's last field, on the second line, is the change counter.
        const std::size_t line_end = text.find('\n', text.find('\n') + 1);
        const std::size_t counter = text.rfind(' ', line_end) + 1;
        const std::string next =
            std::to_string(std::stoul(text.substr(counter, line_end - counter)) + 1);
        text.replace(counter, line_end - counter, next);
        std::ofstream(doc_note, std::ios::trunc) << text;
        break;
      }
    }

    sqlite3* check = test::open_raw(doc);
    const std::string holds = count_of(check);
    sqlite3_close(check);
    const Read after = read_counting(doc, options());
    EXPECT_EQ(after.counted, holds);
    if (c.after == After::Note) {
      EXPECT_EQ(after.note, holds);
    } else if (c.after == After::NoneOrRight) {
      if (after.note) {
        EXPECT_EQ(*after.note, holds);
      }
    } else {
      EXPECT_EQ(after.note, std::nullopt);
      // Counted again, and kept again but in WAL mode.
      EXPECT_EQ(after.kept, c.change != Change::CommitInWalMode);
      EXPECT_EQ(read_counting(doc, options()).note,
                c.change == Change::CommitInWalMode ? std::nullopt : std::optional(holds));
    }
  }
}

// A note is looked up and kept only inside a read transaction of a rollback-journal document
// whose last change is outside the racy window, for the document as the look-up saw it.
TEST_F(PlainNotes, ANoteIsKeptOnlyForAStateSeenUnderTheReadLock) {
  const fs::path doc = make_document(docs_ / "doc.jex", 40);
  {
    SCOPED_TRACE("outside a transaction");
    auto copy = open_working_copy(doc, options());
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(count_of(copy->connection()), "40");
    EXPECT_EQ(copy->cached_note("rows"), std::nullopt);
    EXPECT_FALSE(copy->keep_cached_note("rows", "40"));
  }
  {
    SCOPED_TRACE("in a write transaction");
    auto copy = open_working_copy(doc, options());
    ASSERT_TRUE(copy.has_value());
    test::exec(copy->connection(), "BEGIN IMMEDIATE; INSERT INTO t VALUES (1, 'x');");
    EXPECT_EQ(copy->cached_note("rows"), std::nullopt);
    EXPECT_FALSE(copy->keep_cached_note("rows", "41"));
    test::exec(copy->connection(), "ROLLBACK");
  }
  {
    SCOPED_TRACE("without a look-up first, or changed since the look-up");
    auto copy = open_working_copy(doc, options());
    ASSERT_TRUE(copy.has_value());
    test::exec(copy->connection(), "BEGIN; SELECT count(*) FROM t;");
    EXPECT_FALSE(copy->keep_cached_note("rows", "40"));
    EXPECT_EQ(copy->cached_note("rows"), std::nullopt);
    wait_for_a_later_stamp(doc);
    // A writer that ignores SQLite's locks, while the read transaction is open.
    overwrite_keeping_times(doc, test::read_bytes(doc));
    EXPECT_FALSE(copy->keep_cached_note("rows", "40"));
    test::exec(copy->connection(), "ROLLBACK");
  }
  {
    // The document's folder swapped for one holding another noted document of the same
    // size and change counter, while the connection reads the first: the name leads to the
    // other file, whose status (and note) a rename of its folder leaves as they were.
    SCOPED_TRACE("the name led to another file while reading");
    fs::create_directories(docs_ / "a");
    fs::create_directories(docs_ / "b");
    const fs::path a = make_document(docs_ / "a" / "doc.jex", 200);
    test::write_bytes(docs_ / "b" / "doc.jex",
                      changed_bytes_with_the_counter_kept(a, "DELETE FROM t WHERE a < 20"));
    ASSERT_TRUE(read_counting(docs_ / "b" / "doc.jex", options()).kept);
    auto copy = open_working_copy(a, options());
    ASSERT_TRUE(copy.has_value());
    test::exec(copy->connection(), "BEGIN; SELECT count(*) FROM sqlite_schema;");
    fs::rename(docs_ / "a", docs_ / "a-before");
    fs::rename(docs_ / "b", docs_ / "a");
    EXPECT_EQ(copy->cached_note("rows"), std::nullopt);
    EXPECT_EQ(count_of(copy->connection()), "200");
    EXPECT_FALSE(copy->keep_cached_note("rows", "200"));
    test::exec(copy->connection(), "ROLLBACK");
    EXPECT_EQ(note_of(docs_ / "a" / "doc.jex"), "180");
    fs::remove_all(folder());
  }
  {
    SCOPED_TRACE("a document opened without the cache folder, a note too long");
    auto copy = open_working_copy(doc, WorkingCopyOptions{});
    ASSERT_TRUE(copy.has_value());
    test::exec(copy->connection(), "BEGIN; SELECT count(*) FROM t;");
    EXPECT_EQ(copy->cached_note("rows"), std::nullopt);
    EXPECT_FALSE(copy->keep_cached_note("rows", "40"));
    auto cached = open_working_copy(doc, options());
    ASSERT_TRUE(cached.has_value());
    test::exec(cached->connection(), "BEGIN; SELECT count(*) FROM t;");
    EXPECT_EQ(cached->cached_note("rows"), std::nullopt);
    EXPECT_FALSE(cached->keep_cached_note("rows", std::string(300, '7')));
  }
  EXPECT_TRUE(notes().empty());
  {
    SCOPED_TRACE("a document in WAL mode");
    const fs::path wal = make_document(docs_ / "wal.jex", 10, "wal");
    EXPECT_FALSE(read_counting(wal, options()).kept);
  }
  {
    SCOPED_TRACE("changed within the racy window");
    plain_notes_testing::set_racy_window(std::nullopt);
    const fs::path fresh = make_document(docs_ / "fresh.jex", 10);
    EXPECT_FALSE(read_counting(fresh, options()).kept);
  }
  EXPECT_TRUE(notes().empty());
}

// The folder keeps at most the bound of notes, dropping those read longest ago, and leaves
// every other file alone; the expansion cache's own sweeps leave the notes alone.
TEST_F(PlainNotes, TheFolderKeepsTheNotesReadLast) {
  plain_notes_testing::set_note_files(3);
  std::vector<fs::path> docs;
  for (int i = 0; i < 5; ++i) docs.push_back(make_document(docs_ / fmt::format("d{}.jex", i), i));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(read_counting(docs[i], options()).kept);
    wait_for_the_next_stamp(docs_.path());
  }
  // Read in this order (a second read of one note too, which the file system's own access
  // times may not record): d1 is the one read longest ago, then d0.
  for (const int i : {2, 1, 0, 2}) {
    ASSERT_EQ(read_counting(docs[i], options()).note, std::to_string(i));
    wait_for_the_next_stamp(docs_.path());
  }
  const std::string foreign = "plain-0000000000000000-0000000000000000.note.keep";
  std::ofstream(folder() / foreign) << "not a note";
  for (int i = 3; i < 5; ++i) {
    ASSERT_TRUE(read_counting(docs[i], options()).kept);
    wait_for_the_next_stamp(docs_.path());
  }
  EXPECT_EQ(notes().size(), 4u);  // three notes and the foreign file
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(note_of(docs[i]), i < 2 ? std::nullopt : std::optional(std::to_string(i)));
  }
  // A gzip read through the cache, which sweeps the folder's entries.
  const fs::path gz = docs_ / "g.jex";
  test::write_bytes(gz, test::gzip_bytes(test::read_bytes(make_document(docs_ / "g.db", 30))));
  auto copy = open_working_copy(gz, options());
  ASSERT_TRUE(copy.has_value() && copy->from_cache());
  EXPECT_EQ(note_of(docs[4]), "4");
  EXPECT_EQ(note_of(docs[2]), "2");
  EXPECT_TRUE(fs::exists(folder() / foreign));
}

}  // namespace
}  // namespace jex
