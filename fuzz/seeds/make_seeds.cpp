// Writes the document targets' seeds and dictionary from the library itself, so that they
// follow the format as it changes (fuzz/make-seeds.sh builds and runs it):
//   corpus/document_image/    the current document from the library's writer (an element of
//                             every kind, the other records, a version history, one external
//                             file with a locator)
//   corpus/document_upgrade/  one document per older schema version, from the legacy
//                             builders of the migration tests
//   corpus/document/          the path target's inputs (its first byte 0: stored as given):
//                             the current document plain, gzip and raw deflate, and the
//                             newest older version gzip (an upgrade of one step)
//   dict/document_image.dict  the table, column, index and trigger names of every schema
//                             version and the stored kind words (the other document targets'
//                             dictionaries link to it)
// Each image is rewritten with 512-byte pages, which keeps it a few KB compressed, and is
// read back through the library before it is kept. Usage: fuzz_make_seeds <fuzz folder>.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "jex/document.h"
#include "reader_generator.h"
#include "support/legacy_documents.h"
#include "support/storage_scratch.h"

namespace {

namespace fs = std::filesystem;
using jex::test::Bytes;

void run(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err != nullptr ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw std::runtime_error(message + " in: " + sql);
  }
}

// The current document: one element of every kind and a few of every other record.
jex::ExportedDataState current_document() {
  namespace gen = jex::generated;
  gen::Gen g(74);
  jex::ExportedDataState d;
  d.id = "doc-1";
  d.version = "2";
  d.source = "seed";
  d.type = "jex";
  d.dictionary.emplace();
  d.dictionary->set("unit", "mm");
  d.thumbnail = Bytes{0x89, 'P', 'N', 'G'};
  d.charter = gen::charter(g);
  d.issues = {gen::issue(g, 1), gen::issue(g, 2)};
  for (int kind = 0; kind < static_cast<int>(jex::kElementTags.size()); ++kind)
    d.elements.push_back(gen::element(g, kind, static_cast<float>(kind)));
  d.blocks.push_back(
      jex::JexBlock{"blk-1", "Valve", "a valve", 1, gen::block_metadata(g), Bytes{1, 2}});
  d.block_instances.push_back(jex::JexBlockInstance{
      "inst-1", "blk-1", 1, std::vector<jex::StringValueEntry>{{"colour", "red"}},
      jex::JexBlockDuplicationArray{2, 3, 10.0, 20.0}});
  d.block_collections.push_back(jex::JexBlockCollection{
      "col-1", "Fittings", {{"blk-1", false}}, gen::block_metadata(g), std::nullopt});
  d.groups.push_back(jex::JexGroup{"grp-1", gen::stack_base(g)});
  d.regions.push_back(jex::JexRegion{"reg-1", gen::stack_base(g), 11});
  d.layers.push_back(jex::JexLayer{"lay-1", gen::stack_base(g), true,
                                   jex::JexLayerOverrides{gen::stroke(g), gen::background(g)}});
  jex::JexLocalState local;
  local.zoom = 1.5;
  local.current_item_font_family = "sans";
  local.current_item_start_line_head = jex::JexHead{10, std::nullopt, 2.0};
  d.local_state = local;
  d.global_state = jex::JexGlobalState{"#ffffff", false};
  do {
    d.version_graph = gen::version_graph(g);
  } while (d.version_graph->checkpoints.empty() || d.version_graph->deltas.empty());

  jex::ExternalFileRevision revision;
  revision.id = "rev-1";
  revision.size_bytes = 5;
  revision.mime_type = "application/pdf";
  revision.created = 11;
  revision.locator = jex::ExternalFileLocator{jex::ExternalFileLocatorKind::Relative,
                                              "parts/pump.pdf", "/home/drafter/pump.pdf"};
  jex::ExternalFile file;
  file.id = "file-1";
  file.active_revision_id = "rev-1";
  file.updated = 12;
  file.revisions.set("rev-1", revision);
  d.files.emplace();
  d.files->set("file-1", file);
  d.files_data.emplace();
  d.files_data->set("rev-1", Bytes{'%', 'P', 'D', 'F', '-'});
  return d;
}

