// Every entry of the library that takes a path, given one that holds a NUL byte: each
// answers its own outcome and text, and none acts on the name cut short at the NUL (here a
// real document, or a file it would create).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <string>

#include "jex/document.h"
#include "storage/schema/database.h"
#include "support/fresh_document.h"

namespace jex {
namespace {

namespace fs = std::filesystem;

template <class T>
std::string outcome(const Result<T>& r) {
  return r ? "ok" : r.error().text();
}

TEST(PathWithNul, EveryEntryAnswersItsOwnTextAndTouchesNoCutName) {
  test::FreshDocument doc("nul-path");
  const fs::path dir = doc.path().parent_path();
  // Cut at the NUL, these name the document and two files that must not appear.
  const fs::path nul_doc = doc.path().string() + std::string(1, '\0') + "x";
  const fs::path out = dir / "out";
  const fs::path nul_out = out.string() + std::string(1, '\0') + "x";
  const fs::path target = dir / "copy.jex";

  struct Row {
    const char* entry;
    std::function<std::string()> call;
    std::string text;
  };
  const Row rows[] = {
      {"read_document_file", [&] { return outcome(read_document_file(nul_doc)); },
       "io: path contains a NUL byte"},
      {"list_external_files", [&] { return outcome(list_external_files(nul_doc)); },
       "io: path contains a NUL byte"},
      {"open_working_copy",
       [&] { return outcome(open_working_copy(nul_doc, WorkingCopyOptions{})); },
       "io: path contains a NUL byte"},
      {"detect_document_form", [&] { return outcome(detect_document_form(nul_doc)); },
       "io: path contains a NUL byte"},
      {"stream_payload_to_path (document)",
       [&] { return outcome(stream_payload_to_path(nul_doc, PayloadKind::Checkpoint, "c1", out)); },
       "io: path contains a NUL byte"},
      {"write_document_file",
       [&] { return outcome(write_document_file(ExportedDataState{}, nul_out)); },
       "io: path contains a NUL byte"},
      {"copy_plain_document (document)",
       [&] { return outcome(copy_plain_document(nul_doc, target)); },
       "io: path contains a NUL byte"},
      {"copy_plain_document (target)",
       [&] { return outcome(copy_plain_document(doc.path(), nul_out)); },
       "io: path contains a NUL byte"},
      {"back_up_plain_document (document)",
       [&] { return outcome(back_up_plain_document(nul_doc, target)); },
       "sqlite: unable to open database file"},
      {"back_up_plain_document (target)",
       [&] { return outcome(back_up_plain_document(doc.path(), nul_out)); },
       "sqlite: unable to open database file"},
      {"recover_hot_journal", [&] { return outcome(recover_hot_journal(nul_doc)); },
       "io: path contains a NUL byte"},
      {"open_or_bootstrap_document",
       [&] {
         auto db = open_or_bootstrap_document(nul_doc.string());
         if (db) sqlite3_close_v2(*db);
         return db ? std::string("ok") : db.error().text();
       },
       "sqlite: unable to open database file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    EXPECT_EQ(row.call(), row.text);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(target));
  }
}

}  // namespace
}  // namespace jex
