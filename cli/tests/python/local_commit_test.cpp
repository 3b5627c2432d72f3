// The commit of run_local_python under faults at each step, with a stand-in interpreter
// that answers as the worker does.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "jex/document.h"
#include "plotvane/platform/file_lock.h"
#include "plotvane/platform/sha256.h"
#include "plotvane/platform/testing/faults.h"
#include "plotvane/runtime/profile.h"
#include "python/local_python.h"
#include "support/file_text.h"

namespace plotvane::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A new document whose document row says `id`, gzip-compressed or plain.
void write_document(const fs::path& path, const std::string& id, bool plain = false) {
  jex::ExportedDataState document;
  document.id = id;
  const fs::path packed = plain ? fs::path(path.string() + ".gz") : path;
  ASSERT_TRUE(jex::write_document_file(document, packed).has_value());
  if (!plain) return;
  auto copy = jex::open_working_copy(packed, jex::WorkingCopyOptions{});
  ASSERT_TRUE(copy.has_value());
  fs::copy_file(copy->database_path(), path, fs::copy_options::overwrite_existing);
  fs::remove(packed);
}

// The bytes of a plain document changed by `sql`.
std::string changed_document(const fs::path& path, const char* sql) {
  write_document(path, "changed", true);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::string bytes = read_all(path);
  fs::remove(path);
  return bytes;
}

std::optional<std::string> document_id(const fs::path& path) {
  auto read = jex::read_document_file(path);
  if (!read) return "unreadable: " + read.error().text();
  return read->id;
}

class Commit : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::string(PLOTVANE_CLI_TEST_TMP) + "/commit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "drawings");
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    // Stand-in interpreters compile nothing: no cache folder for the worker's byte-code.
    std::ofstream(root_ / "no-cache");
    setenv("XDG_CACHE_HOME", (root_ / "no-cache").c_str(), 1);
    write_document(root_ / "update.bin", "updated");
    update_ = read_all(root_ / "update.bin");
    drawing_ = root_ / "drawings" / "d.jex";
    write_document(drawing_, "original");
    original_ = read_all(drawing_);
    set_executable_dir_for_tests(root_);
  }
  void TearDown() override {
    set_executable_dir_for_tests(std::nullopt);
    unsetenv("TMPDIR");
    unsetenv("XDG_CACHE_HOME");
    fs::remove_all(root_);
  }
  // The job writes the update and names `hash` as its base; a rebase writes it too.
  void interpreter(const std::string& hash) {
    const fs::path python = root_ / "python";
    std::ofstream(python) << "#!/bin/sh\ncat >/dev/null\ncp '" << (root_ / "update.bin").string()
                          << "' \"$PLOTVANE_PYTHON_DRAWING_OUTPUT\"\n"
                          << "if [ \"$8\" = --rebase-local-drawing ]; then echo rebase >> '"
                          << (root_ / "rebases").string() << "'; echo '{}'; exit 0; fi\n"
                          << "echo "
                             "'{\"result\":{\"updatedDrawingPath\":\"'\"$PLOTVANE_PYTHON_DRAWING_"
                             "OUTPUT\"'\",\"drawingBaseHash\":\""
                          << hash << "\"}}'\n";
    fs::permissions(python, fs::perms::owner_all);
    std::ofstream(root_ / "python-runtime.json")
        << json{{"schemaVersion", 2}, {"pythonPath", python.string()}}.dump();
  }
  bool clean() {
    for (const auto& entry : fs::directory_iterator(root_ / "drawings")) {
      if (entry.path().filename().string().starts_with(".tmp")) return false;
    }
    auto lock = platform::acquire_drawing_lock(drawing_);  // would wait for a lock still held
    return lock.has_value() && fs::is_empty(root_ / "tmp");
  }
  fs::path root_, drawing_;
  std::string update_, original_;
};

