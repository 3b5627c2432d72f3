// The export in memory against the export session it stands in for: generated documents
// give the same output bytes, and a write or an output that fails fails alike and leaves
// nothing at the output.
#include "storage/sessions/memory_export.h"

#include <gtest/gtest.h>

#include <string>

#include "jex/document.h"
#include "reader_generator.h"
#include "storage/sessions/session.h"
#include "storage/writer/writer.h"
#include "support/storage_scratch.h"
#include "support/try.h"

namespace jex {
namespace {

// Writes the same generated document by two routes, an export session and export_in_memory, and
// compares what comes out. Both helpers pass the document to write_document with the chunk size of
// their route and return a Result, so the tests can compare the files on success and the error
// texts on failure. The session is written first and then given up to finish_export.
Result<void> through_session(const ExportedDataState& d, const std::filesystem::path& out) {
  auto session = create_export_session();
  JEX_TRY(session);
  JEX_TRY(write_document(*session, d, session->chunk_size()));
  return finish_export(std::move(*session), out);
}

Result<void> in_memory(const ExportedDataState& d, const std::filesystem::path& out) {
  auto exported = export_in_memory(
      [&](sqlite3* db, std::size_t chunk_size) { return write_document(db, d, chunk_size); }, out);
  JEX_TRY(exported);
  // A successful call can still hold false, so the value is checked apart from the error.
  EXPECT_TRUE(*exported) << "the library has its fresh image";
  return {};
}

TEST(MemoryExport, WritesTheBytesOfTheExportSession) {
  test::ScratchDir dir("memory-export");
  // Every seed writes to the same two paths, so from seed 2 on both exports also replace an
  // existing file.
  for (std::uint32_t seed = 1; seed <= 24; ++seed) {
    const ExportedDataState d = generated::document(seed);
    ASSERT_TRUE(through_session(d, dir.path() / "session.jex")) << seed;
    ASSERT_TRUE(in_memory(d, dir.path() / "memory.jex")) << seed;
    EXPECT_EQ(test::read_bytes(dir.path() / "session.jex"),
              test::read_bytes(dir.path() / "memory.jex"))
        << "seed " << seed;
  }
}

TEST(MemoryExport, FailsAsTheExportSessionAndLeavesNoOutput) {
  test::ScratchDir dir("memory-export-failures");
  ExportedDataState twice;
  // Looks for the first seed whose document has an element, since front() needs one.
  for (std::uint32_t seed = 1; twice.elements.empty(); ++seed) twice = generated::document(seed);
  twice.elements.push_back(twice.elements.front());  // a repeated element id
  // The first case fails in the write, the others at the output path. The NUL name gives its
  // length of 8, as it would otherwise end at the NUL.
  const struct {
    const char* what;
    ExportedDataState document;
    std::filesystem::path out;
  } cases[] = {
      {"a refused write", twice, dir.path() / "refused.jex"},
      {"an output in a missing folder", generated::document(6), dir.path() / "none" / "out.jex"},
      {"an output with a NUL byte", generated::document(7),
       dir.path() / std::string("nul\0.jex", 8)},
  };
  for (const auto& c : cases) {
    auto session = through_session(c.document, c.out);
    auto memory = in_memory(c.document, c.out);
    ASSERT_FALSE(session) << c.what;
    ASSERT_FALSE(memory) << c.what;
    EXPECT_EQ(memory.error().text_with_path(), session.error().text_with_path()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(c.out)) << c.what;
  }
}

}  // namespace
}  // namespace jex
