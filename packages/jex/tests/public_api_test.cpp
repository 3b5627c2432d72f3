// A caller's view of the library: this program includes only the public headers (its build
// target has no access to the library's sources) and works on documents by path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jex/byte_stream.h"
#include "jex/document.h"
#include "jex/gzip_codec.h"
#include "jex/schema.h"
#include "jex/statement_cache.h"
#include "support/one_file_document.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh folder, writes a small document into it through the public calls and
// then reads, streams, edits or opens that document by path. SetUp also points TMPDIR at the
// folder, so temporary files placed through that variable land where leftovers() can see them.
// Tests therefore finish a step, let its working copy go out of scope and then scan the folder for
// names they did not create. slurp() supplies raw bytes for checks that must not depend on the
// library's own reader.
class PublicApi : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("JEX_TEST_TMP");
    fs::path root = base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(root);
    std::string pattern = (root / "public-api-XXXXXX").string();
    // mkdtemp replaces the six X characters in the buffer it is given, so pattern must be writable
    // and holds the real folder name only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string slurp(const fs::path& p) {
    // A file that cannot be opened gives an empty string and no exception, so a missing output
    // shows up as a failed comparison in the calling test.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Files left in the temporary folder besides the ones named.
  std::vector<std::string> leftovers(const std::vector<std::string>& expected) const {
    std::vector<std::string> out;
    // The scan does not descend into subfolders and reports extra names only. An expected file
    // that is missing goes unnoticed here and needs its own check.
    for (const auto& e : fs::directory_iterator(dir_)) {
      auto name = e.path().filename().string();
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) out.push_back(name);
    }
    return out;
  }

  fs::path dir_;
};

TEST_F(PublicApi, WritesReadsListsAndStreamsADocumentByPath) {
  const fs::path doc = dir_ / "drawing.jex";
  ASSERT_TRUE(
      jex::write_document_file(jex::test::one_file_document("public api test"), doc).has_value());
  const std::string bytes = slurp(doc);
  ASSERT_GE(bytes.size(), jex::gzip::kHeader.size());
  EXPECT_EQ(bytes.substr(0, 10), std::string(jex::gzip::kHeader.begin(), jex::gzip::kHeader.end()));

  auto read = jex::read_document_file(doc);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->source, "public api test");
  ASSERT_TRUE(read->files.has_value());
  // The read brings back the file records without their payloads. The bytes of a revision are
  // fetched separately, by the streaming call further down.
  EXPECT_FALSE(read->files_data.has_value());
  EXPECT_EQ(read->files->find("f1")->revisions.find("r1")->mime_type, "text/plain");

  auto listed = jex::list_external_files(doc);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].id, "f1");
  EXPECT_EQ((*listed)[0].active_revision_id, "r1");

  const fs::path out = dir_ / "r1.txt";
  auto streamed =
      jex::stream_payload_to_path(doc, jex::PayloadKind::ExternalFileRevision, "r1", out);
  ASSERT_TRUE(streamed.has_value()) << streamed.error().text();
  // The count is of payload bytes written: "hello" has 5.
  EXPECT_EQ(*streamed, 5u);
  EXPECT_EQ(slurp(out), "hello");
  EXPECT_EQ(leftovers({"drawing.jex", "r1.txt"}), std::vector<std::string>{});
}

TEST_F(PublicApi, ReportsErrorsAsKindsWithTheirTexts) {
  struct Case {
    const char* what;
    jex::Result<std::uint64_t> result;
    jex::JexError::Kind kind;
    std::string text;
  };
  const fs::path doc = dir_ / "drawing.jex";
  ASSERT_TRUE(
      jex::write_document_file(jex::test::one_file_document("public api test"), doc).has_value());
  // Each call runs while its row is being added, so the loop below only compares finished results
  // and the three failures cannot depend on the loop's order.
  std::vector<Case> cases;
  cases.push_back({"missing input",
                   jex::stream_payload_to_path(dir_ / "none.jex", jex::PayloadKind::Checkpoint, "c",
                                               dir_ / "o"),
                   jex::JexError::Kind::Io, "io: No such file or directory"});
  cases.push_back({"unknown checkpoint",
                   jex::stream_payload_to_path(doc, jex::PayloadKind::Checkpoint, "c", dir_ / "o"),
                   jex::JexError::Kind::InvalidData, "invalid data: checkpoint c does not exist"});
  // Revision r1 does exist, so the input side succeeds and the failure comes from the output path,
  // whose parent folder "no" was never created. The kind is OutputFile and not Io, which lets a
  // caller tell the two sides apart.
  cases.push_back({"output folder missing",
                   jex::stream_payload_to_path(doc, jex::PayloadKind::ExternalFileRevision, "r1",
                                               dir_ / "no" / "o"),
                   jex::JexError::Kind::OutputFile, "No such file or directory (os error 2)"});
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.what;
    EXPECT_EQ(c.result.error().kind(), c.kind) << c.what;
    EXPECT_EQ(c.result.error().text(), c.text) << c.what;
  }
  // Neither the missing input nor the unknown checkpoint may leave an output file behind, not even
  // an empty one. The third case names a different path.
  EXPECT_FALSE(fs::exists(dir_ / "o"));
}