TEST_F(Commit, WritesTheUpdateAsIsOrAfterARebase) {
  for (bool same_base : {true, false}) {
    SCOPED_TRACE(same_base);
    write_document(drawing_, "original");
    fs::permissions(drawing_,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    interpreter(same_base ? plotvane::platform::sha256_hex(original_) : std::string(64, '0'));
    auto response = run_local_python(drawing_.string(), "pass", "none", true);
    ASSERT_TRUE(response.has_value()) << response.error().display();
    EXPECT_EQ(read_all(drawing_), update_);
    EXPECT_EQ((*response)["result"]["savedBytes"], update_.size());
    EXPECT_EQ((*response)["result"]["mutated"], true);
    EXPECT_FALSE((*response)["result"].contains("updatedDrawingPath"));
    EXPECT_EQ(fs::status(drawing_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(fs::exists(root_ / "rebases"), !same_base);
    EXPECT_TRUE(clean());
  }
}

// The N-th start of a child, write, fsync or rename failing, for every N the run
// reaches, with the job's base the drawing as it is or an older one (then the rebase runs
// as a second child): the run fails and keeps the drawing, or the drawing is the update;
// either way the lock is free and no temporary file is left.
TEST_F(Commit, AFailedSystemCallLeavesTheDrawingWholeTheLockAndNoTemporaryFile) {
  using plotvane::platform::testing::Call;
  using plotvane::platform::testing::Faults;
  for (auto [plain, same_base] :
       {std::pair{false, true}, {false, false}, {true, true}, {true, false}}) {
    // A plain drawing is committed through SQLite, which neither syncs nor renames here.
    // Writes, some forty a run and twice that with a rebase, are swept on runs without one.
    std::vector<Call> kinds{Call::spawn};
    if (same_base) kinds.push_back(Call::write);
    if (!plain) kinds.insert(kinds.end(), {Call::fsync, Call::rename});
    for (Call kind : kinds) {
      for (long n = 1;; ++n) {
        SCOPED_TRACE(::testing::Message()
                     << static_cast<int>(kind) << " #" << n << (plain ? ", plain" : ", gzip")
                     << (same_base ? "" : ", rebased"));
        write_document(drawing_, "original", plain);
        const std::string original = read_all(drawing_);
        interpreter(same_base ? plotvane::platform::sha256_hex(original) : std::string(64, '0'));
        fs::remove(root_ / "rebases");
        long failed = 0;
        bool ran = false;
        {
          Faults faults;
          faults.fail(kind, n, EIO);
          ran = run_local_python(drawing_.string(), "pass", "none", true).has_value();
          failed = faults.failures(kind);
        }
        // A plain drawing takes the update's rows in place, so only a gzip one equals it.
        if (!ran) {
          EXPECT_EQ(read_all(drawing_), original);
        } else {
          if (!plain) {
            EXPECT_EQ(read_all(drawing_), update_);
          }
          EXPECT_EQ(fs::exists(root_ / "rebases"), !same_base);
        }
        EXPECT_TRUE(clean());
        if (failed == 0) {
          EXPECT_TRUE(ran);
          EXPECT_GT(n, 1);  // the run made at least one call of this kind
          break;
        }
        ASSERT_LT(n, 1000);
      }
    }
  }
}

TEST_F(Commit, AnUpdateWithoutMutationIsARenderError) {
  interpreter(plotvane::platform::sha256_hex(original_));
  auto response = run_local_python(drawing_.string(), "pass", "none", false);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().exit_code(), 5);
  EXPECT_EQ(response.error().display(),
            "Render error: Rendering code attempted to update the drawing");
  EXPECT_EQ(read_all(drawing_), original_);
  EXPECT_TRUE(clean());
}

TEST_F(Commit, ARebasedResultThatIsNoDocumentIsRefused) {
  interpreter(std::string(64, '0'));
  // The job's update is a document; the rebase writes something else.
  std::ofstream(root_ / "python")
      << "#!/bin/sh\ncat >/dev/null\n"
      << "if [ \"$8\" = --rebase-local-drawing ]; then echo junk > "
         "\"$PLOTVANE_PYTHON_DRAWING_OUTPUT\"; echo '{}'; exit 0; fi\n"
      << "cp '" << (root_ / "update.bin").string() << "' \"$PLOTVANE_PYTHON_DRAWING_OUTPUT\"\n"
      << "echo '{\"result\":{\"updatedDrawingPath\":\"'\"$PLOTVANE_PYTHON_DRAWING_OUTPUT\"'\"}}'\n";
  auto response = run_local_python(drawing_.string(), "pass", "none", true);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().display(), "Invalid drawing update: not a drawing document");
  EXPECT_EQ(read_all(drawing_), original_);
  EXPECT_TRUE(clean());
}

TEST_F(Commit, APlainDrawingTakesTheUpdateInPlaceAndStaysPlain) {
  for (bool same_base : {true, false}) {
    SCOPED_TRACE(same_base);
    write_document(drawing_, "original", true);
    const auto identity = fs::status(drawing_).permissions();
    interpreter(same_base ? plotvane::platform::sha256_hex(read_all(drawing_))
                          : std::string(64, '0'));
    auto response = run_local_python(drawing_.string(), "pass", "none", true);
    ASSERT_TRUE(response.has_value()) << response.error().display();
    EXPECT_EQ(document_id(drawing_), "updated");
    EXPECT_TRUE(read_all(drawing_).starts_with(std::string("SQLite format 3\0", 16)));
    EXPECT_EQ((*response)["result"]["savedBytes"], fs::file_size(drawing_));
    EXPECT_EQ(fs::status(drawing_).permissions(), identity);
    EXPECT_EQ(fs::exists(root_ / "rebases"), !same_base);
    fs::remove(root_ / "rebases");
    EXPECT_TRUE(clean());
  }
}

TEST_F(Commit, AnUpdateThatDoesNotReadIsRefusedAndTheDrawingKept) {
  const std::string header("SQLite format 3\0", 16);
  const struct {
    const char* what;
    std::string bytes;
    const char* error;
  } updates[] = {
      {"a header and no database", header + std::string(5000, '\xff'),
       "Invalid drawing update: db: sqlite error: file is not a database"},
      {"a document with a table the reader needs gone",
       changed_document(root_ / "changed.jex", "DROP TABLE layers"),
       "Invalid drawing update: sqlite: no such table: layers"},
  };
  for (bool plain : {false, true}) {
    for (const auto& u : updates) {
      SCOPED_TRACE(std::string(u.what) + (plain ? ", plain" : ", gzip"));
      write_document(drawing_, "original", plain);
      const std::string before = read_all(drawing_);
      std::ofstream(root_ / "update.bin", std::ios::binary | std::ios::trunc) << u.bytes;
      interpreter(plotvane::platform::sha256_hex(before));
      auto response = run_local_python(drawing_.string(), "pass", "none", true);
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().exit_code(), 1);
      EXPECT_EQ(response.error().display(), u.error);
      EXPECT_EQ(read_all(drawing_), before);
      EXPECT_TRUE(clean());
    }
  }
}

}  // namespace
}  // namespace plotvane::cli
