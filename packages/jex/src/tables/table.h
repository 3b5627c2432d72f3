// Table declarations: each document table the writer fills and the reader reads is declared
// once, as its columns in order, each with the model member it maps to, its storage form and
// its reading rule. The INSERT text, the binds, the SELECT list and the row reader all come
// from that one list, so the two sides cannot drift apart by position.
//
// A declaration's column order is the order of its SELECT list (reading failures name the
// column's position in it); the INSERT names its columns, so that order does not change
// what is stored. Columns that a table reads differently (flattened optional records,
// substitutes, legacy layouts) keep a hand-written reader that finds its positions by
// column name through `index_of`.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "jex/error.h"
#include "jex/model/value.h"
#include "jex/statement_cache.h"
#include "sqlite/columns.h"
#include "support/try.h"
#include "tables/owners.h"

namespace jex::tables {

using reader::Row;

// How a column stores its model value.
enum class Form {
  Text,     // TEXT
  Int32,    // INTEGER holding a 32-bit value (codes, counts)
  Int64,    // INTEGER holding a 64-bit value (times, sizes, keys)
  Flag,     // INTEGER 0 or 1
  Real,     // REAL (single-precision members widened)
  F64Blob,  // BLOB of little-endian doubles
  F32Blob,  // BLOB of little-endian floats
  Json,     // JSON text in a JSONB column (NUMERIC affinity)
  Blob,     // BLOB bytes
};

// Binds one model value at a 1-based position: texts as TEXT, numbers as INTEGER or REAL
// (single precision widened), booleans as 0/1, byte strings as BLOB, an absent optional or
// std::nullopt as NULL.
template <class T>
void bind_value(Statement& stmt, int index, const T& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, std::nullopt_t>) {
    stmt.bind_null(index);
  } else if constexpr (std::is_same_v<V, bool>) {
    stmt.bind_bool(index, value);
  } else if constexpr (std::is_integral_v<V>) {
    stmt.bind_int(index, static_cast<std::int64_t>(value));
  } else if constexpr (std::is_floating_point_v<V>) {
    stmt.bind_double(index, static_cast<double>(value));
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    stmt.bind_text(index, std::string_view(value));
  } else if constexpr (std::is_same_v<V, Bytes>) {
    stmt.bind_blob(index, std::span<const std::uint8_t>(value));
  } else if constexpr (requires {
                         value.has_value();
                         *value;
                       }) {
    if (value)
      bind_value(stmt, index, *value);
    else
      stmt.bind_null(index);
  } else {
    static_assert(sizeof(V) == 0, "no binding for this type");
  }
}

// Binds a number list packed into a BLOB; SQLite keeps its own copy of the bytes, so the
// packed buffer may go before the row is stepped.
void bind_packed(Statement& stmt, int index, const Bytes& packed);

// The reading rules of sqlite/columns.h as types, so that a column names its rule.
namespace rule {
#define JEX_TABLE_RULE(Name, method)                              \
  struct Name {                                                   \
    static auto read(const Row& r, int i) { return r.method(i); } \
  }
JEX_TABLE_RULE(Text, text);
JEX_TABLE_RULE(OptText, opt_text);
JEX_TABLE_RULE(I64, i64);
JEX_TABLE_RULE(OptI64, opt_i64);
JEX_TABLE_RULE(I32, i32);
JEX_TABLE_RULE(OptI32, opt_i32);
JEX_TABLE_RULE(U32, u32);
JEX_TABLE_RULE(Flag32, flag32);
JEX_TABLE_RULE(Flag64, flag64);
JEX_TABLE_RULE(Real, real);
JEX_TABLE_RULE(OptReal, opt_real);
JEX_TABLE_RULE(F32, f32);
JEX_TABLE_RULE(OptF32, opt_f32);
JEX_TABLE_RULE(OptBytes, opt_bytes);
JEX_TABLE_RULE(OptJson, opt_json_text);
#undef JEX_TABLE_RULE

// A stored enumeration code: a 32-bit integer mapped by `Map` (unknown codes become the
// enumeration's named member).
template <std::int32_t (*Map)(std::int64_t)>
struct Code {
  static Result<std::int32_t> read(const Row& r, int i) {
    JEX_TRY_ASSIGN(std::int32_t v, r.i32(i));
    return Map(v);
  }
};
template <std::int32_t (*Map)(std::int64_t)>
struct OptCode {
  static Result<std::optional<std::int32_t>> read(const Row& r, int i) {
    JEX_TRY_ASSIGN(std::optional<std::int32_t> v, r.opt_i32(i));
    if (v) v = Map(*v);
    return v;
  }
};
}  // namespace rule

