// The document-level tables: the root's metadata row, the shared and the per-user editor
// state (with the current-item stroke and background as style rows) and the dictionary.
#include "storage/writer/writer_steps.h"
#include "tables/owner_types.h"
#include "tables/structure_tables.h"

namespace jex::writer {

Status write_document_row(Context& ctx, const ExportedDataState& document) {
  return insert(ctx, tables::document_row(), document);
}

Status write_global_state(Context& ctx, const std::optional<JexGlobalState>& state) {
  if (!state) return {};
  return insert(ctx, tables::global_state(), *state);
}

Status write_local_state(Context& ctx, const std::optional<JexLocalState>& state) {
  if (!state) return {};
  const JexLocalState& s = *state;
  JEX_TRY(insert(ctx, tables::local_state(), s));
  if (s.current_item_stroke) {
    JEX_TRY(write_stroke(ctx, tables::owner::kLocalState, tables::owner::kLocalStateId, 0,
                         *s.current_item_stroke));
  }
  if (s.current_item_background) {
    JEX_TRY(write_background(ctx, tables::owner::kLocalState, tables::owner::kLocalStateId, 0,
                             *s.current_item_background));
  }
  return {};
}

Status write_dictionary(Context& ctx, const std::optional<TextMap<std::string>>& dictionary) {
  if (!dictionary) return {};
  for (const auto& entry : *dictionary) {
    JEX_TRY(insert(ctx, tables::dictionary(), entry));
  }
  return {};
}

}  // namespace jex::writer
