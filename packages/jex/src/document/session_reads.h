// The whole-document reads of jex/document.h on a read session the caller already holds
// (open_for_read with a work budget): the calls by path are these on a session of their
// own. A caller that reads a document and lists its files opens it once for both.
#pragma once

#include <vector>

#include "jex/error.h"
#include "jex/model/document.h"
#include "jex/model/external_file_meta.h"
#include "storage/schema/read_guard.h"
#include "storage/sessions/session.h"

namespace jex {

// read_document_file's read on `session` (a Read session whose connection has `budget`
// armed): the same result and errors, an exceeded budget reported as the budget's.
Result<ExportedDataState> read_session_document(const JexSession& session, ReadBudget& budget);

// list_external_files's listing on `session`, as above.
Result<std::vector<ExternalFileMeta>> list_session_external_files(const JexSession& session,
                                                                  const ReadBudget& budget);

}  // namespace jex
