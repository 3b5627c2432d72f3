// Reads of gzip documents through the expansion cache: what they read equals what a working
// file gives, for sound and damaged inputs, below and above the cache's threshold, and after
// an entry was damaged, rewritten, replaced or given another document's key; readers at the
// same time; a changed or replaced document, a full cache, and the temporary files of dead
// writers.
#include "storage/sessions/expansion_cache.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <random>
#include <string>

#include "jex/document.h"
#include "plotvane/platform/testing/faults.h"
#include "support/storage_scratch.h"

namespace jex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// A plain SQLite database of `rows` random rows, as bytes.
Bytes database_bytes(const fs::path& scratch, std::mt19937& random, int rows,
                     const std::string& journal = "delete") {
  fs::remove(scratch);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(scratch.c_str(), &db), SQLITE_OK);
  std::string sql = "PRAGMA journal_mode=" + journal + "; CREATE TABLE t(a, b); BEGIN;";
  for (int i = 0; i < rows; ++i) {
    sql += fmt::format("INSERT INTO t VALUES ({}, '{}');", random() % 1000000,
                       std::string(random() % 300, static_cast<char>('a' + random() % 26)));
  }
  sql += "COMMIT;";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  Bytes bytes = test::read_bytes(scratch);
  fs::remove(scratch);
  return bytes;
}

// Whether the count of t's rows came from the note a read of the same entry kept.
// Whether the file system under `folder` keeps user extended attributes (tmpfs before
// Linux 6.6 does not): without them no note is kept and every read counts.
bool keeps_user_attributes(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path probe = folder / "attribute-probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool kept = ::fsetxattr(fd, "user.probe", "1", 1, 0) == 0;
  ::close(fd);
  fs::remove(probe);
  return kept;
}

enum class Counted { Computed, FromNote };

// Every row of t, or the open's or the query's failure. A read from the cache also counts
// the rows as a reader that keeps notes would: from the note of the entry when there is one
// (a note that differs from the count of the rows read is reported in the result), else
// computed and kept.
std::string read_through(const fs::path& path, const WorkingCopyOptions& options,
                         bool* from_cache = nullptr, Counted* counted = nullptr) {
  if (counted != nullptr) *counted = Counted::Computed;
  auto copy = open_working_copy(path, options);
  if (!copy)
    return fmt::format("open failed at {}: {}", static_cast<int>(*copy.error().step<OpenStep>()),
                       copy.error().detail());
  if (from_cache != nullptr) *from_cache = copy->from_cache();
  std::string out;
  if (copy->from_cache() || !options.expansion_cache.empty()) {
    sqlite3_stmt* stmt = nullptr;
    std::string rows = "no count";
    if (sqlite3_prepare_v2(copy->connection(), "SELECT count(*) FROM t", -1, &stmt, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      rows = std::to_string(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    const auto note = copy->cached_note("rows");
    if (counted != nullptr) *counted = note ? Counted::FromNote : Counted::Computed;
    if (note && *note != rows) out += "the note says " + *note + " rows, not " + rows + "\n";
    // Not kept, from the cache too, when another reader's entry took its place.
    if (!note && copy->keep_cached_note("rows", rows) && !copy->from_cache())
      out += "a note kept on a copy not from the cache\n";
  }
  auto add = [](void* o, int n, char** values, char**) {
    auto* s = static_cast<std::string*>(o);
    for (int i = 0; i < n; ++i)
      *s += (values[i] != nullptr ? values[i] : "NULL") + std::string("|");
    *s += "\n";
    return 0;
  };
  char* error = nullptr;
  if (sqlite3_exec(copy->connection(),
                   "SELECT rowid, a, b FROM t ORDER BY rowid; PRAGMA "
                   "integrity_check;",
                   add, &out, &error) != SQLITE_OK) {
    out += std::string("query failed: ") + (error != nullptr ? error : "");
    sqlite3_free(error);
  }
  return out;
}

class ExpansionCacheReads : public ::testing::Test {
 protected:
  WorkingCopyOptions cached(std::uint64_t limit = std::uint64_t{1} << 30) const {
    WorkingCopyOptions options;
    options.expansion_cache = cache_.path() / "expanded";
    options.expansion_cache_limit = limit;
    return options;
  }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cache_.path() / "expanded", ec))
      names.insert(e.path().filename().string());
    return names;
  }
  fs::path write(const std::string& name, const Bytes& bytes) {
    const fs::path p = docs_.path() / name;
    test::write_bytes(p, bytes);
    return p;
  }

  test::ScratchDir docs_{"cache-docs"};
  test::ScratchDir cache_{"cache-home"};
  test::PrivateTmpdir tmp_;
  std::mt19937 random_{20261217};
};

