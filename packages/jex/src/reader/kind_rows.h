// The kind rows of many elements read with one statement per kind table, ahead of the
// elements' completion in z order. Each element then takes what the lookup of its own row
// (`WHERE element_id = ?`) would have given it: the first row of its id in the table's scan
// order, "Query returned no rows" when there is none, or the scan's own failure (a missing
// table or column, a failing step), which the first element that needs the table meets.
// Only a text id matches, as a lookup bound to the id as text does.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jex/error.h"
#include "reader/parts.h"
#include "sqlite/statement.h"
#include "tables/element_tables.h"
#include "tables/table.h"

namespace jex::reader {

// The element positions that need one kind table, each with its id.
using WantedRows = std::vector<std::pair<std::size_t, std::string_view>>;

template <class T>
class PrefetchedRows {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // What the lookup of the element at `position` gives; each wanted position takes it once.
  Result<T> take(std::size_t position) {
    if (failure_) return std::unexpected(*failure_);
    const std::size_t slot = position < slot_of_.size() ? slot_of_[position] : kNone;
    if (slot == kNone || !slots_[slot]) return std::unexpected(errors::query_returned_no_rows());
    // Elements that share an id share the row: the last of them takes it, the others copy.
    if (--uses_[slot] == 0) return std::move(*slots_[slot]);
    return *slots_[slot];
  }

  // Reads `table` for `wanted` with `decode(row, position) -> Result<T>`, where `position` is
  // the first wanted position of the row's id.
  template <class R, class Decode>
  static PrefetchedRows read(ReadContext& ctx, const tables::Table<R>& table,
                             const WantedRows& wanted, Decode&& decode) {
    PrefetchedRows out;
    if (wanted.empty()) return out;
    std::unordered_map<std::string_view, std::size_t> slot_by_id;
    std::vector<std::size_t> first_position;
    for (const auto& [position, id] : wanted) {
      auto [it, added] = slot_by_id.emplace(id, first_position.size());
      if (added) {
        first_position.push_back(position);
        out.uses_.push_back(0);
      }
      if (out.slot_of_.size() <= position) out.slot_of_.resize(position + 1, kNone);
      out.slot_of_[position] = it->second;
      ++out.uses_[it->second];
    }
    out.slots_.resize(first_position.size());
    // A narrowed read looks up its element's row by the table's key (element_id).
    const auto& one = ctx.narrowed();
    const std::string sql = "SELECT " + table.select_list() + ", element_id FROM main." +
                            std::string(table.name()) + (one ? " WHERE element_id = ?1" : "");
    const int key_col = table.select_count();
    auto stmt = prepare(ctx.db(), sql);
    if (stmt && one) {
      if (auto bound = bind_checked(*stmt, 1, *one); !bound) stmt = std::unexpected(bound.error());
    }
    if (!stmt) {
      out.failure_ = std::move(stmt).error();
      return out;
    }
    Statement& q = *stmt;
    auto scanned = each_row(q, [&](const Row& r) -> Result<void> {
      auto slot = find_text_key(r, key_col, slot_by_id);
      if (!slot || out.slots_[*slot]) return {};
      out.slots_[*slot].emplace(decode(r, first_position[*slot]));
      return {};
    });
    if (!scanned) out.failure_ = std::move(scanned).error();
    return out;
  }

 private:
  std::optional<JexError> failure_;
  std::vector<std::size_t> slot_of_;  // by position
  std::vector<std::optional<Result<T>>> slots_;
  std::vector<std::size_t> uses_;
};

// The linear row of a line or an arrow: all but its lists and common part, and its flag
// (wipeout below for a line, elbowed for an arrow).
struct LinearRow {
  JexLinearElementBase linear;
  bool flag = false;
};

// A file list table of doc or model elements read for all of them at once: the lists by
// slot, or the read's failure, which the first element that needs a list meets.
struct DeferredLists {
  std::optional<JexError> failure;
  std::vector<std::size_t> slot_of;  // by position
  std::vector<std::vector<std::string>> lists;
  Result<std::vector<std::string>> take(std::size_t position) const;
};

// Every kind table the elements need, each read with one statement.
struct ElementKindRows {
  PrefetchedRows<JexPolygonElement> polygons;
  PrefetchedRows<JexEllipseElement> ellipses;
  PrefetchedRows<JexTextElement> texts;
  PrefetchedRows<JexImageElement> images;
  PrefetchedRows<LinearRow> linears;
  PrefetchedRows<JexFreeDrawElement> freedraws;  // read by the elements reader
  PrefetchedRows<JexStackElementBase> stacks;    // frames and plots
  PrefetchedRows<JexPlotElement> plots;
  PrefetchedRows<tables::GridRow> grids;  // pdf, table and doc elements
  PrefetchedRows<JexDocElement> docs;
  PrefetchedRows<JexModelElement> models;
  DeferredLists doc_files;  // read only when its table exists (doc_files_present)
  bool doc_files_present = false;
  DeferredLists model_files;
};

// The kind rows of the elements by z-order position: `kinds` holds each element's index in
// kElementTags (-1 for an unknown tag), `ids` its id. The freedraw rows are left to the
// elements reader.
ElementKindRows read_element_kind_rows(ReadContext& ctx, const std::vector<int>& kinds,
                                       const std::vector<std::string_view>& ids);

}  // namespace jex::reader
