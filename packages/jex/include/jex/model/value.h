// The element value: the generic tree a Python value is copied into before the records
// inside a drawing element are read from it, and the small containers the model shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace jex {

using Bytes = std::vector<std::uint8_t>;

// A map with text keys in insertion order; set() keeps the last value of a repeated key.
template <class T>
class TextMap {
 public:
  using Entry = std::pair<std::string, T>;
  void set(std::string key, T value) {
    for (auto& e : entries_)
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
    entries_.emplace_back(std::move(key), std::move(value));
  }
  const T* find(std::string_view key) const {
    for (const auto& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }
  // Maps compare as maps: the same keys with equal values, in any order.
  bool operator==(const TextMap& o) const {
    if (size() != o.size()) return false;
    for (const auto& e : entries_) {
      const T* v = o.find(e.first);
      if (!v || !(*v == e.second)) return false;
    }
    return true;
  }

 private:
  std::vector<Entry> entries_;
};

class Value;
struct ValueEntry;
using ValueList = std::vector<Value>;
using ValueMap = std::vector<ValueEntry>;

class Value {
 public:
  // Integers keep the width class they were stored in: the smallest unsigned width that
  // holds a non-negative number, the smallest signed width for a negative one.
  enum class Type : std::uint8_t {
    Null,
    Bool,
    U8,
    U16,
    U32,
    U64,
    I8,
    I16,
    I32,
    I64,
    F64,
    Text,
    Bytes,
    List,
    Map
  };

  Value() = default;
  static Value null();
  static Value boolean(bool b);
  static Value unsigned_int(std::uint64_t u);
  static Value signed_int(std::int64_t i);  // non-negative values become unsigned
  static Value f64(double d);
  static Value text(std::string s);
  static Value bytes(std::string s);
  static Value list(ValueList items);
  static Value map(ValueMap entries);

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::Null; }
  bool is_unsigned() const { return type_ >= Type::U8 && type_ <= Type::U64; }
  bool is_signed() const { return type_ >= Type::I8 && type_ <= Type::I64; }
  bool is_integer() const { return is_unsigned() || is_signed(); }

  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_signed() const { return std::get<std::int64_t>(data_); }
  double as_f64() const { return std::get<double>(data_); }
  // Text and byte strings share the storage.
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const ValueList& as_list() const { return std::get<ValueList>(data_); }
  const ValueMap& as_map() const { return std::get<ValueMap>(data_); }
  ValueList& as_list() { return std::get<ValueList>(data_); }
  ValueMap& as_map() { return std::get<ValueMap>(data_); }

  bool operator==(const Value& o) const;

 private:
  using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string,
                            ValueList, ValueMap>;
  template <class T>
  Value(Type t, T v) : type_(t), data_(std::move(v)) {}
  Type type_ = Type::Null;
  Data data_;
};

struct ValueEntry {
  Value key;
  Value value;
  bool operator==(const ValueEntry&) const = default;
};

// Defined once ValueEntry is complete: building a Value instantiates its whole variant.
inline Value Value::null() {
  return Value();
}
inline Value Value::boolean(bool b) {
  return Value(Type::Bool, b);
}
inline Value Value::f64(double d) {
  return Value(Type::F64, d);
}
inline Value Value::text(std::string s) {
  return Value(Type::Text, std::move(s));
}
inline Value Value::bytes(std::string s) {
  return Value(Type::Bytes, std::move(s));
}
inline Value Value::list(ValueList items) {
  return Value(Type::List, std::move(items));
}

}  // namespace jex