// What may happen to an entry between two reads; each is a miss but `Kept`.
enum class EntryFate { Kept, RewrittenAlike, ByteFlipped, Cut, Emptied, ReplacedByACopy, Swapped };
constexpr EntryFate kFates[] = {
    EntryFate::Kept,    EntryFate::RewrittenAlike,  EntryFate::ByteFlipped, EntryFate::Cut,
    EntryFate::Emptied, EntryFate::ReplacedByACopy, EntryFate::Swapped};

// Applies `fate` to `entry`; `other` is another document's entry, which a swap renames to
// `entry`'s key with its own check part.
void befall(EntryFate fate, const fs::path& entry, const fs::path& other) {
  Bytes bytes = test::read_bytes(entry);
  switch (fate) {
    case EntryFate::Kept:
      return;
    case EntryFate::RewrittenAlike:
      break;
    case EntryFate::ByteFlipped:
      bytes[bytes.size() / 2] ^= 0x20;
      break;
    case EntryFate::Cut:
      bytes.resize(bytes.size() - 512);
      break;
    case EntryFate::Emptied:
      bytes.clear();
      break;
    case EntryFate::ReplacedByACopy: {
      const fs::path copy = entry.parent_path() / "copy";
      test::write_bytes(copy, bytes);
      ASSERT_EQ(::rename(copy.c_str(), entry.c_str()), 0);
      return;
    }
    case EntryFate::Swapped: {
      const std::string name = entry.filename().string();
      const std::string theirs = other.filename().string();
      const fs::path swapped = entry.parent_path() / (name.substr(0, 32) + theirs.substr(32));
      fs::remove(entry);
      ASSERT_EQ(::rename(other.c_str(), swapped.c_str()), 0);
      return;
    }
  }
  test::write_bytes(entry, bytes);
}

// Seeded: sound documents read the same from a new entry, from a hit, from memory and from
// a working file, below and above the cache's threshold, and again after their entry met
// one of the fates above; damaged or lying streams get the working file's verdict and leave
// no entry.
TEST_F(ExpansionCacheReads, ReadsEqualWorkingFileReadsForSoundAndDamagedInputs) {
  const WorkingCopyOptions plain_options;
  const bool notes = keeps_user_attributes(cache_.path());
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const Bytes db = database_bytes(docs_.path() / "scratch.db", random_, 1 + random_() % 400,
                                    round % 3 == 0 ? "wal" : "delete");
    Bytes member = test::gzip_bytes(db);
    const int damage = round % 4;  // 0: sound, 1: a flipped byte, 2: cut, 3: lying length
    if (damage == 1) member[10 + random_() % (member.size() - 10)] ^= 1 + random_() % 255;
    if (damage == 2) member.resize(10 + random_() % (member.size() - 10));
    if (damage == 3) member[member.size() - 1] ^= 0x40;
    const fs::path path = write(fmt::format("doc{}.jex", round), member);
    const std::string expected = read_through(path, plain_options);
    // Under the threshold the document is the caller's (here: memory, or a working file).
    const bool small = random_() % 3 == 0;
    WorkingCopyOptions options = cached();
    options.expansion_cache_above = small ? std::max(db.size(), member.size()) : db.size() / 4;
    options.memory_limit = random_() % 2 == 0 ? std::uint64_t{1} << 30 : 0;
    bool hit = false;
    Counted counted = Counted::FromNote;
    EXPECT_EQ(read_through(path, options, &hit, &counted), expected) << "first read";
    EXPECT_EQ(counted, Counted::Computed);
    EXPECT_EQ(read_through(path, options, &hit, &counted), expected) << "second read";
    const bool sound = expected.find("failed") == std::string::npos;
    EXPECT_EQ(hit, sound && !small);
    EXPECT_EQ(counted, hit && notes ? Counted::FromNote : Counted::Computed);
    if (!sound || small) {
      EXPECT_EQ(entries().size(), 0u) << "a damaged or small input left an entry";
    } else {
      const fs::path folder = cache_.path() / "expanded";
      const Bytes other_db = database_bytes(docs_.path() / "scratch.db", random_, 10);
      const fs::path other_path = write("other.jex", test::gzip_bytes(other_db));
      const std::string other_want = read_through(write("other.db", other_db), plain_options);
      for (const EntryFate fate : kFates) {
        SCOPED_TRACE(static_cast<int>(fate));
        const std::set<std::string> mine_only = entries();
        ASSERT_EQ(mine_only.size(), 1u);
        const std::string entry = *mine_only.begin();
        ASSERT_EQ(read_through(other_path, cached()), other_want);
        std::set<std::string> others = entries();
        others.erase(entry);
        ASSERT_EQ(others.size(), 1u);
        befall(fate, folder / entry, folder / *others.begin());
        if (fate == EntryFate::Swapped) others.clear();
        EXPECT_EQ(read_through(path, options, &hit, &counted), expected)
            << "after the entry's fate";
        EXPECT_TRUE(hit);
        EXPECT_EQ(counted,
                  fate == EntryFate::Kept && notes ? Counted::FromNote : Counted::Computed);
        std::set<std::string> mine = entries();
        for (const auto& n : others) fs::remove(folder / n);
        for (const auto& n : others) EXPECT_EQ(mine.erase(n), 1u) << "the other entry went";
        ASSERT_EQ(mine.size(), 1u);
        EXPECT_EQ(*mine.begin() == entry, fate == EntryFate::Kept) << *mine.begin();
        EXPECT_EQ(fs::file_size(folder / *mine.begin()), db.size());
      }
    }
    EXPECT_EQ(tmp_.dir().entries(), std::set<std::string>{});
    fs::remove_all(cache_.path() / "expanded");
  }
}

