/*
 * Walks Python objects as pairs or items, copies them into element values, builds Python objects
 * back from those values, and carries errors between Python exceptions and JexError. `to_value`
 * sorts an object by type and recurses into containers under a RecursionGuard. Most exceptions
 * become message text, but those that must reach the caller unchanged stay pending while the
 * JexError carries a flag. The abstract classes and interned keys are cached for the whole
 * process, and the nesting bounds are kept per thread. Everything here calls the Python C API, so
 * the calling thread must hold the GIL.
 */
#include "convert/py_value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "plotvane/platform/threads.h"

namespace jexpy {
namespace jc = jex::convert;

namespace {

// RecursionGuard's own bounds hold whatever sys.setrecursionlimit allows: deeper nesting
// would exhaust the C stack of the converting thread. Besides a level count, the stack
// left to the thread is checked (frames are far larger in sanitizer builds).
constexpr int kMaxValueDepth = 2000;
// 256 KiB are kept free above the lowest stack address, as room for the calls made after the last
// check.
constexpr std::uintptr_t kStackReserve = std::uintptr_t{256} * 1024;
// Per thread, since each thread has its own C stack. It counts the live guards that were entered
// successfully.
thread_local int value_depth = 0;
thread_local std::uintptr_t stack_low = 0;

// Assumes a stack that grows towards lower addresses. With a low end of 0x10000000, nesting is
// refused once the frame lies below 0x10040000. If the thread's stack cannot be determined the
// answer is false, and the level count and Python's own limit are what remain.
bool stack_nearly_full() {
  if (stack_low == 0) {
    auto stack = plotvane::platform::current_thread_stack();
    if (!stack) return false;
    stack_low = stack->low;
  }
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return here < stack_low + kStackReserve;
}

// KeyboardInterrupt and SystemExit do not derive from Exception; turning them, or a MemoryError,
// into message text would swallow them. The check looks at the real type and so runs no Python
// code.
bool must_propagate(PyObject* exc_value) {
  return !PyObject_TypeCheck(exc_value, reinterpret_cast<PyTypeObject*>(PyExc_Exception)) ||
         PyObject_TypeCheck(exc_value, reinterpret_cast<PyTypeObject*>(PyExc_MemoryError));
}

PyObject* abc_class(const char* name) {
  PyRef module(PyImport_ImportModule("collections.abc"));
  if (!module) return nullptr;
  return PyObject_GetAttrString(module.get(), name);
}

// `cache` is one of the global class pointers, filled on first use. A failed import leaves it
// null, so the next call tries again. The test itself can run Python code and raise, hence the
// error path beside yes and no.
Conv<bool> isinstance_of(PyObject* o, PyObject*& cache, const char* name) {
  if (!cache) {
    cache = abc_class(name);  // kept for the life of the process
    if (!cache) return python_error();
  }
  int r = PyObject_IsInstance(o, cache);
  if (r < 0) return python_error();
  return r == 1;
}

// Used only inside error messages, so a failure here is cleared and replaced by "?" rather than
// hiding the error being reported.
std::string int_decimal(PyObject* o) {
  PyRef s(PyLong_Type.tp_repr(o));
  if (!s) {
    PyErr_Clear();
    return "?";
  }
  const char* c = PyUnicode_AsUTF8(s.get());
  if (!c) {
    PyErr_Clear();
    return "?";
  }
  return c;
}

// Accepts -2**63 to 2**64-1. For example 9223372036854775807 becomes a signed value,
// 9223372036854775808 an unsigned one, and 2**64 or -2**63-1 is refused with a message.
Conv<Value> int_to_value(PyObject* o) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  if (overflow == 0) {
    if (v == -1 && PyErr_Occurred()) return python_error();
    return Value::signed_int(v);
  }
  if (overflow > 0) {
    unsigned long long u = PyLong_AsUnsignedLongLong(o);
    if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred()))
      return Value::unsigned_int(u);
    // The failed unsigned read left an OverflowError pending; it must go before more Python calls
    // are made for the message.
    PyErr_Clear();
    return jc::fail(
        jc::invalid_type(jc::describe_integer(int_decimal(o)) + " as u128", "any value"));
  }
  return jc::fail(jc::invalid_type(jc::describe_integer(int_decimal(o)) + " as i128", "any value"));
}

