// The table-group writers that write_document runs, and the shared writers they call (style
// rows, element kinds). All run on the writer's Context inside its transaction and return
// the first error; none of them opens or ends a transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "jex/model/document.h"
#include "storage/writer/writer_context.h"

namespace jex::writer {

// Document-level tables.
Status write_document_row(Context& ctx, const ExportedDataState& document);
Status write_global_state(Context& ctx, const std::optional<JexGlobalState>& state);
Status write_local_state(Context& ctx, const std::optional<JexLocalState>& state);
Status write_dictionary(Context& ctx, const std::optional<TextMap<std::string>>& dictionary);

// Charter and issues.
Status write_charter(Context& ctx, const std::optional<JexCharter>& charter);
Status write_issues(Context& ctx, const std::vector<JexIssue>& issues);

// Structure: containers and blocks.
Status write_layers_regions_groups(Context& ctx, const std::vector<JexLayer>& layers,
                                   const std::vector<JexGroup>& groups,
                                   const std::vector<JexRegion>& regions);
Status write_blocks(Context& ctx, const std::vector<JexBlock>& blocks,
                    const std::vector<JexBlockInstance>& instances,
                    const std::vector<JexBlockCollection>& collections);

// Elements of every kind.
Status write_elements(Context& ctx, const std::vector<JexElementEnum>& elements);
Status write_element_base(Context& ctx, std::string_view kind, const JexElementBase& base);
Status write_linear_element(Context& ctx, const JexLinearElementBase& linear, bool wipeout_below,
                            bool elbowed);
Status write_freedraw_element(Context& ctx, const JexFreeDrawElement& element);
Status write_frame_element(Context& ctx, const JexFrameElement& element);
Status write_plot_element(Context& ctx, const JexPlotElement& element);
Status write_pdf_element(Context& ctx, const JexPdfElement& element);
Status write_table_element(Context& ctx, const JexTableElement& element);
Status write_doc_element(Context& ctx, const JexDocElement& element);
Status write_model_element(Context& ctx, const JexModelElement& element);

// Shared style tables (owner types in tables/owner_types.h).
Status write_background(Context& ctx, std::string_view owner_type, std::string_view owner_id,
                        std::int64_t sort_order, const ElementBackground& background);
Status write_stroke(Context& ctx, std::string_view owner_type, std::string_view owner_id,
                    std::int64_t sort_order, const ElementStroke& stroke);
Status write_hatch_pattern_lines(Context& ctx, std::string_view owner_type, std::int64_t owner_key,
                                 const std::vector<HatchPatternLine>& lines);
Status write_viewer_state(Context& ctx, std::string_view owner_type, std::string_view owner_id,
                          const Viewer3DState& state);

// Version graph with its chunked payloads.
Status write_version_graph(Context& ctx, const std::optional<VersionGraph>& graph);

}  // namespace jex::writer