TEST_F(ExpansionCacheReads, AChangedOrReplacedDocumentIsNeverReadFromTheOldEntry) {
  const Bytes first = database_bytes(docs_.path() / "a.db", random_, 50);
  const Bytes second = database_bytes(docs_.path() / "b.db", random_, 50);
  const fs::path path = write("doc.jex", test::gzip_bytes(first));
  const fs::path plain = write("plain.db", first);
  const fs::path plain2 = write("plain2.db", second);
  const std::string want_first = read_through(plain, {});
  const std::string want_second = read_through(plain2, {});
  ASSERT_NE(want_first, want_second);
  EXPECT_EQ(read_through(path, cached()), want_first);

  // Rewritten in place, its times set back to the old ones.
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  {
    const Bytes bytes = test::gzip_bytes(second);
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
  }
  bool hit = true;
  EXPECT_EQ(read_through(path, cached(), &hit), want_second) << "rewritten in place";
  // Replaced by rename with the first content again.
  const fs::path next = write("next.jex", test::gzip_bytes(first));
  ASSERT_EQ(::rename(next.c_str(), path.c_str()), 0);
  EXPECT_EQ(read_through(path, cached(), &hit), want_first) << "replaced";
  EXPECT_TRUE(hit);
  // A write-back of a cached read is refused, and the entry stays.
  const std::set<std::string> kept = entries();
  auto copy = open_working_copy(path, cached());
  ASSERT_TRUE(copy.has_value());
  ASSERT_TRUE(copy->from_cache());
  EXPECT_FALSE(copy->write_back().has_value());
  EXPECT_NE(sqlite3_exec(copy->connection(), "DELETE FROM t", nullptr, nullptr, nullptr),
            SQLITE_OK);
  copy = open_working_copy(plain, {});
  EXPECT_EQ(entries(), kept);
  EXPECT_EQ(read_through(path, cached()), want_first);
}

TEST_F(ExpansionCacheReads, AFullCacheDropsTheEntriesUsedLongestAgo) {
  std::vector<fs::path> docs;
  std::vector<std::string> want;
  std::uint64_t one_size = 0;
  for (int i = 0; i < 4; ++i) {
    const Bytes db = database_bytes(docs_.path() / "s.db", random_, 200);
    one_size = std::max<std::uint64_t>(one_size, db.size());
    docs.push_back(write(fmt::format("d{}.jex", i), test::gzip_bytes(db)));
    want.push_back(read_through(write(fmt::format("p{}.db", i), db), {}));
  }
  const auto options = cached(2 * one_size + one_size / 2);  // room for two
  auto size_of_entries = [&] {
    std::uint64_t total = 0;
    for (const auto& name : entries()) total += fs::file_size(cache_.path() / "expanded" / name);
    return total;
  };
  bool hit = false;
  EXPECT_EQ(read_through(docs[0], options, &hit), want[0]);
  EXPECT_EQ(read_through(docs[1], options, &hit), want[1]);
  ::usleep(20000);
  EXPECT_EQ(read_through(docs[0], options, &hit), want[0]);  // used again: kept longer
  EXPECT_TRUE(hit);
  ::usleep(20000);
  EXPECT_EQ(read_through(docs[2], options, &hit), want[2]);
  EXPECT_EQ(entries().size(), 2u);
  EXPECT_LE(size_of_entries(), options.expansion_cache_limit);
  EXPECT_EQ(read_through(docs[0], options, &hit), want[0]);
  EXPECT_TRUE(hit) << "the entry used last was dropped";
  EXPECT_EQ(read_through(docs[1], options, &hit), want[1]);
  EXPECT_TRUE(hit) << "expanded again, so a new entry";
  // An expansion larger than the whole cache is read but not kept.
  const auto small = cached(one_size / 2);
  EXPECT_EQ(read_through(docs[3], small, &hit), want[3]);
  EXPECT_FALSE(hit);
  EXPECT_EQ(tmp_.dir().entries(), std::set<std::string>{});
  EXPECT_EQ(entries().size(), 2u);
}

