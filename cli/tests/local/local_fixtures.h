// Documents and folders for the local-drawing tests: a fresh folder per test (also made
// the process's TMPDIR, so expanded copies land where the test can see them), drawings
// built from the library's schema texts plus a little SQL, and their gzip form.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jex/byte_stream.h"
#include "jex/gzip_codec.h"
#include "jex/schema.h"
#include "plotvane/platform/random.h"

namespace plotvane::cli::testing {

namespace fs = std::filesystem;

// Removes the test folders when the test program ends.
struct FolderSweeper {
  std::vector<fs::path> folders;
  ~FolderSweeper() {
    std::error_code ec;
    for (const auto& f : folders) fs::remove_all(f, ec);
  }
};
inline FolderSweeper folder_sweeper;

inline fs::path fresh_folder() {
  const char* root = std::getenv("PLOTVANE_CLI_TEST_TMP");
  fs::path base = root && *root ? fs::path(root) : fs::temp_directory_path();
  fs::path dir = base / ("local-" + platform::random_alphanumeric(10));
  fs::create_directories(dir / "tmp");
  folder_sweeper.folders.push_back(dir);
  ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  return dir;
}

inline void exec_sql(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// A plain drawing of the current schema (rollback journal, so the file alone holds it)
// with `extra` applied.
inline fs::path make_drawing(const fs::path& path, const std::string& extra = "") {
  std::string schema = std::string(jex::jex_schema_sql()) + "\n" +
                       std::string(jex::version_control_schema_sql()) + "\n" +
                       std::string(jex::search_schema_sql()) + "\nPRAGMA journal_mode = DELETE;\n";
  exec_sql(path, schema);
  if (!extra.empty()) exec_sql(path, extra);
  return path;
}

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string gzip_bytes(const std::string& bytes) {
  fs::path tmp = fs::temp_directory_path() / ("gz-" + platform::random_alphanumeric(8));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  {
    jex::stream::Writer writer(fd, 32768);
    auto member = jex::gzip::MemberWriter::start(writer);
    EXPECT_TRUE(member.has_value());
    EXPECT_TRUE(
        (*member)
            ->write(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
            .has_value());
    EXPECT_TRUE((*member)->finish().has_value());
    EXPECT_TRUE(writer.flush().has_value());
  }
  ::close(fd);
  std::string out = read_bytes(tmp);
  fs::remove(tmp);
  return out;
}

// `plain` compressed into a gzip drawing at `path`.
inline fs::path gzip_drawing(const fs::path& plain, const fs::path& path) {
  write_bytes(path, gzip_bytes(read_bytes(plain)));
  return path;
}

// Names in the test's temporary folder that start with `prefix`.
inline std::vector<std::string> leftovers(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

}  // namespace plotvane::cli::testing