TEST_F(PublicApi, WritesAGzipWorkingCopyBackAndLeavesNoWorkingFile) {
  const fs::path doc = dir_ / "drawing.jex";
  ASSERT_TRUE(
      jex::write_document_file(jex::test::one_file_document("public api test"), doc).has_value());
  {
    auto copy = jex::open_working_copy(doc, jex::WorkingCopyOptions{});
    ASSERT_TRUE(copy.has_value()) << copy.error().text();
    EXPECT_EQ(copy->form(), jex::DocumentForm::Gzip);
    EXPECT_FALSE(copy->in_place());
    auto stmt = copy->statements().get("UPDATE jex_document SET source = ?1");
    ASSERT_TRUE(stmt.has_value());
    stmt->bind_text(1, "changed through SQL");
    ASSERT_TRUE(stmt->run().has_value());
    auto back = copy->write_back();
    ASSERT_TRUE(back.has_value()) << back.error().text();
  }
  // The block above has closed, so the statement and then the working copy are already destroyed.
  // Scanning earlier would still find the working file of an open copy.
  EXPECT_EQ(leftovers({"drawing.jex"}), std::vector<std::string>{});
  EXPECT_EQ(slurp(doc).substr(0, 10),
            std::string(jex::gzip::kHeader.begin(), jex::gzip::kHeader.end()));
  // A fresh read from the path shows that the update reached the compressed document and not just
  // the working database.
  auto read = jex::read_document_file(doc);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->source, "changed through SQL");
}

TEST_F(PublicApi, OpensAPlainDocumentInPlaceAndReadsItsSchemaVersion) {
  const fs::path gz = dir_ / "drawing.jex";
  const fs::path plain = dir_ / "plain.jex";
  ASSERT_TRUE(
      jex::write_document_file(jex::test::one_file_document("public api test"), gz).has_value());
  {
    // Expand with the public codec.
    int in = ::open(gz.c_str(), O_RDONLY);
    int out = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    jex::stream::Source source({}, in);
    jex::stream::Writer writer(out, jex::gzip::kInputBufferSize);
    ASSERT_TRUE(jex::gzip::decode_gzip_member(source, writer, jex::gzip::kInputBufferSize));
    // The writer works on the raw descriptor and buffers its output, so the flush has to come
    // before close. Otherwise the end of the database could be missing from plain.jex.
    ASSERT_TRUE(writer.flush());
    ::close(in);
    ::close(out);
  }
  auto form = jex::detect_document_form(plain);
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(*form, jex::DocumentForm::Plain);
  auto copy = jex::open_working_copy(plain, jex::WorkingCopyOptions{});
  ASSERT_TRUE(copy.has_value()) << copy.error().text();
  EXPECT_TRUE(copy->in_place());
  // Opened in place, the working database is the document itself, so statements act directly on
  // this path.
  EXPECT_EQ(copy->database_path(), plain);
  auto stmt = copy->statements().get("PRAGMA user_version");
  ASSERT_TRUE(stmt.has_value());
  // Comparing with true demands both that the step succeeded and that it produced a row. Column 0
  // may be read only after that.
  ASSERT_EQ(stmt->step(), true);
  EXPECT_EQ(sqlite3_column_int64(stmt->get(), 0), jex::kCurrentSchemaVersion);
  EXPECT_EQ(jex::schema_version_text(), "4.0.2");
  // The version text and the number of migrations are pinned as literals, so a change of schema
  // version or a new migration has to be matched here.
  EXPECT_EQ(jex::migration_registry().size(), 12u);
}