// Two documents one row apart: the entry of one, renamed to the other's key with its own
// check part, does not answer for the other and is removed; so is an entry of any key whose
// check part does not hold (an older program's).
TEST_F(ExpansionCacheReads, AnEntryGivenAnotherDocumentsKeyIsAMissAndRemoved) {
  const Bytes x_db = database_bytes(docs_.path() / "x.db", random_, 300);
  const fs::path x_plain = write("x-plain.db", x_db);
  const fs::path y_plain = write("y-plain.db", x_db);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(y_plain.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db, "UPDATE t SET b = 'theirs' WHERE rowid = 7", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  const fs::path x = write("x.jex", test::gzip_bytes(x_db));
  const fs::path y = write("y.jex", test::gzip_bytes(test::read_bytes(y_plain)));
  const std::string want_x = read_through(x_plain, {});
  ASSERT_NE(want_x, read_through(y_plain, {}));
  ASSERT_EQ(read_through(x, cached()), want_x);
  const std::string x_entry = *entries().begin();
  ASSERT_EQ(read_through(y, cached()), read_through(y_plain, {}));
  std::set<std::string> names = entries();
  names.erase(x_entry);
  const std::string y_entry = *names.begin();
  const fs::path folder = cache_.path() / "expanded";
  const std::string swapped = x_entry.substr(0, 32) + y_entry.substr(32);
  fs::remove(folder / x_entry);
  fs::rename(folder / y_entry, folder / swapped);
  const std::string stale = std::string(32, 'a') + "-0123abcd.sqlite";
  test::write_bytes(folder / stale, x_db);

  bool hit = false;
  EXPECT_EQ(read_through(x, cached(), &hit), want_x);
  EXPECT_TRUE(hit) << "read from a new entry";
  EXPECT_FALSE(entries().contains(swapped));
  EXPECT_FALSE(entries().contains(stale));
  EXPECT_EQ(entries().size(), 1u);
}

// A note holds for the entry it was kept on as it was then: one copied onto another entry,
// or left on an entry written to since, is none; a note that is not the reader's, or that
// would be too long, is not kept.
TEST_F(ExpansionCacheReads, ANoteIsReadOnlyFromTheEntryItWasKeptOn) {
  if (!keeps_user_attributes(cache_.path()))
    GTEST_SKIP() << "the file system keeps no user extended attributes";
  const Bytes x_db = database_bytes(docs_.path() / "x.db", random_, 300);
  const Bytes y_db = database_bytes(docs_.path() / "y.db", random_, 30);
  const fs::path x = write("x.jex", test::gzip_bytes(x_db));
  const fs::path y = write("y.jex", test::gzip_bytes(y_db));
  ASSERT_EQ(read_through(x, cached()), read_through(write("x-plain.db", x_db), {}));
  const std::string x_entry = *entries().begin();
  ASSERT_EQ(read_through(y, cached()), read_through(write("y-plain.db", y_db), {}));
  std::set<std::string> names = entries();
  names.erase(x_entry);
  const fs::path folder = cache_.path() / "expanded";
  const fs::path y_entry = folder / *names.begin();
  {
    auto copy = open_working_copy(x, cached());
    ASSERT_TRUE(copy.has_value() && copy->from_cache());
    EXPECT_EQ(copy->cached_note("rows"), "300");
    EXPECT_EQ(copy->cached_note("other"), std::nullopt);
    EXPECT_FALSE(copy->keep_cached_note("long", std::string(300, '7')));
    EXPECT_EQ(copy->cached_note("long"), std::nullopt);
  }
  // x's note, as its file holds it, put on y's entry.
  std::string x_note(512, '\0');
  const ssize_t n =
      ::getxattr((folder / x_entry).c_str(), "user.jex.note.rows", x_note.data(), x_note.size());
  ASSERT_GT(n, 0);
  x_note.resize(static_cast<std::size_t>(n));
  ASSERT_EQ(::setxattr(y_entry.c_str(), "user.jex.note.rows", x_note.data(), x_note.size(), 0), 0);
  Counted counted = Counted::FromNote;
  EXPECT_EQ(read_through(y, cached(), nullptr, &counted),
            read_through(write("y-plain.db", y_db), {}));
  EXPECT_EQ(counted, Counted::Computed);
  // Written to since the note: the note is none for the file as it is (the entry is a miss,
  // and its next read finds a note of its own).
  const timespec later[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / x_entry).c_str(), later, 0), 0);
  EXPECT_EQ(entry_note(folder / x_entry, "rows"), std::nullopt);
  // A copy that is not from the cache keeps and has no notes.
  auto plain = open_working_copy(write("x-again.db", x_db), {});
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->keep_cached_note("rows", "1"));
  EXPECT_EQ(plain->cached_note("rows"), std::nullopt);
}

