// Read and export sessions: inputs of every form made at test time, their exact failure
// texts, working files that never outlive a session, and exports that standard readers take.
#include "storage/sessions/session.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <regex>

#include "document/session_reads.h"
#include "jex/byte_stream.h"
#include "jex/document.h"
#include "jex/gzip_codec.h"
#include "plotvane/platform/testing/faults.h"
#include "storage/schema/database.h"
#include "storage/sessions/document_copy.h"
#include "storage/sessions/session_files.h"
#include "support/legacy_documents.h"
#include "support/one_file_document.h"
#include "support/storage_scratch.h"

namespace jex {
namespace {

using test::Bytes;
using test::exec;
using test::one;
using test::rows;

// Must stay the first test of this file: the first working name of a process carries the
// counter value 0.
TEST(SessionTempPath, NamesCarryPrefixPidClockAndCounter) {
  test::PrivateTmpdir tmp;
  auto first = allocate_session_temp_path("jex-import");
  auto second = allocate_session_temp_path("jex-import");
  ASSERT_TRUE(first.has_value() && second.has_value());
  const std::regex form(R"(jex-import-(\d+)-(\d+)-(\d+)\.sqlite)");
  std::smatch a, b;
  const std::string na = first->path.filename().string(), nb = second->path.filename().string();
  ASSERT_TRUE(std::regex_match(na, a, form)) << na;
  ASSERT_TRUE(std::regex_match(nb, b, form)) << nb;
  EXPECT_EQ(a[1], std::to_string(::getpid()));
  EXPECT_EQ(a[3], "0");
  EXPECT_EQ(std::stoull(b[3]), std::stoull(a[3]) + 1);
  EXPECT_EQ(first->path.parent_path(), tmp.dir().path());
  struct stat st {};
  ASSERT_EQ(::stat(first->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  ::close(first->fd);
  ::close(second->fd);
  remove_session_files(first->path);
  remove_session_files(second->path);
}

// "<folder>/a\0b.jex": a name that must not be cut short to "<folder>/a".
std::string doc_path_with_nul(const std::filesystem::path& folder) {
  std::string p = (folder / "a").string();
  p.push_back('\0');
  p += "b.jex";
  return p;
}

class Sessions : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(tmp_.dir().entries(), std::set<std::string>{}) << "working files left behind";
  }

  // A current document with one jex_document row, as plain SQLite bytes.
  Bytes plain_document(const std::string& id = "doc-1") {
    const auto path = inputs_ / ("made-" + std::to_string(made_++) + ".jex");
    auto db = open_or_bootstrap_document(path.string());
    EXPECT_TRUE(db.has_value());
    exec(*db, "INSERT INTO jex_document VALUES ('" + id + "', '1', 'test', 'drawing', NULL)");
    sqlite3_close_v2(*db);
    return test::read_bytes(path);
  }
  std::filesystem::path input(const Bytes& bytes) {
    const auto path = inputs_ / ("in-" + std::to_string(made_++) + ".jex");
    test::write_bytes(path, bytes);
    return path;
  }
  // "ok:<document id>" or the error text.
  std::string read_outcome(const std::filesystem::path& path) {
    auto session = open_for_read(path);
    if (!session) return session.error().text();
    return "ok:" + one(session->connection(), "SELECT id FROM jex_document");
  }

  test::ScratchDir inputs_{"inputs"};  // made before TMPDIR moves
  test::PrivateTmpdir tmp_;
  int made_ = 0;
};

TEST_F(Sessions, InputFormsOpenOrFailWithTheirTexts) {
  const Bytes doc = plain_document();
  Bytes two_members = test::gzip_bytes(doc);
  const Bytes second = test::gzip_bytes(test::to_bytes("second member"));
  two_members.insert(two_members.end(), second.begin(), second.end());
  Bytes trailing = test::gzip_bytes(doc);
  trailing.insert(trailing.end(), {'j', 'u', 'n', 'k', 0, 1, 2});
  Bytes bad_crc = test::gzip_bytes(doc);
  bad_crc[bad_crc.size() - 6] ^= 0xFF;
  Bytes bad_method = test::gzip_bytes(doc);
  bad_method[2] = 7;
  Bytes sqlite_then_garbage(doc.begin(), doc.begin() + 16);
  sqlite_then_garbage.resize(8192, 0xAB);

  struct Case {
    const char* name;
    Bytes bytes;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"plain", doc, "ok:doc-1"},
      {"gzip", test::gzip_bytes(doc), "ok:doc-1"},
      {"two gzip members", two_members, "ok:doc-1"},
      {"gzip with trailing bytes", trailing, "ok:doc-1"},
      {"raw deflate", test::raw_deflate_bytes(doc), "ok:doc-1"},
      {"empty", {}, "invalid data: empty .jex stream"},
      {"one byte", {0x00}, "io: corrupt deflate stream"},
      {"garbage", test::to_bytes("hello world, this is not a drawing"),
       "io: corrupt deflate stream"},
      {"truncated gzip", Bytes(two_members.begin(), two_members.begin() + 40),
       "io: corrupt deflate stream"},
      {"under 16 bytes after decoding", test::raw_deflate_bytes(test::to_bytes("SQLite")),
       "io: failed to fill whole buffer"},
      {"gzip payload that is not SQLite", test::gzip_bytes(test::to_bytes(std::string(64, 'z'))),
       "invalid data: decoded .jex payload does not start with SQLite header"},
      {"gzip checksum mismatch", bad_crc,
       "io: corrupt gzip stream does not have a matching checksum"},
      {"gzip header with another method", bad_method, "io: invalid gzip header"},
      {"gzip header cut short", {0x1F, 0x8B, 0x08}, "io: invalid gzip header"},
      {"SQLite header then garbage", sqlite_then_garbage,
       "db: sqlite error: file is not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = input(c.bytes);
    EXPECT_EQ(read_outcome(path), c.outcome);
    EXPECT_EQ(test::read_bytes(path), c.bytes) << "input changed";
    EXPECT_EQ(tmp_.dir().entries(), std::set<std::string>{});
  }
  EXPECT_EQ(read_outcome(inputs_ / "missing.jex"), "io: No such file or directory");
  const std::filesystem::path with_nul(doc_path_with_nul(inputs_.path()));
  EXPECT_EQ(read_outcome(with_nul), "io: path contains a NUL byte");
}

// Plain single-member gzip files are decoded in one call from memory; the result is the
// streaming decoder's. Other headers and any damage are left to the streaming decoder.
TEST_F(Sessions, WholeFileGzipDecodingMatchesStreamingOrStepsAside) {
  const Bytes doc = plain_document();
  const Bytes member = test::gzip_bytes(doc);
  // The same member with a header CRC (FLG.FHCRC) before the deflate data.
  Bytes with_header_crc(member.begin(), member.begin() + 10);
  with_header_crc[3] = 0x02;
  const uLong header_crc = crc32(0L, with_header_crc.data(), 10) & 0xFFFF;
  with_header_crc.push_back(static_cast<unsigned char>(header_crc));
  with_header_crc.push_back(static_cast<unsigned char>(header_crc >> 8));
  with_header_crc.insert(with_header_crc.end(), member.begin() + 10, member.end());
  Bytes bad_crc = member;
  bad_crc[bad_crc.size() - 6] ^= 0xFF;

  struct Case {
    const char* name;
    Bytes bytes;
    bool at_once;
  };
  const Case cases[] = {
      {"one plain member", member, true},
      {"a header CRC", with_header_crc, false},
      {"a bad checksum", bad_crc, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto in_path = input(c.bytes);
    const auto out_path = inputs_ / ("out-" + std::to_string(made_++));
    const int in = ::open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    stream::Writer writer(out, gzip::kInputBufferSize);
    auto decoded = gzip::decode_gzip_file_at_once(in, writer);
    ASSERT_TRUE(writer.flush());
    ::close(in);
    ::close(out);
    EXPECT_EQ(decoded.has_value(), c.at_once);
    if (decoded) {
      ASSERT_TRUE(decoded->has_value()) << decoded->error().detail();
      EXPECT_EQ(**decoded, doc.size());
      EXPECT_EQ(test::read_bytes(out_path), doc);
    } else {
      EXPECT_EQ(std::filesystem::file_size(out_path), 0u) << "wrote before stepping aside";
    }
  }
  EXPECT_EQ(read_outcome(input(with_header_crc)), "ok:doc-1");
}

// A header CRC that does not match gets the streaming decoder's verdict on every path,
// those that expand a small document into memory included; the right one reads everywhere.
TEST_F(Sessions, AHeaderCrcIsCheckedOnEveryReadPath) {
  const Bytes member = test::gzip_bytes(plain_document());
  auto with_header_crc = [&](bool right) {
    Bytes bytes(member.begin(), member.begin() + 10);
    bytes[3] = 0x02 | 0x08;  // FHCRC and a file name before it
    for (char c : std::string("plan.jex")) bytes.push_back(static_cast<unsigned char>(c));
    bytes.push_back(0);
    const uLong crc =
        (crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())) & 0xFFFF) ^ (right ? 0 : 0x0100);
    bytes.push_back(static_cast<unsigned char>(crc));
    bytes.push_back(static_cast<unsigned char>(crc >> 8));
    bytes.insert(bytes.end(), member.begin() + 10, member.end());
    return bytes;
  };
  for (const bool right : {true, false}) {
    SCOPED_TRACE(right ? "right header CRC" : "wrong header CRC");
    const auto path = input(with_header_crc(right));
    const std::string expected = right ? "ok:doc-1" : "io: invalid gzip header";
    EXPECT_EQ(read_outcome(path), expected) << "through the working file";
    WorkingCopyOptions read;
    read.purpose = WorkingCopyOptions::Purpose::Read;
    read.memory_limit = 64u << 20;
    auto session = open_working_copy(path, read);
    EXPECT_EQ(session ? "ok:" + one(session->connection(), "SELECT id FROM jex_document")
                      : session.error().text(),
              expected)
        << "through memory";
    if (session) {
      EXPECT_TRUE(session->in_memory()) << "not read in memory";
    }
    WorkingCopyOptions options;
    options.memory_limit = 64u << 20;
    auto copy = open_working_copy(path, options);
    EXPECT_EQ(copy ? "ok:" + one(copy->connection(), "SELECT id FROM jex_document")
                   : copy.error().detail(),
              right ? expected : "invalid gzip header")
        << "working copy in memory";
    if (copy) {
      EXPECT_TRUE(copy->in_memory());
    }
  }
}

// Seeded: the one-call expansion into memory gives the streaming decoder's bytes (WAL flags
// cleared) or steps aside, for sound members and for damaged or lying ones (flipped bytes,
// header fields with right and wrong CRCs, cut or padded streams, trailers that lie about
// the length) with limits just around their sizes; it never accepts what streaming refuses.
TEST_F(Sessions, InMemoryExpansionAgreesWithTheStreamingDecoder) {
  std::mt19937 random(54010);
  const int rounds = 60;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    Bytes doc = plain_document("doc-" + std::to_string(round));
    if (round % 2 == 1) doc[18] = doc[19] = 2;  // a WAL document
    Bytes member = test::gzip_bytes(doc);
    switch (round % 8) {
      case 0:
        break;
      case 1:
        member[random() % member.size()] ^= static_cast<unsigned char>(1 + random() % 255);
        break;
      case 2: {  // a header CRC, right or wrong, after a file name
        Bytes head(member.begin(), member.begin() + 10);
        head[3] = 0x0A;
        head.insert(head.end(), {'d', '.', 'j', 'e', 'x', 0});
        const uLong crc = (crc32(0L, head.data(), static_cast<uInt>(head.size())) & 0xFFFF) ^
                          (random() % 2 == 0 ? 0 : 1 + random() % 0xFFFF);
        head.push_back(static_cast<unsigned char>(crc));
        head.push_back(static_cast<unsigned char>(crc >> 8));
        head.insert(head.end(), member.begin() + 10, member.end());
        member = head;
        break;
      }
      case 3:
        member.resize(10 + random() % (member.size() - 10));
        break;
      case 4:
        member.insert(member.end(), random() % 40, static_cast<unsigned char>(random()));
        break;
      case 5:  // the stored length lies by a little
        member[member.size() - 4] += static_cast<unsigned char>(random() % 2 == 0 ? 1 : 255);
        break;
      case 6:
        member[3] |= static_cast<unsigned char>(0x20 << (random() % 3));  // reserved flags
        break;
      case 7:  // zeros after the database in the same member
        doc.resize(doc.size() + random() % 5000, 0);
        member = test::gzip_bytes(doc);
        break;
    }
    const auto path = input(member);
    // The slow path: the streaming decoder into a file.
    const auto streamed_path = inputs_ / ("streamed-" + std::to_string(made_++));
    std::optional<Bytes> streamed;
    {
      const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      const int out = ::open(streamed_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ASSERT_GE(in, 0);
      ASSERT_GE(out, 0);
      stream::Source source({}, in);
      stream::Writer writer(out, gzip::kInputBufferSize);
      auto decoded = gzip::decode_gzip_member(source, writer, gzip::kInputBufferSize,
                                              gzip::DecodeBound::SqliteHeader);
      const bool flushed = writer.flush().has_value();
      ::close(in);
      ::close(out);
      if (decoded && flushed) streamed = test::read_bytes(streamed_path);
    }
    const std::uint64_t isize = doc.size();
    for (const std::uint64_t limit : {isize - 1, isize, isize + 1, std::uint64_t{64} << 20}) {
      SCOPED_TRACE(limit);
      const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(in, 0);
      auto image = expand_into_memory(in, limit);
      EXPECT_EQ(::lseek(in, 0, SEEK_CUR), 0) << "read other than by position";
      ::close(in);
      if (!image) continue;
      ASSERT_TRUE(streamed.has_value()) << "accepted in memory, refused by streaming";
      Bytes held(image->bytes.get(), image->bytes.get() + image->size);
      Bytes expected = *streamed;
      if (expected.size() > 19) {
        for (int at : {18, 19})
          if (expected[at] == 2) expected[at] = 1;
      }
      EXPECT_TRUE(held == expected) << "different bytes in memory";
      EXPECT_LE(image->capacity, limit);
    }
  }
}

// Sets the page count an SQLite header declares (big-endian, offset 28).
void declare_pages(Bytes& db, std::uint32_t pages) {
  for (int i = 0; i < 4; ++i) db[28 + i] = static_cast<unsigned char>(pages >> (24 - 8 * i));
}

// A compressed input decodes no further than its database: a payload that is not SQLite
// stops at its first bytes, a database stops at the size its header declares, and a size
// the input or the temporary folder cannot hold is refused before anything is written.
TEST_F(Sessions, ExpansionStopsAtTheHeaderAndAtTheDeclaredSize) {
  const Bytes doc = plain_document();
  const std::uint32_t page_size = (std::uint32_t(doc[16]) << 8) | doc[17];
  constexpr std::size_t kBomb = 24u << 20;

  // Zeros whose stream breaks off at the end: decoding them all would find the break.
  Bytes cut_zeros = test::raw_deflate_bytes(Bytes(kBomb, 0));
  cut_zeros.resize(cut_zeros.size() / 2);
  Bytes gzip_zeros = test::gzip_bytes(Bytes(kBomb, 0));
  gzip_zeros[gzip_zeros.size() - 6] ^= 0xFF;  // checksum only a whole decode would check
  // A header that declares the database and zeros after it as pages.
  Bytes padded = doc;
  padded.resize(doc.size() + kBomb, 0);
  Bytes large = padded;
  declare_pages(large, static_cast<std::uint32_t>(large.size() / page_size));
  // A header that declares far more than a small member holds.
  Bytes huge = doc;
  declare_pages(huge, 0x7FFFFFFF);
  const Bytes huge_member = test::gzip_bytes(huge);
  const std::uint64_t huge_size = std::uint64_t{page_size} * 0x7FFFFFFF;

  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::uint64_t> free_space;
    std::string outcome;
  };
  const std::string not_sqlite =
      "invalid data: decoded .jex payload does not start with SQLite header";
  const std::vector<Case> cases = {
      {"raw deflate zeros", cut_zeros, std::nullopt, not_sqlite},
      {"gzip zeros", gzip_zeros, std::nullopt, not_sqlite},
      {"declared size that fits", test::gzip_bytes(large), std::nullopt, "ok:doc-1"},
      {"declared size beyond the free space", test::gzip_bytes(large), large.size() - 1,
       fmt::format("io: decoded .jex payload declares {} bytes, more than the {} bytes free in "
                   "the temporary folder {}",
                   large.size(), large.size() - 1, tmp_.dir().path().string())},
      {"declared size beyond the input", huge_member, std::nullopt,
       fmt::format("invalid data: decoded .jex payload declares {} bytes, more than {} "
                   "compressed bytes can hold",
                   huge_size, huge_member.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_free_space_for_tests(c.free_space);
    EXPECT_EQ(read_outcome(input(c.bytes)), c.outcome);
    EXPECT_EQ(tmp_.dir().entries(), std::set<std::string>{});
  }
  set_free_space_for_tests(std::nullopt);
}

TEST_F(Sessions, OlderUnsupportedDocumentFailsAndStaysAsItWas) {
  const auto path = inputs_ / "old.jex";
  sqlite3* raw = test::open_raw(path);
  exec(raw, "CREATE TABLE t(x); PRAGMA user_version = 5;");
  sqlite3_close(raw);
  const Bytes before = test::read_bytes(path);
  EXPECT_EQ(read_outcome(path),
            "db: bootstrap error: unsupported schema version 5; expected 0 or 4000002");
  EXPECT_EQ(test::read_bytes(path), before);
}

// A read and then the listing on one session give what the two calls by path give, each
// on a session of its own: for a current document and for the oldest and the newest older
// layout, which the session upgrades once for both. The upgrade that adds the charter stamps it
// with the clock, which may have moved on between two upgrades.
TEST_F(Sessions, AReadAndAListingOnOneCopyGiveWhatTheCallsByPathGive) {
  std::vector<std::filesystem::path> documents{inputs_ / "current.jex"};
  ASSERT_TRUE(write_document_file(test::one_file_document("one session"), documents[0]));
  const auto versions = test::legacy_versions();
  for (std::int64_t version : {versions.front(), versions.back()}) {
    documents.push_back(inputs_ / fmt::format("legacy-{}.jex", version));
    test::build_legacy_document(documents.back(), version);
  }
  for (const auto& path : documents) {
    auto copy = open_document_to_read(path);
    ASSERT_TRUE(copy) << path << ": " << copy.error().text();
    auto read = read_copy_document(*copy);
    const auto listed = list_copy_external_files(*copy);
    auto read_by_path = read_document_file(path);
    const auto listed_by_path = list_external_files(path);
    ASSERT_TRUE(read && read_by_path && listed && listed_by_path) << path;
    if (read->charter && read_by_path->charter)
      read->charter->updated_at = read_by_path->charter->updated_at;
    EXPECT_TRUE(*read == *read_by_path) << path;
    EXPECT_EQ(*listed, *listed_by_path) << path;
    EXPECT_FALSE(listed->empty()) << path;
  }
}

TEST_F(Sessions, ReadSessionIsQueryOnlyInAPrivateWorkingFile) {
  const auto path = input(test::gzip_bytes(plain_document()));
  auto session = open_for_read(path);
  ASSERT_TRUE(session.has_value()) << session.error().text();
  EXPECT_TRUE(session->reading_only());
  EXPECT_EQ(session->database_path().parent_path(), tmp_.dir().path());
  EXPECT_TRUE(session->database_path().filename().string().starts_with("jex-import-"));
  struct stat st {};
  ASSERT_EQ(::stat(session->database_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(sqlite3_exec(session->connection(), "INSERT INTO document_dictionary VALUES ('k', 'v')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(std::string(sqlite3_errmsg(session->connection())),
            "attempt to write a readonly database");
}

TEST_F(Sessions, CommittedDataInTheWalCompanionIsRead) {
  // A writer keeps its connection open with checkpoints off: schema and row live in -wal.
  const auto path = inputs_ / "live.jex";
  sqlite3* writer = test::open_raw(path);
  exec(writer, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
  sqlite3_close(writer);
  auto db = open_or_bootstrap_document(path.string());
  ASSERT_TRUE(db.has_value());
  exec(*db, "PRAGMA wal_autocheckpoint = 0; PRAGMA wal_checkpoint(TRUNCATE);");
  exec(*db, "INSERT INTO jex_document VALUES ('in-wal', '1', 'test', 'drawing', NULL)");
  ASSERT_TRUE(std::filesystem::exists(inputs_ / "live.jex-wal"));
  EXPECT_EQ(read_outcome(path), "ok:in-wal");
  sqlite3_close_v2(*db);
}

// A writer that died mid-transaction in rollback mode leaves a hot journal, and pages it
// never committed already in the file: every read sees the committed state, and the
// document and its journal stay as they were.
TEST_F(Sessions, AWriterThatDiedMidTransactionIsRolledBackInTheCopy) {
  const auto path = inputs_ / "dead-writer.jex";
  const auto journal = inputs_ / "dead-writer.jex-journal";
  test::write_bytes(path, plain_document());
  sqlite3* setup = test::open_raw(path);
  exec(setup, "PRAGMA journal_mode = DELETE; CREATE TABLE t(x)");
  sqlite3_close(setup);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A small cache spills the changed pages into the file before the commit that never
    // comes.
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA cache_size = 10; BEGIN; UPDATE jex_document SET id = 'uncommitted';"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                 " INSERT INTO t SELECT randomblob(1000) FROM n;",
                 nullptr, nullptr, nullptr);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(std::filesystem::exists(journal));
  const Bytes document = test::read_bytes(path), hot = test::read_bytes(journal);

  EXPECT_EQ(read_outcome(path), "ok:doc-1");
  auto session = open_for_read(path);
  ASSERT_TRUE(session.has_value()) << session.error().text();
  EXPECT_EQ(one(session->connection(), "SELECT count(*) FROM t"), "0");
  session = std::unexpected(JexError::io("dropped"));
  auto model = read_document_file(path);
  ASSERT_TRUE(model.has_value()) << model.error().text();
  EXPECT_EQ(model->id, std::optional<std::string>("doc-1"));
  EXPECT_EQ(test::read_bytes(path), document);
  EXPECT_EQ(test::read_bytes(journal), hot);
}

// Exports start from a copy of a fresh database made once per process: its schema rows,
// root pages and header values are those the bootstrap writes into an empty file.
TEST_F(Sessions, ExportSessionsStartFromTheBootstrapsSchema) {
  const auto bootstrapped = inputs_ / "bootstrapped.jex";
  auto fresh = open_or_bootstrap_document(bootstrapped.string());
  ASSERT_TRUE(fresh.has_value()) << fresh.error().text();
  const std::string schema =
      "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || rootpage || ' ' || "
      "COALESCE(sql, '') FROM sqlite_schema ORDER BY rowid";
  const std::string header =
      "SELECT (SELECT application_id FROM pragma_application_id) || ' ' || "
      "(SELECT user_version FROM pragma_user_version) || ' ' || "
      "(SELECT count(*) FROM version_graph) || ' ' || (SELECT journal_mode FROM "
      "pragma_journal_mode)";
  const auto expected_schema = rows(*fresh, schema);
  sqlite3_close_v2(*fresh);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto session = create_export_session();
    ASSERT_TRUE(session.has_value()) << session.error().text();
    EXPECT_EQ(rows(session->connection(), schema), expected_schema);
    EXPECT_EQ(one(session->connection(), header), "1246058591 4000002 1 delete");
    EXPECT_EQ(one(session->connection(), "PRAGMA integrity_check"), "ok");
  }
}

TEST_F(Sessions, ConnectionCheckHasItsText) {
  auto session = create_export_session();
  ASSERT_TRUE(session.has_value());
  ASSERT_TRUE(session_connection(*session).has_value());
  session->close_connection();
  EXPECT_EQ(session_connection(*session).error().text(),
            "invalid data: JexSession connection is already closed");
}

// Decodes `path` with Python's gzip and checks it with Python's sqlite3.
std::string python_check(const std::filesystem::path& path) {
  const std::string script =
      "import gzip, sqlite3, sys, tempfile, os\n"
      "data = gzip.decompress(open(sys.argv[1], 'rb').read())\n"
      "fd, p = tempfile.mkstemp(); os.write(fd, data); os.close(fd)\n"
      "c = sqlite3.connect(p)\n"
      "print(c.execute('PRAGMA integrity_check').fetchone()[0],"
      " c.execute('SELECT id FROM jex_document').fetchone()[0], end='')\n"
      "c.close(); os.unlink(p)\n";
  const auto out = path.string() + ".check";
  const std::string cmd = "/usr/bin/python3 -c \"$JEX_PY\" '" + path.string() + "' > '" + out + "'";
  ::setenv("JEX_PY", script.c_str(), 1);
  if (std::system(cmd.c_str()) != 0) return "python failed";
  const Bytes text = test::read_bytes(out);
  std::filesystem::remove(out);
  return std::string(text.begin(), text.end());
}

TEST_F(Sessions, ExportWritesOneGzipMemberThatStandardReadersOpen) {
  auto session = create_export_session();
  ASSERT_TRUE(session.has_value()) << session.error().text();
  EXPECT_TRUE(session->working_path().filename().string().starts_with("jex-export-"));
  EXPECT_EQ(one(session->connection(), "PRAGMA journal_mode"), "delete");
  EXPECT_EQ(one(session->connection(), "SELECT count(*) FROM version_graph"), "1");
  exec(session->connection(),
       "INSERT INTO jex_document VALUES ('exported', '1', 'test', 'drawing', NULL)");

  const auto out = inputs_ / "out.jex";
  test::write_bytes(out, test::to_bytes("previous content"));
  auto finished = finish_export(std::move(*session), out);
  ASSERT_TRUE(finished.has_value()) << finished.error().text();

  const Bytes bytes = test::read_bytes(out);
  ASSERT_GT(bytes.size(), 18u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 10),
            (Bytes{0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}));
  const Bytes payload = test::gunzip_bytes(bytes);
  EXPECT_EQ(std::string(payload.begin(), payload.begin() + 16),
            std::string("SQLite format 3\0", 16));
  EXPECT_EQ(python_check(out), "ok exported");
  EXPECT_EQ(read_outcome(out), "ok:exported");
  EXPECT_EQ(inputs_.entries(), (std::set<std::string>{"out.jex"}));
}

TEST_F(Sessions, ExportAfterTheConnectionClosedStillWritesTheDocument) {
  auto session = create_export_session();
  ASSERT_TRUE(session.has_value());
  exec(session->connection(),
       "INSERT INTO jex_document VALUES ('closed', '1', 'test', 'drawing', NULL)");
  session->close_connection();
  const auto out = inputs_ / "closed.jex";
  ASSERT_TRUE(finish_export(std::move(*session), out).has_value());
  EXPECT_EQ(read_outcome(out), "ok:closed");
}

TEST_F(Sessions, FailedExportLeavesTheExistingOutputAndNoTemporaryFile) {
  auto session = create_export_session();
  ASSERT_TRUE(session.has_value());
  session->close_connection();
  remove_session_files(session->working_path());  // the copy can no longer be read
  const auto out = inputs_ / "keep.jex";
  test::write_bytes(out, test::to_bytes("keep me"));
  EXPECT_EQ(finish_export(std::move(*session), out).error().text(),
            "io: No such file or directory");
  EXPECT_EQ(test::read_bytes(out), test::to_bytes("keep me"));
  EXPECT_EQ(inputs_.entries(), (std::set<std::string>{"keep.jex"}));

  auto nul = create_export_session();
  ASSERT_TRUE(nul.has_value());
  EXPECT_EQ(finish_export(std::move(*nul), doc_path_with_nul(inputs_.path())).error().text(),
            "io: path contains a NUL byte");
  EXPECT_EQ(inputs_.entries(), (std::set<std::string>{"keep.jex"}));

  auto other = create_export_session();
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(finish_export(std::move(*other), inputs_ / "no-such-folder" / "x.jex").error().text(),
            "io: No such file or directory");
}

TEST_F(Sessions, DroppedSessionsRemoveTheirCompanions) {
  auto session = open_for_read(input(plain_document()));
  ASSERT_TRUE(session.has_value());
  const std::string base = session->database_path().string();
  struct stat st {};
  ASSERT_EQ(::stat((base + "-wal").c_str(), &st), 0);  // WAL mode on the working copy
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  test::write_bytes(base + "-journal", test::to_bytes("x"));
  { WorkingCopy moved = std::move(*session); }
  // TearDown checks that the folder is empty.
}

}  // namespace
}  // namespace jex

namespace jex {
namespace {

// Fail the N-th read, write, fsync or rename (and every later one) of a session's copy,
// for N = 1, 2, ... until the operation succeeds: every failure is the system error,
// leaves nothing in the temporary folder and keeps the existing output.
TEST_F(Sessions, EveryFailedCopyStepLeavesNothingBehind) {
  using plotvane::platform::testing::Call;
  using plotvane::platform::testing::Faults;
  using plotvane::platform::testing::Repeat;
  const auto gz = input(test::gzip_bytes(plain_document("faults")));
  for (Call kind : {Call::open, Call::read, Call::write}) {
    for (long n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(kind) << " #" << n);
      std::expected<WorkingCopy, JexError> session = std::unexpected(JexError::io("unset"));
      {
        Faults faults;
        faults.fail(kind, n, EIO, Repeat::from_then_on);
        session = open_for_read(gz);
      }
      if (session) {
        EXPECT_EQ(one(session->connection(), "SELECT id FROM jex_document"), "faults");
        EXPECT_GT(n, 1);  // the copy made at least one call of this kind
        break;
      }
      EXPECT_THAT(session.error().text(), testing::HasSubstr("Input/output error"));
      EXPECT_EQ(tmp_.dir().entries(), std::set<std::string>{});
      ASSERT_LT(n, 1000);
    }
  }