// 1: a dataclass instance with its fields dict in `fields`; 0: not one; -1: failure.
int dataclass_fields(PyObject* o, PyRef& fields, std::optional<JexError>& failure) {
  static PyObject* name = PyUnicode_InternFromString("__dataclass_fields__");
  fields = PyRef(PyObject_GetAttr(o, name));
  if (fields) return 1;
  PyObject *type, *value, *tb;
  // Fetching clears the pending exception and hands over three references, so each path below must
  // either restore them or release them.
  PyErr_Fetch(&type, &value, &tb);
  // The value may still be a bare argument or null; normalising makes it an exception instance,
  // which the type check in must_propagate needs.
  PyErr_NormalizeException(&type, &value, &tb);
  if (value && must_propagate(value)) {
    // Restoring gives the three references back, so they are not released on this path.
    PyErr_Restore(type, value, tb);
    failure = JexError::conversion("", true);
    return -1;
  }
  // Any ordinary exception while looking the attribute up counts as its absence.
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  return 0;
}

// Names and their order come from the class's fields dict, values from the instance's `__dict__`.
// Attributes that are not declared fields are therefore left out.
Conv<void> walk_dataclass(PyObject* o, PyObject* fields, PairFn fn, void* ctx) {
  if (!PyDict_Check(fields)) return unexpected_type(fields, "dict");
  static PyObject* dict_name = PyUnicode_InternFromString("__dict__");
  PyRef attrs(PyObject_GetAttr(o, dict_name));
  if (!attrs) return python_error();
  if (!PyDict_Check(attrs.get())) return unexpected_type(attrs.get(), "dict");
  Py_ssize_t pos = 0;
  PyObject *k, *unused;
  while (PyDict_Next(fields, &pos, &k, &unused)) {
    // PyDict_Next only lends its references; owning them keeps key and value alive while the
    // callback runs Python code.
    PyRef key = PyRef::borrow(k);
    PyObject* v = PyDict_GetItemWithError(attrs.get(), key.get());
    if (!v) {
      // A null result without an exception means the field has no entry in the instance's dict, so
      // the KeyError is raised here. A failed lookup keeps its own exception.
      if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key.get());
      return python_error();
    }
    PyRef value = PyRef::borrow(v);
    if (auto r = fn(ctx, key.get(), value.get()); !r) return r;
  }
  return {};
}

// Reads the dict's storage directly, so a dict subclass that overrides `items` or `__iter__` is
// still walked by its stored entries.
Conv<void> walk_dict(PyObject* o, PairFn fn, void* ctx) {
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(o, &pos, &k, &v)) {
    PyRef key = PyRef::borrow(k), value = PyRef::borrow(v);
    if (auto r = fn(ctx, key.get(), value.get()); !r) return r;
  }
  return {};
}

// The size is asked first and limits the walk: if `__len__` says 2 and keys() gives 3, the third
// pair is not visited. If keys() or values() is shorter, the walk ends there without an error.
Conv<void> walk_mapping(PyObject* o, PairFn fn, void* ctx) {
  Py_ssize_t n = PyObject_Size(o);
  if (n < 0) return python_error();
  PyRef keys(PyMapping_Keys(o));
  if (!keys) return python_error();
  PyRef values(PyMapping_Values(o));
  if (!values) return python_error();
  for (Py_ssize_t i = 0; i < n; ++i) {
    // keys() and values() are lists we own, but the callback may run user code: re-check.
    if (i >= PyList_GET_SIZE(keys.get()) || i >= PyList_GET_SIZE(values.get())) break;
    PyRef key = PyRef::borrow(PyList_GET_ITEM(keys.get(), i));
    PyRef value = PyRef::borrow(PyList_GET_ITEM(values.get(), i));
    if (auto r = fn(ctx, key.get(), value.get()); !r) return r;
  }
  return {};
}

PyObject* g_sequence = nullptr;
PyObject* g_mapping = nullptr;

}  // namespace

// A constructor cannot return a failure, so the caller must test the guard. On refusal a Python
// exception is pending. With 2000 guards alive on the thread, the next one is refused before
// Python's own counter is touched.
RecursionGuard::RecursionGuard() {
  if (value_depth >= kMaxValueDepth || stack_nearly_full()) {
    PyErr_SetString(PyExc_RecursionError,
                    "maximum recursion depth exceeded while converting a value");
    return;
  }
  ok_ = Py_EnterRecursiveCall(" while converting a value") == 0;
  if (ok_) ++value_depth;
}

RecursionGuard::~RecursionGuard() {
  // A refused guard changed neither counter, so undoing it would leave both too low.
  if (ok_) {
    --value_depth;
    Py_LeaveRecursiveCall();
  }
}

