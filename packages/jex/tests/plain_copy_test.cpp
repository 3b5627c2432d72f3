// The copy of a plain document under SQLite's lock against SQLite's own reading of the same
// bytes: over generated databases, each with no journal, a dead writer's hot journal, or a
// damaged one, the copy must hold what SQLite reads from a private copy of the file and its
// journal, and the document itself must not change.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "jex/document.h"
#include "support/storage_scratch.h"

namespace fs = std::filesystem;
using jex::test::ScratchDir;

namespace {

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void exec_or_die(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::_Exit(3);
}

// Every row of the database as text, or nullopt where SQLite cannot read it.
std::optional<std::string> rows_of(const fs::path& path) {
  sqlite3* db = nullptr;
  std::optional<std::string> out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id, v, hex(b) FROM t ORDER BY id", -1, &st, nullptr) ==
        SQLITE_OK) {
      std::string text;
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (int c = 0; c < 3; ++c) {
          const auto* v = sqlite3_column_text(st, c);
          text += v != nullptr ? reinterpret_cast<const char*>(v) : "NULL";
          text += '|';
        }
        text += '\n';
      }
      if (rc == SQLITE_DONE) out = std::move(text);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// A database of `rows` rows in rollback-journal mode.
void make_database(const fs::path& path, std::mt19937& rng, int rows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  exec_or_die(db, "PRAGMA page_size = 1024; CREATE TABLE t (id INTEGER PRIMARY KEY, v, b);");
  exec_or_die(db, "BEGIN");
  for (int i = 0; i < rows; ++i) {
    exec_or_die(db, "INSERT INTO t (v, b) VALUES ('r" + std::to_string(rng() % 100000) +
                        "', randomblob(" + std::to_string(rng() % 300) + "))");
  }
  exec_or_die(db, "COMMIT");
  sqlite3_close(db);
}

// A writer that changes every row with a tiny cache (so its pages reach the file) and dies
// before it commits, leaving a hot journal beside the file.
void die_inside_a_write(const fs::path& path) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::_Exit(2);
    exec_or_die(db, "PRAGMA cache_size = 2; BEGIN IMMEDIATE; UPDATE t SET v = 'dead writer';");
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

TEST(PlainCopy, HoldsWhatSqliteReadsAndLeavesTheDocumentAlone) {
  const char* more = std::getenv("PLOTVANE_PLAIN_COPY_ROUNDS");
  const int rounds = more != nullptr ? std::atoi(more) : 12;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::mt19937 rng(9100 + round);
    ScratchDir dir("plain-copy");
    const fs::path drawing = dir / "d.jex";
    make_database(drawing, rng, 50 + static_cast<int>(rng() % 400));
    const fs::path journal = dir / "d.jex-journal";
    const int shape = round % 4;  // none, hot, hot and cut short, hot with damaged bytes
    if (shape != 0) {
      die_inside_a_write(drawing);
      ASSERT_TRUE(fs::exists(journal));
      std::string held = bytes_of(journal);
      if (shape == 2) held.resize(rng() % held.size());
      if (shape == 3)
        for (int i = 0; i < 8; ++i) held[rng() % held.size()] ^= static_cast<char>(1 + rng() % 255);
      std::ofstream(journal, std::ios::binary | std::ios::trunc) << held;
    }
    const std::string file_before = bytes_of(drawing);
    const std::string journal_before = fs::exists(journal) ? bytes_of(journal) : "";

    // SQLite's reading: a private copy of the file and its journal, opened for writing so a
    // hot journal is played back there.
    fs::create_directory(dir / "reference");
    fs::copy_file(drawing, dir / "reference" / "d.jex");
    if (fs::exists(journal)) fs::copy_file(journal, dir / "reference" / "d.jex-journal");
    const auto expected = rows_of(dir / "reference" / "d.jex");
    if (shape == 1) {  // the dead writer's pages are in the file: its bytes alone read otherwise
      fs::create_directory(dir / "alone");
      fs::copy_file(drawing, dir / "alone" / "d.jex");
      EXPECT_NE(rows_of(dir / "alone" / "d.jex"), expected);
    }

    const fs::path target = dir / "copy.jex";
    auto copied = jex::copy_plain_document(drawing, target);
    EXPECT_EQ(bytes_of(drawing), file_before);
    EXPECT_EQ(fs::exists(journal) ? bytes_of(journal) : "", journal_before);
    if (!expected) continue;  // what SQLite cannot read, the copy need not either
    ASSERT_TRUE(copied) << copied.error().text();
    EXPECT_EQ(rows_of(target), expected);
    EXPECT_FALSE(fs::exists(dir / "copy.jex-journal"));
  }
}