  const auto out = inputs_ / "target.jex";
  for (Call kind : {Call::open, Call::write, Call::fsync, Call::rename}) {
    for (long n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(kind) << " #" << n);
      test::write_bytes(out, test::to_bytes("old"));
      auto session = create_export_session();
      ASSERT_TRUE(session.has_value());
      exec(session->connection(),
           "INSERT INTO jex_document VALUES ('written', '1', 't', 'd', NULL)");
      std::expected<void, JexError> finished;
      {
        Faults faults;
        faults.fail(kind, n, EIO, Repeat::from_then_on);
        finished = finish_export(std::move(*session), out);
      }
      EXPECT_EQ(tmp_.dir().entries(), std::set<std::string>{});
      EXPECT_EQ(inputs_.entries().count("target.jex"), 1u);
      EXPECT_EQ(inputs_.entries().size(),
                static_cast<std::size_t>(made_) + 1);  // no temporary sibling
      if (finished) {
        EXPECT_EQ(read_outcome(out), "ok:written");
        EXPECT_GT(n, 1);
        break;
      }
      EXPECT_THAT(finished.error().text(), testing::HasSubstr("Input/output error"));
      EXPECT_EQ(test::read_bytes(out), test::to_bytes("old"));
      ASSERT_LT(n, 1000);
    }
  }
}

}  // namespace
}  // namespace jex