// Turns the pending exception into text and clears it: KeyError('x') becomes "KeyError: 'x'". An
// exception that must propagate is put back instead, and the error has an empty text and the flag
// set.
JexError python_failure() {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (!type) return JexError::conversion("SystemError: error without exception");
  PyErr_NormalizeException(&type, &value, &tb);
  if (value && must_propagate(value)) {
    PyErr_Restore(type, value, tb);
    return JexError::conversion("", true);
  }
  // A first name from the object's type; the qualified name of the exception type replaces it
  // below when it can be read.
  std::string text = type_name(value ? value : type);
  if (PyType_Check(type)) {
    PyRef qual(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(type)));
    if (qual) {
      if (const char* c = PyUnicode_AsUTF8(qual.get())) text = c;
    }
    PyErr_Clear();
  }
  // str() may run a Python `__str__` that itself raises. That second exception is cleared and a
  // fixed phrase keeps the type name useful.
  PyRef s(value ? PyObject_Str(value) : nullptr);
  const char* msg = s ? PyUnicode_AsUTF8(s.get()) : nullptr;
  if (msg) {
    text += ": ";
    text += msg;
  } else {
    PyErr_Clear();
    text += ": <exception str() failed>";
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  return JexError::conversion(std::move(text));
}

// Always returns nullptr, so a caller can return the result directly to Python.
PyObject* raise_jex_error(const JexError& e, ErrorText text) {
  if (e.raised()) {
    // The exception is normally still pending and is left as it is. SystemError fills in if it is
    // gone, because returning nullptr with no exception set is itself an error to Python.
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "conversion failed");
    return nullptr;
  }
  PyObject* type = PyExc_ValueError;
  // OutputFile alone becomes an OSError; the other kinds listed, Io among them, stay ValueError.
  switch (e.kind()) {
    case JexError::Kind::OutputFile:
      type = PyExc_OSError;
      break;
    case JexError::Kind::Db:
    case JexError::Kind::Sqlite:
    case JexError::Kind::Io:
    case JexError::Kind::InvalidData:
    case JexError::Kind::Bootstrap:
      break;
  }
  return raise_text(type, text == ErrorText::whole ? e.text_with_path() : e.detail());
}

PyObject* raise_text(PyObject* type, std::string_view text) {
  // A text may quote bytes of a damaged document that are not UTF-8: they are replaced
  // rather than losing the whole message.
  PyRef message(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!message) return nullptr;
  // PyErr_SetObject takes its own reference, so `message` can release its own on return.
  PyErr_SetObject(type, message.get());
  return nullptr;
}

// Gives the qualified name without the module, such as Outer.Inner. It has no error result: a
// failure is cleared and a fixed text returned.
std::string type_name(PyObject* o) {
  PyRef qual(PyType_GetQualName(Py_TYPE(o)));
  const char* c = qual ? PyUnicode_AsUTF8(qual.get()) : nullptr;
  if (!c) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  return c;
}

std::unexpected<JexError> unexpected_type(PyObject* o, std::string_view expected) {
  // None is passed as a flag with an empty name, so its type is not looked up.
  return jc::fail(jc::unexpected_type(o == Py_None ? "" : type_name(o), expected, o == Py_None));
}

// The view points into the UTF-8 form cached inside the str, so it is valid only while that object
// lives; copy it to keep it. A str with a lone surrogate cannot be encoded and gives an error.
Conv<std::string_view> utf8_of(PyObject* str) {
  Py_ssize_t n = 0;
  const char* c = PyUnicode_AsUTF8AndSize(str, &n);
  if (!c) return python_error();
  return std::string_view(c, static_cast<std::size_t>(n));
}

Conv<bool> is_abc_sequence(PyObject* o) {
  return isinstance_of(o, g_sequence, "Sequence");
}
Conv<bool> is_abc_mapping(PyObject* o) {
  return isinstance_of(o, g_mapping, "Mapping");
}

// True means the pairs were walked, false that `o` has no pairs to offer, and an error that a
// lookup or the callback failed. `order` matters for an object that is both a dataclass and a
// mapping: First walks its declared fields, Last its mapping entries.
Conv<bool> walk_pairs(PyObject* o, DataclassOrder order, PairFn fn, void* ctx) {
  auto done = [](Conv<void> r) -> Conv<bool> {
    if (!r) return std::unexpected(r.error());
    return true;
  };
  auto try_dataclass = [&]() -> Conv<bool> {
    PyRef fields;
    std::optional<JexError> failure;
    int d = dataclass_fields(o, fields, failure);
    if (d < 0) return std::unexpected(std::move(*failure));
    if (d == 0) return false;
    return done(walk_dataclass(o, fields.get(), fn, ctx));
  };
  // An exact dict cannot carry the dataclass marker: skip the attribute probe.
  if (order == DataclassOrder::First && !PyDict_CheckExact(o)) {
    auto r = try_dataclass();
    // Returns on an error or a finished walk; only a plain "not a dataclass" goes on to the
    // mapping tests.
    if (!r || *r) return r;
  }
  if (PyDict_Check(o)) return done(walk_dict(o, fn, ctx));
  auto mapping = is_abc_mapping(o);
  if (!mapping) return std::unexpected(mapping.error());
  if (*mapping) return done(walk_mapping(o, fn, ctx));
  if (order == DataclassOrder::Last) return try_dataclass();
  return false;
}

