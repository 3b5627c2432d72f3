// Declarations of the external-file tables: the logical files, their revisions (metadata
// only; the bytes go to the revision chunk table) and the revisions' native locators.
#pragma once

#include "jex/model/project.h"
#include "tables/table.h"

namespace jex::tables {

const Table<ExternalFile>& external_files();
// Key file_id, selected and read by hand.
const Table<ExternalFileRevision>& external_file_revisions();
// One row per revision with a locator; key locator (its compact JSON text, which the
// caller keeps alive until the row is stepped), selected. Read by hand.
const Table<ExternalFileRevision>& external_file_locators();

}  // namespace jex::tables
