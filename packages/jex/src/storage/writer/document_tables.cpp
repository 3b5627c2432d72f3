// The document-level tables: the root's metadata row, the shared and the per-user editor
// state (with the current-item stroke and background as style rows) and the dictionary.
#include "storage/writer.h"
#include "storage/writer/writer_steps.h"

namespace jex::writer {

namespace {

constexpr std::string_view kInsertDocument =
    "INSERT OR REPLACE INTO jex_document (id, version, source, data_type, thumbnail) VALUES "
    "(?1, ?2, ?3, ?4, ?5)";

constexpr std::string_view kInsertGlobalState =
    "INSERT OR REPLACE INTO jex_global_state (id, view_background_color, lock_background_color) "
    "VALUES (1, ?1, ?2)";

constexpr std::string_view kInsertLocalState =
    "INSERT OR REPLACE INTO jex_local_state (id, scroll_x, scroll_y, zoom, is_binding_enabled, "
    "current_item_opacity, current_item_font_family, current_item_font_size, "
    "current_item_text_align, current_item_roundness, start_head_type, start_head_block_id, "
    "start_head_size, end_head_type, end_head_block_id, end_head_size, pen_mode, "
    "view_mode_enabled, objects_snap_mode_enabled, grid_mode_enabled, outline_mode_enabled, "
    "manual_save_mode, decimal_places) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
    "?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22)";

constexpr std::string_view kInsertDictionaryEntry =
    "INSERT OR REPLACE INTO document_dictionary (key, value) VALUES (?1, ?2)";

// A head is three columns: all NULL without a head, else its type, block id and size.
void bind_head(Statement& stmt, int first, const std::optional<JexHead>& head) {
  if (head) {
    bind_all_from(stmt, first, head->type, head->block_id, head->size);
  } else {
    bind_all_from(stmt, first, std::nullopt, std::nullopt, std::nullopt);
  }
}

}  // namespace

Status write_document_row(Context& ctx, const ExportedDataState& document) {
  const std::string_view id = document.id ? std::string_view(*document.id) : std::string_view("");
  return exec(ctx, kInsertDocument, id, document.version, document.source, document.type,
              document.thumbnail);
}

Status write_global_state(Context& ctx, const std::optional<JexGlobalState>& state) {
  if (!state) return {};
  return exec(ctx, kInsertGlobalState, state->view_background_color, state->lock_background_color);
}

Status write_local_state(Context& ctx, const std::optional<JexLocalState>& state) {
  if (!state) return {};
  const JexLocalState& s = *state;
  JEX_TRY_ASSIGN(Statement stmt, statement(ctx, kInsertLocalState));
  bind_all(stmt, s.scroll_x, s.scroll_y, s.zoom, s.is_binding_enabled, s.current_item_opacity,
           s.current_item_font_family, s.current_item_font_size, s.current_item_text_align,
           s.current_item_roundness);
  bind_head(stmt, 10, s.current_item_start_line_head);
  bind_head(stmt, 13, s.current_item_end_line_head);
  bind_all_from(stmt, 16, s.pen_mode, s.view_mode_enabled, s.objects_snap_mode_enabled,
                s.grid_mode_enabled, s.outline_mode_enabled, s.manual_save_mode, s.decimal_places);
  JEX_TRY(run(stmt));
  if (s.current_item_stroke) {
    JEX_TRY(write_stroke(ctx, owner_type::kLocalState, owner_type::kLocalStateId, 0,
                         *s.current_item_stroke));
  }
  if (s.current_item_background) {
    JEX_TRY(write_background(ctx, owner_type::kLocalState, owner_type::kLocalStateId, 0,
                             *s.current_item_background));
  }
  return {};
}

Status write_dictionary(Context& ctx, const std::optional<TextMap<std::string>>& dictionary) {
  if (!dictionary) return {};
  for (const auto& [key, value] : *dictionary) {
    JEX_TRY(exec(ctx, kInsertDictionaryEntry, key, value));
  }
  return {};
}

}  // namespace jex::writer