// Returns true, false or an error in the same sense as walk_pairs. `length`, when given, is
// written before the first callback and is the size at that moment; it stays untouched when the
// result is false.
Conv<bool> walk_items(PyObject* o, ItemFn fn, void* ctx, Py_ssize_t* length) {
  // A str or bytes is a Sequence to Python, but never a list of texts or numbers here: "u1,u2"
  // would become its characters.
  if (PyUnicode_Check(o)) {
    auto text = utf8_of(o);
    if (!text) return std::unexpected(text.error());
    return jc::fail(jc::invalid_type(jc::describe_string(*text), "a sequence"));
  }
  if (PyBytes_Check(o) || PyByteArray_Check(o))
    return jc::fail(jc::invalid_type("byte array", "a sequence"));
  if (PyList_Check(o) || PyTuple_Check(o)) {
    bool list = PyList_Check(o);
    if (length) *length = list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o);
    for (Py_ssize_t i = 0;; ++i) {
      // A list may change under user code run by the callback: bounds-check every step.
      Py_ssize_t n = list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o);
      if (i >= n) break;
      // The list's own reference may vanish if the callback removes the item, so one is held for
      // the length of the call.
      PyRef item = PyRef::borrow(list ? PyList_GET_ITEM(o, i) : PyTuple_GET_ITEM(o, i));
      if (auto r = fn(ctx, item.get()); !r) return std::unexpected(r.error());
    }
    return true;
  }
  auto sequence = is_abc_sequence(o);
  if (!sequence) return std::unexpected(sequence.error());
  if (*sequence) {
    // Here the size is fixed at the start. A sequence that shrinks during the walk fails on the
    // missing index, whereas a list simply ends early.
    Py_ssize_t n = PyObject_Size(o);
    if (n < 0) return python_error();
    if (length) *length = n;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyRef item(PySequence_GetItem(o, i));
      if (!item) return python_error();
      if (auto r = fn(ctx, item.get()); !r) return std::unexpected(r.error());
    }
    return true;
  }
  if (PyAnySet_Check(o)) {
    if (length) *length = PySet_GET_SIZE(o);
    PyRef it(PyObject_GetIter(o));
    if (!it) return python_error();
    // PyIter_Next returns null both at the end and on failure; the check after the loop tells them
    // apart, for instance when the set changed size during the walk.
    while (PyRef item{PyIter_Next(it.get())}) {
      if (auto r = fn(ctx, item.get()); !r) return std::unexpected(r.error());
    }
    if (PyErr_Occurred()) return python_error();
    return true;
  }
  return false;
}

