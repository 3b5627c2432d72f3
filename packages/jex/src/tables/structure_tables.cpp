/*
 * Builds the column lists that map the document's root row, editor states, dictionary, containers
 * and blocks to their tables. Each accessor constructs its Table once, in a function-local static
 * on the first call, and then returns that same object, so the reference stays usable while the
 * program runs and the accessors may be called in any order. A column ties a name and a storage
 * form to a member through a rule, or to a lambda where no single member fits. Columns made with
 * key have no member behind them, so whoever writes the row has to supply their values.
 */
#include "tables/structure_tables.h"

#include "tables/codes.h"

namespace jex::tables {

namespace {

// The literal key 1 of a one-row table (not selected: readers ask for it by value).
template <class R>
constexpr Column<R> one_row_id() {
  // The lambda ignores the row and binds 1 each time, so a second write meets the key of the first
  // and, under InsertOrReplace, takes its place instead of adding a row. Because the column is
  // left out of the selection, the selected columns of such a table start with the one declared
  // after it.
  return custom<R>("id", Form::Int64, [](Statement& s, int i, const R&) { s.bind_int(i, 1); })
      .unselected();
}

}  // namespace

const Table<ExportedDataState>& document_row() {
  using R = ExportedDataState;
  static const Table<R> t(
      "jex_document", Verb::InsertOrReplace,
      {custom<R>("id", Form::Text,
                 [](Statement& s, int i, const R& r) {
                   // The id is optional in the root, hence a lambda instead of a col rule. A
                   // missing id falls back to a literal text and not to NULL, so the column
                   // receives text in both cases.
                   s.bind_text(i, r.id ? std::string_view(*r.id) : std::string_view(""));
                 }),
       col<rule::Text, &R::version>("version", Form::Text),
       col<rule::Text, &R::source>("source", Form::Text),
       col<rule::Text, &R::type>("data_type", Form::Text),
       col<rule::OptBytes, &R::thumbnail>("thumbnail", Form::Blob)});
  return t;
}

// The flag here goes through rule::Flag64, while the flags of the other tables in this group use
// Flag32; keep that difference when copying a column line.
const Table<JexGlobalState>& global_state() {
  using R = JexGlobalState;
  static const Table<R> t(
      "jex_global_state", Verb::InsertOrReplace,
      {one_row_id<R>(),
       col<rule::Text, &R::view_background_color>("view_background_color", Form::Text),
       col<rule::Flag64, &R::lock_background_color>("lock_background_color", Form::Flag)});
  return t;
}

// Each optional line head is spread over three columns, type, block_id and size, once with the
// prefix start_head and once with end_head. A field added to JexHead needs a column in both
// groups. The text alignment is stored as an integer through the three_code table, not as its
// text.
const Table<JexLocalState>& local_state() {
  using R = JexLocalState;
  static const Table<R> t(
      "jex_local_state", Verb::InsertOrReplace,
      {one_row_id<R>(),
       col<rule::Real, &R::scroll_x>("scroll_x", Form::Real),
       col<rule::Real, &R::scroll_y>("scroll_y", Form::Real),
       col<rule::Real, &R::zoom>("zoom", Form::Real),
       col<rule::Flag32, &R::is_binding_enabled>("is_binding_enabled", Form::Flag),
       col<rule::F32, &R::current_item_opacity>("current_item_opacity", Form::Real),
       col<rule::Text, &R::current_item_font_family>("current_item_font_family", Form::Text),
       col<rule::Real, &R::current_item_font_size>("current_item_font_size", Form::Real),
       col<rule::Code<reader::codes::three_code>, &R::current_item_text_align>(
           "current_item_text_align", Form::Int32),
       col<rule::Real, &R::current_item_roundness>("current_item_roundness", Form::Real),
       in_optional<&R::current_item_start_line_head, &JexHead::type>("start_head_type",
                                                                     Form::Int32),
       in_optional<&R::current_item_start_line_head, &JexHead::block_id>("start_head_block_id",
                                                                         Form::Text),
       in_optional<&R::current_item_start_line_head, &JexHead::size>("start_head_size", Form::Real),
       in_optional<&R::current_item_end_line_head, &JexHead::type>("end_head_type", Form::Int32),
       in_optional<&R::current_item_end_line_head, &JexHead::block_id>("end_head_block_id",
                                                                       Form::Text),
       in_optional<&R::current_item_end_line_head, &JexHead::size>("end_head_size", Form::Real),
       col<rule::Flag32, &R::pen_mode>("pen_mode", Form::Flag),
       col<rule::Flag32, &R::view_mode_enabled>("view_mode_enabled", Form::Flag),
       col<rule::Flag32, &R::objects_snap_mode_enabled>("objects_snap_mode_enabled", Form::Flag),
       col<rule::Flag32, &R::grid_mode_enabled>("grid_mode_enabled", Form::Flag),
       col<rule::Flag32, &R::outline_mode_enabled>("outline_mode_enabled", Form::Flag),
       col<rule::Flag32, &R::manual_save_mode>("manual_save_mode", Form::Flag),
       col<rule::I32, &R::decimal_places>("decimal_places", Form::Int32)});
  return t;
}

const Table<DictionaryEntry>& dictionary() {
  using R = DictionaryEntry;
  static const Table<R> t("document_dictionary", Verb::InsertOrReplace,
                          {col<rule::Text, &R::first>("key", Form::Text),
                           col<rule::Text, &R::second>("value", Form::Text)});
  return t;
}

// No column tells whether a row belongs to a layer, a group or a region. The three kinds therefore
// share one space of ids here: a layer and a group with the same id would claim the same key, and
// the later write would replace the earlier.
const Table<JexStackBase>& stack_properties() {
  using R = JexStackBase;
  static const Table<R> t(
      "stack_properties", Verb::InsertOrReplace,
      {key<R>("id", Form::Text), col<rule::Text, &R::label>("label", Form::Text),
       col<rule::OptText, &R::description>("description", Form::Text),
       col<rule::Flag32, &R::is_collapsed>("is_collapsed", Form::Flag),
       col<rule::Flag32, &R::is_plot>("is_plot", Form::Flag),
       col<rule::Flag32, &R::is_visible>("is_visible", Form::Flag),
       col<rule::Flag32, &R::locked>("locked", Form::Flag),
       col<rule::Real, &R::opacity>("opacity", Form::Real)});
  return t;
}

// Holds just what is particular to a layer; its label, visibility, lock and opacity are in
// stack_properties under the same id, so storing a layer in full takes a row in both tables.
const Table<JexLayer>& layers() {
  using R = JexLayer;
  static const Table<R> t("layers", Verb::InsertOrReplace,
                          {col<rule::Text, &R::id>("id", Form::Text),
                           col<rule::Flag32, &R::readonly>("readonly", Form::Flag)});
  return t;
}

const Table<JexGroup>& groups() {
  using R = JexGroup;
  static const Table<R> t("groups", Verb::InsertOrReplace,
                          {col<rule::Text, &R::id>("id", Form::Text)});
  return t;
}

const Table<JexRegion>& regions() {
  using R = JexRegion;
  static const Table<R> t("regions", Verb::InsertOrReplace,
                          {col<rule::Text, &R::id>("id", Form::Text),
                           col<rule::Code<reader::codes::boolean_operation>, &R::boolean_operation>(
                               "boolean_operation", Form::Int32)});
  return t;
}

const Table<JexBlock>& blocks() {
  using R = JexBlock;
  static const Table<R> t(
      "blocks", Verb::InsertOrReplace,
      {col<rule::Text, &R::id>("id", Form::Text), col<rule::Text, &R::label>("label", Form::Text),
       col<rule::OptText, &R::description>("description", Form::Text),
       col<rule::I32, &R::version>("version", Form::Int32)});
  return t;
}

// Two member pointers in a row, as in metadata then source, reach through MetadataRow into the
// nested struct, while the thumbnail sits directly in the row. Both keys are needed to find a row,
// since a block and a collection may carry the same id.
const Table<MetadataRow>& block_metadata() {
  using R = MetadataRow;
  using M = JexBlockMetadata;
  static const Table<R> t(
      "block_metadata", Verb::InsertOrReplace,
      {key<R>("owner_type", Form::Text), key<R>("owner_id", Form::Text),
       col<rule::OptText, &R::metadata, &M::source>("source", Form::Text),
       col<rule::I32, &R::metadata, &M::usage_count>("usage_count", Form::Int32),
       col<rule::I64, &R::metadata, &M::created_at>("created_at", Form::Int64),
       col<rule::I64, &R::metadata, &M::updated_at>("updated_at", Form::Int64),
       col<rule::OptJson, &R::metadata, &M::localization>("localization", Form::Json),
       col<rule::OptBytes, &R::thumbnail>("thumbnail", Form::Blob)});
  return t;
}

// The four dup_ columns flatten one optional duplication array, so they describe a single value
// and have to be read and changed together.
const Table<JexBlockInstance>& block_instances() {
  using R = JexBlockInstance;
  using D = JexBlockDuplicationArray;
  static const Table<R> t(
      "block_instances", Verb::InsertOrReplace,
      {col<rule::Text, &R::id>("id", Form::Text),
       col<rule::Text, &R::block_id>("block_id", Form::Text),
       col<rule::I32, &R::version>("version", Form::Int32),
       in_optional<&R::duplication_array, &D::rows>("dup_rows", Form::Int32),
       in_optional<&R::duplication_array, &D::cols>("dup_cols", Form::Int32),
       in_optional<&R::duplication_array, &D::row_spacing>("dup_row_spacing", Form::Real),
       in_optional<&R::duplication_array, &D::col_spacing>("dup_col_spacing", Form::Real)});
  return t;
}

// Here key is two things: the helper that declares instance_id, which the entry itself does not
// hold, and the entry's own member, stored in the column of that name.
const Table<StringValueEntry>& instance_overrides() {
  using R = StringValueEntry;
  static const Table<R> t(
      "block_instance_overrides", Verb::InsertOrReplace,
      {key<R>("instance_id", Form::Text), col<rule::Text, &R::key>("key", Form::Text),
       col<rule::Text, &R::value>("value", Form::Text)});
  return t;
}

const Table<JexBlockCollection>& block_collections() {
  using R = JexBlockCollection;
  static const Table<R> t(
      "block_collections", Verb::InsertOrReplace,
      {col<rule::Text, &R::id>("id", Form::Text), col<rule::Text, &R::label>("label", Form::Text)});
  return t;
}

// An entry does not know its collection, so collection_id is supplied from outside. is_collection
// says which kind of thing child_id names, which lets a collection contain another one. No column
// records a position among the entries.
const Table<BlockCollectionEntry>& collection_entries() {
  using R = BlockCollectionEntry;
  static const Table<R> t(
      "block_collection_entries", Verb::InsertOrReplace,
      {key<R>("collection_id", Form::Text), col<rule::Text, &R::id>("child_id", Form::Text),
       col<rule::Flag32, &R::is_collection>("is_collection", Form::Flag)});
  return t;
}

}  // namespace jex::tables
