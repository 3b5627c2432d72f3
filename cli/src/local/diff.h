// The summary diff of two local drawings: elements (any value stored for one: its row, kind
// data, styles, overrides; each entry shows label, type and box), charter requirements
// (must, statement) and issues (status, title). Lists come sorted: element and requirement
// ids in byte order, issues by local id.
#pragma once

#include <string>

#include "errors/cli_error.h"
#include "output/records.h"

namespace plotvane::cli {

// Opens both drawings without the lock (A first) and compares them. A charter that cannot
// be read on either side leaves the requirement list empty; every other failure is
// returned unchanged. target_a and target_b are the paths as given.
CliResult<LocalDiffResult> diff_local_drawings(const std::string& path_a,
                                               const std::string& path_b);

}  // namespace plotvane::cli
