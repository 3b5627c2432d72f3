// A small document with one external file for tests that write whole documents: file "f1"
// whose active revision "r1" holds the five bytes "hello". Public headers only, so the
// programs that see nothing else can use it too.
#pragma once

#include <string>

#include "jex/document.h"

namespace jex::test {

inline ExportedDataState one_file_document(std::string source) {
  ExportedDataState doc;
  doc.version = "2";
  doc.source = std::move(source);
  doc.type = "jex";
  ExternalFile file;
  file.id = "f1";
  file.active_revision_id = "r1";
  file.updated = 7;
  ExternalFileRevision revision;
  revision.id = "r1";
  revision.size_bytes = 5;
  revision.mime_type = "text/plain";
  revision.created = 11;
  file.revisions.set("r1", revision);
  doc.files.emplace();
  doc.files->set("f1", file);
  doc.files_data.emplace();
  doc.files_data->set("r1", Bytes{'h', 'e', 'l', 'l', 'o'});
  return doc;
}

}  // namespace jex::test
