// The door's open of a file where it lies for SQLite's own upkeep of it (the checkpoint of
// its log, the roll-back of a dead writer's journal, the sources of the copy and the backup):
// the form told without expanding anything, what is no regular file refused before SQLite
// opens it, the file never removed, and no lock of another connection of this process lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "jex/document.h"
#include "jex/write_ahead_log.h"
#include "support/storage_scratch.h"

namespace jex {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ScratchDir;

void exec_or_throw(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : "?";
    sqlite3_free(message);
    throw std::runtime_error(text);
  }
}

void make_plain(const fs::path& path, const std::string& journal_mode) {
  sqlite3* db = test::open_raw(path);
  exec_or_throw(db, "PRAGMA journal_mode = " + journal_mode +
                        "; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                        "INSERT INTO t(v) VALUES ('a'), ('b');");
  sqlite3_close(db);
}

WorkingCopyOptions upkeep(bool read_only = false) {
  WorkingCopyOptions options;
  options.purpose = WorkingCopyOptions::Purpose::Upkeep;
  options.read_only = read_only;
  options.busy_timeout_ms = 0;
  return options;
}

TEST(UpkeepOpen, TellsTheFormOpensWhereItLiesAndNeverRemovesTheFile) {
  test::PrivateTmpdir tmp;
  ScratchDir dir("upkeep-forms");
  const fs::path plain = dir / "plain.jex";
  make_plain(plain, "DELETE");
  const Bytes database = test::read_bytes(plain);
  test::write_bytes(dir / "gzip.jex", test::gzip_bytes(database));
  test::write_bytes(dir / "deflate.jex", test::raw_deflate_bytes(database));
  test::write_bytes(dir / "empty.jex", {});
  ASSERT_EQ(::mkfifo((dir / "pipe.jex").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.jex");
  // Unreadable to this process (not to a superuser, who reads every file).
  test::write_bytes(dir / "unreadable.jex", database);
  fs::permissions(dir / "unreadable.jex", fs::perms::none);
  const bool can_read_all = ::geteuid() == 0;

  struct Row {
    std::string name;
    std::optional<DocumentForm> form;  // nullopt: the open fails at `step`
    OpenStep step = OpenStep::OpenInput;
    int os_error = 0;
  };
  const std::vector<Row> rows = {
      {"plain.jex", DocumentForm::Plain},
      {"gzip.jex", DocumentForm::Gzip},
      {"deflate.jex", DocumentForm::RawDeflate},
      {"empty.jex", DocumentForm::RawDeflate},
      {"pipe.jex", std::nullopt, OpenStep::NotRegularFile},
      {"folder.jex", std::nullopt, OpenStep::NotRegularFile},
      {"missing.jex", std::nullopt, OpenStep::OpenInput, ENOENT},
      {"unreadable.jex", can_read_all ? std::optional(DocumentForm::Plain) : std::nullopt,
       OpenStep::OpenInput, can_read_all ? 0 : EACCES},
      {std::string("plain.jex\0x", 11), std::nullopt, OpenStep::OpenInput, EINVAL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = dir / row.name;
    const std::optional<Bytes> before = fs::is_regular_file(path) && row.form
                                            ? std::optional(test::read_bytes(path))
                                            : std::nullopt;
    for (const bool read_only : {false, true}) {
      {
        auto copy = open_working_copy(path, upkeep(read_only));
        if (!row.form) {
          ASSERT_FALSE(copy);
          EXPECT_EQ(copy.error().step<OpenStep>(), row.step);
          EXPECT_EQ(copy.error().os_error(), row.os_error);
          continue;
        }
        ASSERT_TRUE(copy) << copy.error().text();
        EXPECT_EQ(copy->form(), *row.form);
        EXPECT_TRUE(copy->in_place());
        EXPECT_EQ(copy->database_path(), path);
        EXPECT_EQ(sqlite3_db_readonly(copy->connection(), "main"), read_only ? 1 : 0);
        EXPECT_TRUE(copy->write_back());
      }
      if (before) {
        EXPECT_EQ(test::read_bytes(path), *before);
      }
    }
  }
  EXPECT_TRUE(tmp.dir().entries().empty());
}

// Whether a process other than this one sees a lock on SQLite's lock bytes of `path` (the
// pending, reserved and shared bytes at 1 GiB): a child asks the kernel.
bool locked_for_others(const fs::path& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0x40000000;
    probe.l_len = 512;
    const bool locked = fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::_exit(locked ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(UpkeepOpen, KeepsTheLocksOfAWriterOfTheSameProcess) {
  test::PrivateTmpdir tmp;
  ScratchDir dir("upkeep-locks");
  struct Row {
    const char* call;
    const char* journal_mode;
    std::function<void(const fs::path&)> run;  // its outcome is not the point here
  };
  const std::vector<Row> rows = {
      {"back_up_plain_document", "DELETE",
       [&](const fs::path& d) { (void)back_up_plain_document(d, dir / "backup.jex"); }},
      {"copy_plain_document", "DELETE",
       [&](const fs::path& d) { (void)copy_plain_document(d, dir / "copy.jex"); }},
      {"recover_hot_journal", "DELETE", [](const fs::path& d) { (void)recover_hot_journal(d); }},
      {"checkpoint_wal", "WAL", [](const fs::path& d) { (void)checkpoint_wal(d); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    const fs::path drawing = dir / "d.jex";
    make_plain(drawing, row.journal_mode);
    sqlite3* writer = test::open_raw(drawing);
    exec_or_throw(writer, "PRAGMA wal_autocheckpoint = 0; INSERT INTO t(v) VALUES ('logged');");
    // The writer's transaction: its journal (or log frames) beside the file, its locks held.
    exec_or_throw(writer, "BEGIN IMMEDIATE; INSERT INTO t(v) VALUES ('c');");
    ASSERT_TRUE(fs::exists(dir / (std::string("d.jex") +
                                  (row.journal_mode == std::string("WAL") ? "-wal" : "-journal"))));
    ASSERT_TRUE(locked_for_others(drawing));
    row.run(drawing);
    EXPECT_TRUE(locked_for_others(drawing));
    exec_or_throw(writer, "COMMIT;");
    sqlite3_close(writer);
    sqlite3* reader = test::open_raw(drawing);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT count(*) FROM t", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 4);
    sqlite3_finalize(count);
    sqlite3_close(reader);
    for (const char* name :
         {"d.jex", "d.jex-wal", "d.jex-shm", "backup.jex", "copy.jex", "copy.jex-journal"})
      fs::remove(dir / name);
  }
}

}  // namespace
}  // namespace jex
