// The check, run just before the writer commits, that the version-control tables it wrote
// would pass the repairs and checks of opening and reading the document.
#pragma once

#include <optional>

#include "jex/model/project.h"
#include "storage/writer/writer_context.h"

namespace jex::writer {

// Nothing when `graph` is absent or its stored rows pass; otherwise InvalidData
// "the written version graph would not open: {reason}" with the message that opening or
// reading would fail with; Sqlite when a statement of the checks fails. Leaves the written
// rows unchanged.
Status check_version_graph_opens(Context& ctx, const std::optional<VersionGraph>& graph);

}  // namespace jex::writer
