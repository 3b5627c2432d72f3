// Registers the drawing elements and the point with the test-only module, and a check that
// an element read back from the dict it was built into equals the element first read.
#include "convert/records/elements.h"
#include "registry.h"

namespace {

using jexpy::elements::ElementKind;

// Reads an element, builds its dict, reads that back and compares the two records.
struct ElementRoundTrip {
  using type = bool;
  static constexpr std::string_view expected = ElementKind::expected;
  static jexpy::Conv<bool> from_value(const jex::Value& v) {
    auto first = ElementKind::from_value(v);
    if (!first) return std::unexpected(first.error());
    return again(*first);
  }
  static jexpy::Conv<bool> from_py(PyObject* o) {
    auto first = ElementKind::from_py(o);
    if (!first) return std::unexpected(first.error());
    return again(*first);
  }
  static PyObject* to_py(bool equal) { return PyBool_FromLong(equal); }

 private:
  static jexpy::Conv<bool> again(const jex::JexElementEnum& first) {
    jexpy::PyRef dict(ElementKind::to_py(first));
    if (!dict) return jexpy::python_error();
    auto second = ElementKind::from_py(dict.get());
    if (!second) return std::unexpected(second.error());
    return *second == first;
  }
};

}  // namespace

JEXPY_TEST_KIND(ElementKind, "JexElementEnum");
JEXPY_TEST_KIND(ElementRoundTrip, "JexElementEnum round trip");
JEXPY_TEST_KIND(jex::convert::ListOf<ElementKind>, "element list");
JEXPY_TEST_RECORD(jex::JexPoint, "JexPoint");
JEXPY_TEST_RECORD(jex::JexStackBase, "JexStackBase");