// One column of a table whose rows are written from (and read into) records of type R.
template <class R>
struct Column {
  std::string_view name;
  Form form;
  // Writes the column's value from the record; null for a key column, bound from the values
  // the insert is given (parent ids, sort orders, owner types).
  void (*bind)(Statement&, int, const R&) = nullptr;
  // Reads the column into the record; null where the table's reader reads it by hand.
  Result<void> (*read)(const Row&, int, R&) = nullptr;
  // Part of the SELECT list (key columns a reader selects by are not).
  bool selected = true;
  // Part of the INSERT (a key the database makes itself is only selected).
  bool inserted = true;

  constexpr Column unselected() const {
    Column c = *this;
    c.selected = false;
    return c;
  }
  // Selected, but read by the table's hand-written reader.
  constexpr Column by_hand() const {
    Column c = *this;
    c.read = nullptr;
    return c;
  }
};

namespace detail {
template <class M>
struct member_class;
template <class C, class T>
struct member_class<T C::*> {
  using type = C;
};
template <auto... Path>
struct first_record;
template <auto First, auto... Rest>
struct first_record<First, Rest...> {
  using type = typename member_class<decltype(First)>::type;
};
}  // namespace detail

// The record type that a member path starts from.
template <auto... Path>
using record_of = typename detail::first_record<Path...>::type;

// A column mapped to the member reached through `Path` (a chain of member pointers from R),
// read with `Rule`.
template <class Rule, auto... Path>
constexpr Column<record_of<Path...>> col(std::string_view name, Form form) {
  using R = record_of<Path...>;
  return Column<R>{name, form,
                   [](Statement& stmt, int i, const R& r) { bind_value(stmt, i, (r.*....*Path)); },
                   [](const Row& row, int i, R& r) -> Result<void> {
                     JEX_TRY_ASSIGN((r.*....*Path), Rule::read(row, i));
                     return {};
                   },
                   true};
}

// A column mapped to element `I` of the array reached through `Path`.
template <class Rule, std::size_t I, auto... Path>
constexpr Column<record_of<Path...>> element_of(std::string_view name, Form form) {
  using R = record_of<Path...>;
  return Column<R>{
      name, form,
      [](Statement& stmt, int i, const R& r) { bind_value(stmt, i, (r.*....*Path)[I]); },
      [](const Row& row, int i, R& r) -> Result<void> {
        JEX_TRY_ASSIGN((r.*....*Path)[I], Rule::read(row, i));
        return {};
      },
      true};
}

// A key the database makes (an INTEGER PRIMARY KEY): selected, read by hand, not inserted.
template <class R>
constexpr Column<R> generated(std::string_view name, Form form) {
  return Column<R>{name, form, nullptr, nullptr, true, false};
}

// A key column: bound from the insert's key values, in the order the keys are declared.
template <class R>
constexpr Column<R> key(std::string_view name, Form form) {
  return Column<R>{name, form, nullptr, nullptr, false};
}

// A column with its own bind and read (either may be null).
template <class R>
constexpr Column<R> custom(std::string_view name, Form form,
                           void (*bind)(Statement&, int, const R&),
                           Result<void> (*read)(const Row&, int, R&) = nullptr) {
  return Column<R>{name, form, bind, read, true};
}

// A column of a list table whose record is the one value itself (an id, an index).
template <class T, class Rule>
constexpr Column<T> item(std::string_view name, Form form) {
  return Column<T>{name, form, [](Statement& stmt, int i, const T& v) { bind_value(stmt, i, v); },
                   [](const Row& row, int i, T& v) -> Result<void> {
                     JEX_TRY_ASSIGN(v, Rule::read(row, i));
                     return {};
                   },
                   true};
}

// A column holding a member of an optional part of the record (`Opt`, a member pointer to a
// std::optional<S>, then the path inside S): NULL while the part is absent. Written only;
// such groups are read by hand (their substitutes differ per table).
template <auto Opt, auto... Path>
constexpr Column<record_of<Opt>> in_optional(std::string_view name, Form form) {
  using R = record_of<Opt>;
  return Column<R>{name, form,
                   [](Statement& stmt, int i, const R& r) {
                     const auto& part = r.*Opt;
                     if (part)
                       bind_value(stmt, i, ((*part).*....*Path));
                     else
                       stmt.bind_null(i);
                   },
                   nullptr, true};
}

// A value an insert binds to a key column.
struct KeyValue {
  KeyValue(std::string_view t) : text(t), is_text(true) {}
  KeyValue(const std::string& t) : text(t), is_text(true) {}
  KeyValue(const char* t) : text(t), is_text(true) {}
  KeyValue(std::int64_t v) : integer(v) {}
  KeyValue(std::size_t v) : integer(static_cast<std::int64_t>(v)) {}
  KeyValue(int v) : integer(v) {}
  // NULL while absent.
  KeyValue(std::optional<std::int64_t> v) : integer(v.value_or(0)), is_null(!v) {}
  std::string_view text;
  std::int64_t integer = 0;
  bool is_text = false;
  bool is_null = false;
};