// The rules a program can give the working copy: its plain test, no header check, its own
// working-file names, the in-memory copy for reading and failures named by their step.
TEST_F(PublicApi, OpensAWorkingCopyUnderAProgramsOwnRules) {
  const fs::path gz = dir_ / "drawing.jex";
  ASSERT_TRUE(
      jex::write_document_file(jex::test::one_file_document("public api test"), gz).has_value());
  jex::WorkingCopyOptions rules;
  rules.plain_test = jex::WorkingCopyOptions::PlainTest::Prefix15;
  rules.check_header = false;
  rules.working_name = "app_XXXXXX.sqlite";
  // Returns -1 when the statement cannot be prepared or stepped, so a failure appears as a
  // mismatch with the schema version.
  auto user_version = [](jex::WorkingCopy& copy) -> std::int64_t {
    auto stmt = copy.statements().get("PRAGMA user_version");
    if (!stmt || !stmt->step()) return -1;
    return sqlite3_column_int64(stmt->get(), 0);
  };
  std::string plain_bytes;
  {
    auto copy = jex::open_working_copy(gz, rules);
    ASSERT_TRUE(copy.has_value()) << copy.error().detail();
    EXPECT_FALSE(copy->in_place());
    EXPECT_FALSE(copy->in_memory());
    const std::string name = copy->database_path().filename().string();
    EXPECT_TRUE(name.starts_with("app_")) << name;
    // The process id goes between the filled-in pattern and the extension: in process 42 the name
    // app_XXXXXX.sqlite becomes app_, six chosen characters, then -42.sqlite.
    EXPECT_TRUE(name.ends_with("-" + std::to_string(::getpid()) + ".sqlite")) << name;
    EXPECT_EQ(user_version(*copy), jex::kCurrentSchemaVersion);
    // Read while the copy is still open, because the working file is gone once the block ends. The
    // bytes are the expanded database, reused below.
    plain_bytes = slurp(copy->database_path());
  }
  EXPECT_EQ(leftovers({"drawing.jex"}), std::vector<std::string>{});

  // Only 15 bytes decide; the library's own test wants all 16.
  std::string odd = plain_bytes;
  // Index 15 is the sixteenth byte, the first one Prefix15 does not look at. The file therefore
  // still counts as plain under these rules but fails the full header test.
  odd[15] = 'x';
  const fs::path odd_path = dir_ / "odd.jex";
  // The stream is a temporary, closed at the end of this statement, so the bytes are on file
  // before the next open.
  std::ofstream(odd_path, std::ios::binary) << odd;
  {
    auto copy = jex::open_working_copy(odd_path, rules);
    ASSERT_TRUE(copy.has_value()) << copy.error().detail();
    EXPECT_TRUE(copy->in_place());
  }
  EXPECT_EQ(*jex::detect_document_form(odd_path), jex::DocumentForm::RawDeflate);

  // Gzip of something else: opened without the header check (SQLite refuses it at the
  // first statement), refused with it.
  const fs::path garbage = dir_ / "garbage.jex";
  {
    const int fd = ::open(garbage.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    jex::stream::Writer writer(fd, jex::gzip::kInputBufferSize);
    const std::vector<unsigned char> text(4096, 'g');
    ASSERT_TRUE(jex::gzip::write_member(text, writer));
    ASSERT_TRUE(writer.flush());
    ::close(fd);
  }
  {
    auto copy = jex::open_working_copy(garbage, rules);
    ASSERT_TRUE(copy.has_value()) << copy.error().detail();
    auto stmt = copy->statements().get("SELECT 1 FROM sqlite_master");
    // The refusal comes from get() and not from a step, because preparing the statement already
    // makes SQLite read the file's schema.
    ASSERT_FALSE(stmt.has_value());
    EXPECT_EQ(stmt.error().detail(), "file is not a database");
    // Only the header check differs from the rules above, so the same file now fails during the
    // open, at the Expand step, and no working copy is handed out.
    auto checked = rules;
    checked.check_header = true;
    auto refused = jex::open_working_copy(garbage, checked);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().step<jex::OpenStep>(), jex::OpenStep::Expand);
    EXPECT_EQ(refused.error().detail(), jex::gzip::kNotSqliteDatabase);
  }
  fs::remove(garbage);
  EXPECT_EQ(leftovers({"drawing.jex", "odd.jex"}), std::vector<std::string>{});

  // In memory: no working file, read-only, and large databases still take the file.
  auto in_memory = rules;
  // The limit is in bytes: 64u << 20 is 67108864, well above the size of this small database.
  in_memory.memory_limit = 64u << 20;
  {
    auto copy = jex::open_working_copy(gz, in_memory);
    ASSERT_TRUE(copy.has_value()) << copy.error().detail();
    EXPECT_TRUE(copy->in_memory());
    EXPECT_TRUE(copy->database_path().empty());
    // Scanned while the copy is open, unlike the other checks: a working file that was created and
    // later removed would be caught here.
    EXPECT_EQ(leftovers({"drawing.jex", "odd.jex"}), std::vector<std::string>{});
    EXPECT_EQ(user_version(*copy), jex::kCurrentSchemaVersion);
    auto back = copy->write_back();
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error().text(), "invalid data: an in-memory working copy is not written back");
  }
  // The expanded database is larger than 1024 bytes, so the same document falls back to a working
  // file. The limit selects the form and is no error.
  in_memory.memory_limit = 1024;
  {
    auto copy = jex::open_working_copy(gz, in_memory);
    ASSERT_TRUE(copy.has_value()) << copy.error().detail();
    EXPECT_FALSE(copy->in_memory());
  }

  const fs::path fifo = dir_ / "pipe.jex";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.jex");
  const fs::path empty = dir_ / "empty.jex";
  std::ofstream(empty, std::ios::binary).flush();
  // One row per way an open can fail. os_error is 0 where the library itself rejects the input and
  // an errno value where a system call failed. A folder can be opened for reading and fails only
  // when read, hence EISDIR at Expand. The empty file appears twice because its message depends on
  // the plain test in force.
  struct Row {
    fs::path path;
    jex::WorkingCopyOptions::PlainTest test;
    jex::OpenStep step;
    int os_error;
    std::string text;
  } rows[] = {
      {dir_ / "missing.jex", rules.plain_test, jex::OpenStep::OpenInput, ENOENT,
       std::strerror(ENOENT)},
      {fifo, rules.plain_test, jex::OpenStep::NotRegularFile, 0, "not a regular file"},
      {dir_ / "folder.jex", rules.plain_test, jex::OpenStep::Expand, EISDIR, std::strerror(EISDIR)},
      {empty, rules.plain_test, jex::OpenStep::Expand, 0, "invalid gzip header"},
      {empty, jex::WorkingCopyOptions::PlainTest::Header, jex::OpenStep::Expand, 0,
       "empty .jex stream"},
  };
  for (const auto& row : rows) {
    auto options = rules;
    options.plain_test = row.test;
    auto copy = jex::open_working_copy(row.path, options);
    ASSERT_FALSE(copy.has_value()) << row.path;
    EXPECT_EQ(copy.error().step<jex::OpenStep>(), row.step) << row.path;
    EXPECT_EQ(copy.error().os_error(), row.os_error) << row.path;
    EXPECT_EQ(copy.error().detail(), row.text) << row.path;
    // The form learnt ahead of the open comes from the open's own first steps: where those
    // fail, they fail alike, and a FIFO is refused without waiting for a writer.
    auto form = jex::detect_working_copy_form(row.path, options);
    // True for the failures that form detection shares with the open. For the folder under
    // Prefix15 it is false: detection must return a form although the open fails later, at Expand.
    // For the empty file it is true only with the Header test.
    const bool early = row.step == jex::OpenStep::OpenInput ||
                       row.step == jex::OpenStep::NotRegularFile ||
                       row.test == jex::WorkingCopyOptions::PlainTest::Header;
    ASSERT_EQ(form.has_value(), !early) << row.path;
    if (!form) {
      EXPECT_EQ(form.error().step<jex::OpenStep>(), row.step) << row.path;
      EXPECT_EQ(form.error().os_error(), row.os_error) << row.path;
      EXPECT_EQ(form.error().detail(), row.text) << row.path;
    }
  }
  EXPECT_EQ(jex::detect_working_copy_form(gz, rules), jex::DocumentForm::Gzip);
  // The same file was RawDeflate to detect_document_form above. Here the caller's Prefix15 rule
  // decides, as it does in the open.
  EXPECT_EQ(jex::detect_working_copy_form(odd_path, rules), jex::DocumentForm::Plain);
  EXPECT_EQ(leftovers({"drawing.jex", "odd.jex", "pipe.jex", "folder.jex", "empty.jex"}),
            std::vector<std::string>{});
}

}  // namespace
