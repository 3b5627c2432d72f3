// The whole-document reads of jex/document.h on a read copy the caller already holds: the
// calls by path are these on a copy of their own. A caller that reads a document and lists
// its files opens it once for both.
#pragma once

#include <filesystem>
#include <vector>

#include "jex/document.h"
#include "jex/error.h"
#include "jex/model/document.h"
#include "jex/model/external_file_meta.h"

namespace jex {

// The door's read copy of an existing document, as read_document_file opens it (its form
// told, expanded into memory up to the read's limit, checked and upgraded under the read's
// work budget). Errors: those of read_document_file's open.
Result<WorkingCopy> open_document_to_read(const std::filesystem::path& path);

// read_document_file's read on `copy` (from open_document_to_read): the same result and
// errors, an exceeded budget reported as the budget's.
Result<ExportedDataState> read_copy_document(const WorkingCopy& copy);

// list_external_files's listing on `copy`, as above.
Result<std::vector<ExternalFileMeta>> list_copy_external_files(const WorkingCopy& copy);

}  // namespace jex