enum class Verb { Insert, InsertOrReplace, InsertOrIgnore };

// A declared table: its name, how rows are inserted, and its columns in SELECT order. The
// statement texts are made once, when the declaration is built.
template <class R>
class Table {
 public:
  Table(std::string_view name, Verb verb, std::initializer_list<Column<R>> columns,
        std::string_view insert_tail = {})
      : Table(name, verb, std::vector<Column<R>>(columns), insert_tail) {}
  Table(std::string_view name, Verb verb, std::vector<Column<R>> columns,
        std::string_view insert_tail = {})
      : name_(name), columns_(std::move(columns)) {
    static constexpr std::string_view kVerbs[] = {"INSERT", "INSERT OR REPLACE",
                                                  "INSERT OR IGNORE"};
    std::string names;
    std::string params;
    int n = 0;
    for (const Column<R>& c : columns_) {
      if (c.inserted) {
        if (n) {
          names += ", ";
          params += ", ";
        }
        names += quoted(c.name);
        params += "?" + std::to_string(++n);
      }
      if (c.selected) {
        if (!select_list_.empty()) select_list_ += ", ";
        select_list_ += quoted(c.name);
        select_index_.push_back(select_count_++);
      } else {
        select_index_.push_back(-1);
      }
    }
    insert_ = std::string(kVerbs[static_cast<int>(verb)]) + " INTO main." + std::string(name_) +
              " (" + names + ") VALUES (" + params + ")" + std::string(insert_tail);
    by_element_ = select("WHERE element_id = ?1");
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  std::string_view name() const { return name_; }
  const std::vector<Column<R>>& columns() const { return columns_; }
  const std::string& insert_text() const { return insert_; }
  // The selected columns, comma-separated, in declaration order.
  const std::string& select_list() const { return select_list_; }
  // "SELECT <list> FROM <table> <tail>"; callers keep the text (a static) for the cache.
  std::string select(std::string_view tail) const {
    std::string sql = "SELECT " + select_list_ + " FROM main." + std::string(name_);
    if (!tail.empty()) sql += " " + std::string(tail);
    return sql;
  }
  // The row (or rows) of one element: "SELECT <list> FROM <table> WHERE element_id = ?1".
  const std::string& select_by_element() const { return by_element_; }
  // Number of selected columns.
  int select_count() const { return select_count_; }
  // The position of a selected column in the SELECT list; -1 for an unknown or unselected
  // name (a declaration fault that the declaration tests catch).
  int index_of(std::string_view column) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
      if (columns_[i].name == column) return select_index_[i];
    return -1;
  }

  // Binds every column of one row: record columns from `record`, key columns from `keys`
  // in declaration order.
  void bind(Statement& stmt, const R& record, std::span<const KeyValue> keys) const {
    std::size_t next_key = 0;
    int index = 0;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const Column<R>& c = columns_[i];
      if (!c.inserted) continue;
      ++index;
      if (c.bind) {
        c.bind(stmt, index, record);
      } else if (next_key < keys.size()) {
        const KeyValue& k = keys[next_key++];
        if (k.is_null)
          stmt.bind_null(index);
        else if (k.is_text)
          stmt.bind_text(index, k.text);
        else
          stmt.bind_int(index, k.integer);
      } else {
        stmt.bind_null(index);
      }
    }
  }

  // Reads every declared column of the current row into `out`, in declaration order,
  // stopping at the first failure; `offset` is where the table's list starts in the row.
  Result<void> read(const Row& row, R& out, int offset = 0) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const Column<R>& c = columns_[i];
      if (c.read && select_index_[i] >= 0) JEX_TRY(c.read(row, offset + select_index_[i], out));
    }
    return {};
  }

 private:
  static std::string quoted(std::string_view column) {
    // The one column name that is an SQL keyword.
    if (column == "index") return "\"index\"";
    return std::string(column);
  }

  std::string_view name_;
  std::vector<Column<R>> columns_;
  std::vector<int> select_index_;
  int select_count_ = 0;
  std::string insert_;
  std::string select_list_;
  std::string by_element_;
};

// Every declared table with its owner, columns and forms (the declaration tests check them
// against the schema).
struct DeclaredColumn {
  std::string_view name;
  Form form;
};
struct DeclaredTable {
  std::string_view name;
  Owner owner;
  std::vector<DeclaredColumn> columns;
  // Every column of the stored table is declared (false where the declaration leaves
  // columns to their defaults).
  bool complete = true;
};
template <class R>
DeclaredTable describe(const Table<R>& t, Owner owner, bool complete = true) {
  DeclaredTable d{t.name(), owner, {}, complete};
  for (const Column<R>& c : t.columns()) d.columns.push_back({c.name, c.form});
  return d;
}
// Every declaration (tables/declarations.cpp).
std::vector<DeclaredTable> all_declared();

}  // namespace jex::tables
