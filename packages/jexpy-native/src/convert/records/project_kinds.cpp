// The project records' own field kinds: the Mapping check and enumerations read by name.
#include "convert/records/project_kinds.h"

namespace jexpy::project {

Conv<bool> is_mapping(PyObject* o) {
  // The dict test cannot fail and settles a dict at once; other objects go to the abc check, whose
  // error travels to the caller.
  if (PyDict_Check(o)) return true;
  return is_abc_mapping(o);
}

Conv<std::size_t> named_variant_from_py(PyObject* o, std::span<const std::string_view> names) {
  PyRef tag;
  if (PyUnicode_Check(o)) {
    tag = PyRef::borrow(o);
  } else {
    auto m = is_mapping(o);
    if (!m) return std::unexpected(m.error());
    if (!*m) return unexpected_type(o, "str");
    Py_ssize_t n = PyObject_Size(o);
    if (n < 0) return python_error();
    // Size is checked before the walk, so {} fails as length 0 and a two-key mapping as length 2.
    if (n != 1)
      return jc::fail(
          jc::invalid_length(static_cast<std::size_t>(n), "a mapping with exactly one key"));
    auto walked = for_each_pair(o, DataclassOrder::Last, [&](PyObject* k, PyObject*) -> Conv<void> {
      if (!tag) tag = PyRef::borrow(k);
      return {};
    });
    if (!walked) return std::unexpected(walked.error());
    if (!tag || !PyUnicode_Check(tag.get())) return jc::fail(std::string(jc::kDictKeysMustBeStr));
  }
  auto text = utf8_of(tag.get());
  if (!text) return std::unexpected(text.error());
  // The position is the result, so the names must stand in the enum's value order: a match on the
  // third name returns 2.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == *text) return i;
  return jc::fail(jc::unknown_variant(*text, names));
}

}  // namespace jexpy::project
