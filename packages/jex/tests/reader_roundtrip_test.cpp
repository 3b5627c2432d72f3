// The round trip over generated documents: a model is written by the document writer into an
// export session, exported as a .jex file, opened again by the door's read and read back;
// the result must equal the model. Lists the tables keep without an order are compared
// sorted by id, maps as maps, and payload bytes (never loaded by the reader) as empty.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "reader/document_reader.h"
#include "reader/external_files_reader.h"
#include "reader_generator.h"
#include "storage/sessions/document_copy.h"
#include "storage/sessions/session.h"
#include "storage/writer/writer.h"

namespace jex {
namespace {

using generated::document;

template <class T>
void sort_by_id(std::vector<T>& v) {
  std::sort(v.begin(), v.end(), [](const T& a, const T& b) { return a.id < b.id; });
}

// The form in which the reader gives a document back: lists the tables keep without an
// order sorted by id, payload bytes empty, external files read separately.
ExportedDataState as_read(ExportedDataState d) {
  sort_by_id(d.blocks);
  sort_by_id(d.block_instances);
  sort_by_id(d.block_collections);
  sort_by_id(d.groups);
  sort_by_id(d.regions);
  sort_by_id(d.layers);
  for (auto& inst : d.block_instances)
    if (inst.element_overrides)
      std::sort(inst.element_overrides->begin(), inst.element_overrides->end(),
                [](const auto& a, const auto& b) { return a.key < b.key; });
  for (auto& c : d.block_collections) sort_by_id(c.children);
  if (d.version_graph) {
    for (auto& c : d.version_graph->checkpoints) c.data.clear();
    for (auto& x : d.version_graph->deltas) x.payload.clear();
  }
  d.files.reset();
  d.files_data.reset();
  return d;
}

class RoundTrip : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RoundTrip, WrittenDocumentReadsBackEqual) {
  const ExportedDataState original = document(GetParam());
  const char* scratch = std::getenv("JEX_TEST_TMP");
  std::filesystem::path dir = scratch ? scratch : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(dir);
  std::filesystem::path out =
      dir / fmt::format("reader-roundtrip-{}-{}.jex", ::getpid(), GetParam());

  {
    auto session = create_export_session();
    ASSERT_TRUE(session) << session.error().text();
    auto written = write_document(session->connection(), original, kSessionChunkSize);
    ASSERT_TRUE(written) << written.error().text();
    auto finished = finish_export(std::move(*session), out);
    ASSERT_TRUE(finished) << finished.error().text();
  }
  auto read_session = open_for_read(out);
  std::filesystem::remove(out);
  ASSERT_TRUE(read_session) << read_session.error().text();

  auto doc = read_document(read_session->connection());
  ASSERT_TRUE(doc) << doc.error().text();
  ExportedDataState expected = as_read(original);
  ExportedDataState got = as_read(*doc);
  // Field by field first, so a failure names the part that differs.
  EXPECT_EQ(got.elements.size(), expected.elements.size());
  for (std::size_t i = 0; i < std::min(got.elements.size(), expected.elements.size()); ++i)
    EXPECT_TRUE(got.elements[i] == expected.elements[i])
        << "element " << i << " (" << element_tag(expected.elements[i]) << ")";
  EXPECT_TRUE(got.issues == expected.issues) << "issues";
  EXPECT_TRUE(got.charter == expected.charter) << "charter";
  EXPECT_TRUE(got.layers == expected.layers) << "layers";
  EXPECT_TRUE(got.blocks == expected.blocks) << "blocks";
  EXPECT_TRUE(got.block_instances == expected.block_instances) << "instances";
  EXPECT_TRUE(got.block_collections == expected.block_collections) << "collections";
  EXPECT_TRUE(got.local_state == expected.local_state) << "local state";
  EXPECT_TRUE(got.version_graph == expected.version_graph) << "version graph";
  EXPECT_TRUE(got == expected) << "document";

  auto files = read_external_files(read_session->connection());
  ASSERT_TRUE(files) << files.error().text();
  EXPECT_TRUE(*files == original.files.value_or(TextMap<ExternalFile>{})) << "files";
}

INSTANTIATE_TEST_SUITE_P(GeneratedDocuments, RoundTrip, ::testing::Range(1u, 41u));

}  // namespace
}  // namespace jex