// The plain database at `path` rewritten with the smallest page size, in rollback mode.
Bytes small_pages(const fs::path& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
    throw std::runtime_error("open " + path.string());
  try {
    run(db, "PRAGMA journal_mode = DELETE; PRAGMA page_size = 512; VACUUM;");
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
  return jex::test::read_bytes(path);
}

// Fails unless the library reads the document at `path` whole.
void check_reads(const fs::path& path) {
  if (auto read = jex::read_document_file(path); !read)
    throw std::runtime_error(path.string() + ": " + read.error().text());
  if (auto files = jex::list_external_files(path); !files)
    throw std::runtime_error(path.string() + ": " + files.error().text());
}

// A libFuzzer dictionary line.
std::string entry(std::string_view word) {
  std::string line = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') line += '\\';
    line += c;
  }
  return line + "\"\n";
}

// Adds the names of the tables, their columns, the indexes and the triggers of the database
// at `path` to `words`.
void add_schema_names(const fs::path& path, std::set<std::string>& words) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    throw std::runtime_error("open " + path.string());
  sqlite3_stmt* names = nullptr;
  sqlite3_prepare_v2(
      db,
      "SELECT s.name FROM sqlite_schema AS s "
      "WHERE s.type IN ('table', 'index', 'trigger') AND s.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
      "UNION SELECT c.name FROM sqlite_schema AS s, pragma_table_info(s.name) AS c "
      "WHERE s.type = 'table' AND s.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
      -1, &names, nullptr);
  while (sqlite3_step(names) == SQLITE_ROW)
    words.insert(reinterpret_cast<const char*>(sqlite3_column_text(names, 0)));
  sqlite3_finalize(names);
  sqlite3_close(db);
}

// The dictionary of `names`, then the words the reader parses out of text columns.
std::string dictionary(const std::set<std::string>& names) {
  std::string out =
      "# Made by fuzz/make-seeds.sh: the schemas' names, then the stored kind words.\n";
  for (const auto& w : names) out += entry(w);
  for (auto list : {std::span<const std::string_view>(jex::kElementTags),
                    std::span<const std::string_view>(jex::kCharterPhaseNames),
                    std::span<const std::string_view>(jex::kIssueStatusNames),
                    std::span<const std::string_view>(jex::kLocatorKindNames),
                    std::span<const std::string_view>(jex::kIssueAnchorTypeNames)}) {
    for (auto w : list) out += entry(w);
  }
  return out;
}

Bytes with_choice(const Bytes& bytes) {
  Bytes out{0};
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

void write_file(const fs::path& path, const Bytes& bytes) {
  jex::test::write_bytes(path, bytes);
  std::printf("%8zu %s\n", bytes.size(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds <fuzz folder>\n");
    return 2;
  }
  const fs::path out = argv[1];
  try {
    jex::test::ScratchDir scratch("fuzz-seeds");
    const fs::path images = out / "corpus" / "document_image";
    const fs::path upgrades = out / "corpus" / "document_upgrade";
    const fs::path paths = out / "corpus" / "document";
    fs::create_directories(images);
    fs::create_directories(upgrades);
    fs::create_directories(paths);
    fs::create_directories(out / "dict");

    const fs::path written = scratch / "current.jex";
    if (auto w = jex::write_document_file(current_document(), written); !w)
      throw std::runtime_error("write: " + w.error().text());
    const fs::path current = scratch / "current.sqlite";
    jex::test::write_bytes(current, jex::test::gunzip_bytes(jex::test::read_bytes(written)));
    const Bytes current_image = small_pages(current);
    check_reads(current);
    write_file(images / "current.sqlite", current_image);
    std::set<std::string> names;
    add_schema_names(current, names);

    Bytes newest_older;
    for (std::int64_t version : jex::test::legacy_versions()) {
      const fs::path legacy = scratch / ("schema-" + std::to_string(version) + ".sqlite");
      jex::test::build_legacy_document(legacy, version);
      const Bytes image = small_pages(legacy);
      check_reads(legacy);
      write_file(upgrades / legacy.filename(), image);
      add_schema_names(legacy, names);
      newest_older = image;
    }

    write_file(paths / "current_plain.jex", with_choice(current_image));
    write_file(paths / "current_gzip.jex", with_choice(jex::test::gzip_bytes(current_image)));
    write_file(paths / "current_raw_deflate.jex",
               with_choice(jex::test::raw_deflate_bytes(current_image)));
    write_file(paths / "older_gzip.jex", with_choice(jex::test::gzip_bytes(newest_older)));

    const std::string dict = dictionary(names);
    write_file(out / "dict" / "document_image.dict", Bytes(dict.begin(), dict.end()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz_make_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