// Copies an object and everything in it: {"a": [1, None]} becomes a map with a text key and a list
// of a signed 1 and a null. Bool comes before int, its base class, or True would become 1.
Conv<Value> to_value(PyObject* o) {
  if (o == Py_None) return Value::null();
  if (PyBool_Check(o)) return Value::boolean(o == Py_True);
  if (PyLong_Check(o)) return int_to_value(o);
  if (PyUnicode_Check(o)) {
    auto s = utf8_of(o);
    if (!s) return std::unexpected(s.error());
    return Value::text(std::string(*s));
  }
  if (PyFloat_Check(o)) return Value::f64(PyFloat_AS_DOUBLE(o));
  if (PyBytes_Check(o))
    return Value::bytes(
        std::string(PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o))));
  if (PyByteArray_Check(o)) return unexpected_type(o, "bytes");

  // Scalars have returned by now, so only containers use up depth: [[1]] takes two levels, not
  // three.
  RecursionGuard guard;
  if (!guard) {
    // str() of the exception would itself fail this deep: state Python's message here.
    if (PyErr_ExceptionMatches(PyExc_RecursionError)) {
      PyErr_Clear();
      return jc::fail("RecursionError: maximum recursion depth exceeded while converting a value");
    }
    return python_error();
  }
  auto list = [&]() -> Conv<Value> {
    jex::ValueList items;
    auto walked = for_each_item(o, [&](PyObject* item) -> Conv<void> {
      auto v = to_value(item);
      if (!v) return std::unexpected(v.error());
      items.push_back(std::move(*v));
      return {};
    });
    if (!walked) return std::unexpected(walked.error());
    // Whether the walk found a sequence is not tested, because `list` is called only for types
    // already known to be walkable.
    return Value::list(std::move(items));
  };
  auto map = [&](DataclassOrder order) -> Conv<std::optional<Value>> {
    jex::ValueMap entries;
    auto walked = for_each_pair(o, order, [&](PyObject* k, PyObject* v) -> Conv<void> {
      auto key = to_value(k);
      if (!key) return std::unexpected(key.error());
      auto value = to_value(v);
      if (!value) return std::unexpected(value.error());
      // Keys may be of any convertible type, not just str. Entries keep the order of the walk.
      entries.push_back({std::move(*key), std::move(*value)});
      return {};
    });
    if (!walked) return std::unexpected(walked.error());
    // An empty optional means "not a mapping", which is distinct from a map with no entries.
    if (!*walked) return std::optional<Value>{};
    return std::optional<Value>(Value::map(std::move(entries)));
  };
  if (PyList_Check(o) || PyTuple_Check(o)) return list();
  if (PyDict_Check(o)) {
    auto m = map(DataclassOrder::Last);
    if (!m) return std::unexpected(m.error());
    // The first dereference takes the Conv, the second the optional, which is filled here because
    // a dict is always walked.
    return std::move(**m);
  }
  if (PyAnySet_Check(o)) return list();
  auto sequence = is_abc_sequence(o);
  if (!sequence) return std::unexpected(sequence.error());
  if (*sequence) return list();
  // A Mapping is tried before the dataclass marker. An object that is neither ends in the
  // unsupported type error.
  auto m = map(DataclassOrder::Last);
  if (!m) return std::unexpected(m.error());
  if (*m) return std::move(**m);
  return jc::fail(jc::unsupported_type(type_name(o)));
}

// Returns a new reference, or nullptr with an exception set. All integer widths become a plain
// Python int, so the width is not recoverable from the result.
PyObject* value_to_py(const Value& v) {
  using T = Value::Type;
  switch (v.type()) {
    case T::Null:
      Py_RETURN_NONE;
    case T::Bool:
      return PyBool_FromLong(v.as_bool());
    case T::U8:
    case T::U16:
    case T::U32:
    case T::U64:
      return PyLong_FromUnsignedLongLong(v.as_unsigned());
    case T::I8:
    case T::I16:
    case T::I32:
    case T::I64:
      return PyLong_FromLongLong(v.as_signed());
    case T::F64:
      return PyFloat_FromDouble(v.as_f64());
    case T::Text:
      return PyUnicode_FromStringAndSize(v.as_string().data(),
                                         static_cast<Py_ssize_t>(v.as_string().size()));
    case T::Bytes:
      return PyBytes_FromStringAndSize(v.as_string().data(),
                                       static_cast<Py_ssize_t>(v.as_string().size()));
    case T::List: {
      PyRef list(PyList_New(static_cast<Py_ssize_t>(v.as_list().size())));
      if (!list) return nullptr;
      Py_ssize_t i = 0;
      for (const Value& item : v.as_list()) {
        PyObject* p = value_to_py(item);
        if (!p) return nullptr;
        // The list takes over `p`; if a later item fails, releasing the list frees those already
        // placed.
        PyList_SET_ITEM(list.get(), i++, p);
      }
      return list.release();
    }
    case T::Map: {
      PyRef dict(PyDict_New());
      if (!dict) return nullptr;
      for (const auto& e : v.as_map()) {
        PyRef key(value_to_py(e.key));
        PyRef value(value_to_py(e.value));
        if (!key || !value) return nullptr;
        // Fails with a TypeError for an unhashable key, such as one built from a list. If a key
        // occurs twice, the later value wins.
        if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
      }
      return dict.release();
    }
  }
  Py_RETURN_NONE;
}

// Returns a reference owned by the cache, so callers must not release it. A failure is not stored,
// and the next call tries again.
PyObject* interned(std::string_view text) {
  static std::unordered_map<std::string, PyObject*> cache;
  auto it = cache.find(std::string(text));
  if (it != cache.end()) return it->second;
  PyObject* s = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (!s) return nullptr;
  // Interning may swap `s` for an equal string that already exists, so the pointer is stored only
  // afterwards.
  PyUnicode_InternInPlace(&s);
  cache.emplace(std::string(text), s);  // kept for the life of the process
  return s;
}

}  // namespace jexpy
