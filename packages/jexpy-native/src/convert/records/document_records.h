// How the records that hang from the document root cross to and from Python: blocks and
// their metadata, block collections, block instances, groups, regions, layers and the local
// and global editor state. All of them are read directly from Python objects; groups,
// regions and layers hold the stack base flattened, so their unknown keys are copied into
// element values and the stack base reads from those by the element-value rules.
//
// The document root itself is read and built by document.h.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>
#include <tuple>

#include "convert/py_kinds.h"
#include "convert/py_record.h"
#include "convert/records/elements.h"
#include "convert/records/line_head.h"
#include "convert/records/styles.h"
#include "jex/convert/kinds.h"
#include "jex/convert/record.h"
#include "jex/model/document.h"

namespace jex::convert {

using BooleanOperationCode = Code<boolean_operation::kUnion, boolean_operation::kSubtract,
                                  boolean_operation::kIntersect, boolean_operation::kExclude>;
using TextAlignCode = Code<text_align::kLeft, text_align::kCenter, text_align::kRight>;

// ----- blocks -----

template <>
struct Record<jex::JexBlockMetadata> {
  using R = jex::JexBlockMetadata;
  static constexpr std::string_view name = "JexBlockMetadata";
  // Each entry ties a C++ member to the exact key Python uses, so renaming the member is local,
  // while changing the string changes the format. The usage count goes through LenientI32 and the
  // two times through I64, so the two groups do not share one integer rule.
  static constexpr auto fields = std::make_tuple(
      field<&R::source, Opt<Text>>("source"), field<&R::usage_count, LenientI32>("usageCount"),
      field<&R::created_at, I64>("createdAt"), field<&R::updated_at, I64>("updatedAt"),
      field<&R::localization, Opt<Text>>("localization"));
};

// Nests the metadata record, which is specialized above it: an explicit specialization has to be
// declared before any use that would instantiate it, so keep that order when adding records.
template <>
struct Record<jex::JexBlock> {
  using R = jex::JexBlock;
  static constexpr std::string_view name = "JexBlock";
  // An absent description or metadata is built as None, but an absent thumbnail leaves its key out
  // altogether. Using plain `field` for the thumbnail would add a None entry to the built dict.
  static constexpr auto fields = std::make_tuple(
      field<&R::id, Text>("id"), field<&R::label, Text>("label"),
      field<&R::description, Opt<Text>>("description"), field<&R::version, LenientI32>("version"),
      field<&R::metadata, Opt<Rec<jex::JexBlockMetadata>>>("metadata"),
      omit_when_absent<&R::thumbnail, Opt<ByteString>>("thumbnail"));
};

// One child of a collection, held as an id and a flag instead of the child itself. Reading a
// collection therefore never descends into another one, and nothing here checks that the id
// exists.
template <>
struct Record<jex::BlockCollectionEntry> {
  using R = jex::BlockCollectionEntry;
  static constexpr std::string_view name = "BlockCollectionEntry";
  static constexpr auto fields =
      std::make_tuple(field<&R::id, Text>("id"), field<&R::is_collection, Bool>("isCollection"));
};

template <>
struct Record<jex::JexBlockCollection> {
  using R = jex::JexBlockCollection;
  static constexpr std::string_view name = "JexBlockCollection";
  // Shares the metadata record with JexBlock, so a change to that record alters both formats. The
  // thumbnail follows the block's rule: no key when there is none.
  static constexpr auto fields =
      std::make_tuple(field<&R::id, Text>("id"), field<&R::label, Text>("label"),
                      field<&R::children, ListOf<Rec<jex::BlockCollectionEntry>>>("children"),
                      field<&R::metadata, Opt<Rec<jex::JexBlockMetadata>>>("metadata"),
                      omit_when_absent<&R::thumbnail, Opt<ByteString>>("thumbnail"));
};

// A key and value pair kept as a record of its own. Overrides travel as a list of these, not as a
// dict, so two entries with the same key are not merged here the way a repeated dictionary key is.
template <>
struct Record<jex::StringValueEntry> {
  using R = jex::StringValueEntry;
  static constexpr std::string_view name = "StringValueEntry";
  static constexpr auto fields =
      std::make_tuple(field<&R::key, Text>("key"), field<&R::value, Text>("value"));
};

template <>
struct Record<jex::JexBlockDuplicationArray> {
  using R = jex::JexBlockDuplicationArray;
  static constexpr std::string_view name = "JexBlockDuplicationArray";
  static constexpr auto fields = std::make_tuple(
      field<&R::rows, LenientI32>("rows"), field<&R::cols, LenientI32>("cols"),
      field<&R::row_spacing, F64>("rowSpacing"), field<&R::col_spacing, F64>("colSpacing"));
};

template <>
struct Record<jex::JexBlockInstance> {
  using R = jex::JexBlockInstance;
  static constexpr std::string_view name = "JexBlockInstance";
  // The block is referred to by id only and is not looked up while reading. `elementOverrides` is
  // an optional list, so None and an empty list are different values: the first is no list, the
  // second a list with no entries.
  static constexpr auto fields = std::make_tuple(
      field<&R::id, Text>("id"), field<&R::block_id, Text>("blockId"),
      field<&R::version, LenientI32>("version"),
      field<&R::element_overrides, Opt<ListOf<Rec<jex::StringValueEntry>>>>("elementOverrides"),
      field<&R::duplication_array, Opt<Rec<jex::JexBlockDuplicationArray>>>("duplicationArray"));
};

// ----- groups, regions and layers: the stack base stands flattened beside `id` -----

template <>
struct Record<jex::JexGroup> {
  using R = jex::JexGroup;
  static constexpr std::string_view name = "JexGroup";
  // `flatten` takes no key because the base has no dict of its own: its keys sit at the same level
  // as `id`. A key named in this tuple is taken by the group itself, so a new field must not reuse
  // a key the base needs.
  static constexpr auto fields = std::make_tuple(field<&R::id, Text>("id"), flatten<&R::base>());
};

template <>
struct Record<jex::JexRegion> {
  using R = jex::JexRegion;
  static constexpr std::string_view name = "JexRegion";
  // The operation is limited to the four codes listed in BooleanOperationCode, so a new operation
  // has to be added to that list as well as to the model.
  static constexpr auto fields =
      std::make_tuple(field<&R::id, Text>("id"), flatten<&R::base>(),
                      field<&R::boolean_operation, BooleanOperationCode>("booleanOperation"));
};

template <>
struct Record<jex::JexLayerOverrides> {
  using R = jex::JexLayerOverrides;
  static constexpr std::string_view name = "JexLayerOverrides";
  // Neither member is optional, so an overrides object carries both a stroke and a background.
  // Having no overrides is expressed one level up, by None for the layer's whole `overrides`.
  static constexpr auto fields =
      std::make_tuple(field<&R::stroke, Rec<jex::ElementStroke>>("stroke"),
                      field<&R::background, Rec<jex::ElementBackground>>("background"));
};

template <>
struct Record<jex::JexLayer> {
  using R = jex::JexLayer;
  static constexpr std::string_view name = "JexLayer";
  // `readonly` and `overrides` belong to the layer and are matched by name; the keys not named
  // here are left for the flattened base.
  static constexpr auto fields = std::make_tuple(
      field<&R::id, Text>("id"), flatten<&R::base>(), field<&R::readonly, Bool>("readonly"),
      field<&R::overrides, Opt<Rec<jex::JexLayerOverrides>>>("overrides"));
};

// ----- editor state -----

template <>
struct Record<jex::JexLocalState> {
  using R = jex::JexLocalState;
  static constexpr std::string_view name = "JexLocalState";
  // Opacity is the one number here read as F32; the other fractional ones are F64. A single cannot
  // hold 0.1 exactly as a double does (it becomes about 0.1000000015), so compare opacities with a
  // tolerance. The stroke, background and line head entries may be None, while text alignment must
  // be one of the three codes in TextAlignCode.
  static constexpr auto fields = std::make_tuple(
      field<&R::scroll_x, F64>("scrollX"), field<&R::scroll_y, F64>("scrollY"),
      field<&R::zoom, F64>("zoom"), field<&R::is_binding_enabled, Bool>("isBindingEnabled"),
      field<&R::current_item_stroke, Opt<Rec<jex::ElementStroke>>>("currentItemStroke"),
      field<&R::current_item_background, Opt<Rec<jex::ElementBackground>>>("currentItemBackground"),
      field<&R::current_item_opacity, F32>("currentItemOpacity"),
      field<&R::current_item_font_family, Text>("currentItemFontFamily"),
      field<&R::current_item_font_size, F64>("currentItemFontSize"),
      field<&R::current_item_text_align, TextAlignCode>("currentItemTextAlign"),
      field<&R::current_item_start_line_head, Opt<Rec<jex::JexHead>>>("currentItemStartLineHead"),
      field<&R::current_item_end_line_head, Opt<Rec<jex::JexHead>>>("currentItemEndLineHead"),
      field<&R::current_item_roundness, F64>("currentItemRoundness"),
      field<&R::pen_mode, Bool>("penMode"), field<&R::view_mode_enabled, Bool>("viewModeEnabled"),
      field<&R::objects_snap_mode_enabled, Bool>("objectsSnapModeEnabled"),
      field<&R::grid_mode_enabled, Bool>("gridModeEnabled"),
      field<&R::outline_mode_enabled, Bool>("outlineModeEnabled"),
      field<&R::manual_save_mode, Bool>("manualSaveMode"),
      field<&R::decimal_places, LenientI32>("decimalPlaces"));
};

template <>
struct Record<jex::JexGlobalState> {
  using R = jex::JexGlobalState;
  static constexpr std::string_view name = "JexGlobalState";
  // A missing `lockBackgroundColor` leaves the member at its initial value, so input holding only
  // `viewBackgroundColor` still reads; the color itself has no such fallback.
  static constexpr auto fields =
      std::make_tuple(field<&R::view_background_color, Text>("viewBackgroundColor"),
                      defaulted<&R::lock_background_color, Bool>("lockBackgroundColor"));
};

}  // namespace jex::convert