// Readers that miss at the same time each publish an entry; all read the document, and one
// entry is left.
TEST_F(ExpansionCacheReads, ReadersAtTheSameTimeAllReadTheDocumentAndLeaveOneEntry) {
  const Bytes db = database_bytes(docs_.path() / "s.db", random_, 2000);
  const fs::path path = write("doc.jex", test::gzip_bytes(db));
  const std::string want = read_through(write("p.db", db), {});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(cache_.path() / "expanded");
    std::vector<pid_t> readers;
    for (int i = 0; i < 4; ++i) {
      const pid_t child = ::fork();
      if (child == 0) ::_exit(read_through(path, cached()) == want ? 0 : 1);
      readers.push_back(child);
    }
    for (const pid_t child : readers) {
      int status = -1;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    bool hit = false;
    EXPECT_EQ(read_through(path, cached(), &hit), want);
    EXPECT_TRUE(hit);
    EXPECT_EQ(entries().size(), 1u);
  }
}

TEST_F(ExpansionCacheReads, AWriterRemovesTheTemporaryFilesOfDeadWritersOnly) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const fs::path folder = cache_.path() / "expanded";
  fs::create_directories(folder);
  const std::string dead = fmt::format("expanding-abc123-{}.sqlite", child);
  const std::string live = fmt::format("expanding-abc123-{}.sqlite", ::getppid());
  const std::string other = fmt::format("other-abc123-{}.sqlite", child);
  for (const auto& name : {dead, live, other}) test::write_bytes(folder / name, {1, 2, 3});
  const Bytes db = database_bytes(docs_.path() / "s.db", random_, 20);
  EXPECT_EQ(read_through(write("doc.jex", test::gzip_bytes(db)), cached()),
            read_through(write("p.db", db), {}));
  std::set<std::string> names = entries();
  EXPECT_FALSE(names.contains(dead));
  EXPECT_TRUE(names.contains(live));
  EXPECT_TRUE(names.contains(other));
  EXPECT_EQ(names.size(), 3u);
}

// The N-th open, read, write or rename failing while an entry is published (it is not
// synced: a lost entry is only a miss): the
// read either fails or reads the document, never a torn entry; no temporary file stays,
// and the next read publishes the entry and reads the same.
TEST_F(ExpansionCacheReads, AFailedCallWhilePublishingLeavesNoTornEntry) {
  using plotvane::platform::testing::Call;
  using plotvane::platform::testing::Faults;
  const Bytes db = database_bytes(docs_.path() / "s.db", random_, 200);
  const std::string expected = read_through(write("p.db", db), {});
  const Bytes gz = test::gzip_bytes(db);
  for (Call kind : {Call::open, Call::read, Call::write, Call::rename}) {
    for (long n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(kind) << " #" << n);
      fs::remove_all(cache_.path() / "expanded");
      const fs::path doc = write("doc.jex", gz);
      std::string outcome;
      long failed = 0;
      {
        Faults faults;
        faults.fail(kind, n, EIO);
        outcome = read_through(doc, cached());
        failed = faults.failures(kind);
      }
      if (outcome != expected) {
        EXPECT_TRUE(outcome.starts_with("open failed")) << outcome;
      }
      for (const auto& name : entries()) EXPECT_FALSE(name.starts_with("expanding-")) << name;
      bool from_cache = false;
      EXPECT_EQ(read_through(doc, cached(), &from_cache), expected);
      EXPECT_TRUE(from_cache);
      EXPECT_EQ(entries().size(), 1u);
      if (failed == 0) {
        EXPECT_GT(n, 1);  // publishing made at least one call of this kind
        break;
      }
      ASSERT_LT(n, 1000);
    }
  }
}

}  // namespace
}  // namespace jex
