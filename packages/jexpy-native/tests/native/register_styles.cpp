// Registers the paint, style and 3D viewer records with the test-only module, each with a
// check that the record read back from the dict it was built into equals the record first read.
#include "convert/records/styles.h"
#include "registry.h"

namespace {

namespace jc = jex::convert;

// The element style members stand among an element's own keys; this holder gives them an
// enclosing record, as the element base does.
struct StylesHolder {
  // Flattened in the Record below, so a test passes the style keys at the top level of the dict,
  // with no "styles" key around them.
  jex::JexElementStylesBase styles;
  bool operator==(const StylesHolder&) const = default;
};

// Reads K, builds its Python value, reads that back in the same mode and compares.
template <class K>
struct RoundTrip {
  using type = bool;
  static constexpr std::string_view expected = K::expected;
  // Goes from value to record, Python object, value and record again. A failed read or build is
  // passed on as an error; two records that differ are no error but give false.
  static jexpy::Conv<bool> from_value(const jex::Value& v) {
    auto first = K::from_value(v);
    if (!first) return std::unexpected(first.error());
    // to_py gives a new reference, or null with a Python error pending, which python_error()
    // carries on as the error of this conversion.
    jexpy::PyRef built(jexpy::Py<K>::to_py(*first));
    if (!built) return jexpy::python_error();
    // The built object goes through to_value because K::from_value reads a jex::Value, not a
    // PyObject.
    auto copied = jexpy::to_value(built.get());
    if (!copied) return std::unexpected(copied.error());
    auto second = K::from_value(*copied);
    if (!second) return std::unexpected(second.error());
    // Compares records, not Python objects, so a key that the input left out and the build wrote
    // makes no difference if both reads give the same member.
    return *second == *first;
  }
  // Makes the same trip with no jex::Value in between: both reads use Py<K>::from_py, so each mode
  // is compared with itself.
  static jexpy::Conv<bool> from_py(PyObject* o) {
    auto first = jexpy::Py<K>::from_py(o);
    if (!first) return std::unexpected(first.error());
    jexpy::PyRef built(jexpy::Py<K>::to_py(*first));
    if (!built) return jexpy::python_error();
    auto second = jexpy::Py<K>::from_py(built.get());
    if (!second) return std::unexpected(second.error());
    return *second == *first;
  }
  static PyObject* to_py(bool equal) { return PyBool_FromLong(equal); }
};

}  // namespace

namespace jex::convert {
// The unnamed namespace is closed first because a specialization must stand in a namespace that
// encloses the template. It also has to come before the registrations that use Rec<StylesHolder>.
template <>
struct Record<StylesHolder> {
  static constexpr std::string_view name = "StylesHolder";
  static constexpr auto fields = std::make_tuple(flatten<&StylesHolder::styles>());
};
}  // namespace jex::convert

// Entries come in pairs: the plain kind returns the rebuilt Python value, the round trip a bool.
// Keep one registration to a line, since the macro names its static object after __LINE__ and two
// on one line would clash. Keep the names distinct, since the lookup stops at the first match.
JEXPY_TEST_KIND(jc::Rec<jex::ElementContentBase>, "ElementContentBase");
JEXPY_TEST_KIND(RoundTrip<jc::Rec<jex::ElementContentBase>>, "ElementContentBase round trip");
JEXPY_TEST_KIND(jc::Rec<jex::JexImageFilter>, "JexImageFilter");
JEXPY_TEST_KIND(RoundTrip<jc::Rec<jex::JexImageFilter>>, "JexImageFilter round trip");
JEXPY_TEST_KIND(jc::Rec<jex::ElementBackground>, "ElementBackground");
JEXPY_TEST_KIND(RoundTrip<jc::Rec<jex::ElementBackground>>, "ElementBackground round trip");
JEXPY_TEST_KIND(jc::Rec<jex::ElementStroke>, "ElementStroke");
JEXPY_TEST_KIND(RoundTrip<jc::Rec<jex::ElementStroke>>, "ElementStroke round trip");
JEXPY_TEST_KIND(jc::Rec<jex::StrokeStyle>, "StrokeStyle");
JEXPY_TEST_KIND(RoundTrip<jc::Rec<jex::StrokeStyle>>, "StrokeStyle round trip");
JEXPY_TEST_KIND(jc::Rec<jex::StrokeSides>, "StrokeSides");
JEXPY_TEST_KIND(RoundTrip<jc::Rec<jex::StrokeSides>>, "StrokeSides round trip");
JEXPY_TEST_KIND(jc::Rec<jex::TilingProperties>, "TilingProperties");
JEXPY_TEST_KIND(RoundTrip<jc::Rec<jex::TilingProperties>>, "TilingProperties round trip");
JEXPY_TEST_KIND(jc::Rec<jex::JexHatchStyle>, "JexHatchStyle");
JEXPY_TEST_KIND(RoundTrip<jc::Rec<jex::JexHatchStyle>>, "JexHatchStyle round trip");
JEXPY_TEST_KIND(jc::Rec<jex::CustomHatchPattern>, "CustomHatchPattern");
JEXPY_TEST_KIND(RoundTrip<jc::Rec<jex::CustomHatchPattern>>, "CustomHatchPattern round trip");
JEXPY_TEST_KIND(jc::Rec<jex::HatchPatternLine>, "HatchPatternLine");
JEXPY_TEST_KIND(RoundTrip<jc::Rec<jex::HatchPatternLine>>, "HatchPatternLine round trip");
JEXPY_TEST_KIND(jc::Rec<jex::JexTextStyle>, "JexTextStyle");
JEXPY_TEST_KIND(RoundTrip<jc::Rec<jex::JexTextStyle>>, "JexTextStyle round trip");
JEXPY_TEST_KIND(jc::Rec<jex::LineSpacing>, "LineSpacing");
JEXPY_TEST_KIND(RoundTrip<jc::Rec<jex::LineSpacing>>, "LineSpacing round trip");
JEXPY_TEST_KIND(jc::Rec<jex::JexTableStyle>, "JexTableStyle");
JEXPY_TEST_KIND(RoundTrip<jc::Rec<jex::JexTableStyle>>, "JexTableStyle round trip");
JEXPY_TEST_KIND(jc::Rec<jex::JexDocStyle>, "JexDocStyle");
JEXPY_TEST_KIND(RoundTrip<jc::Rec<jex::JexDocStyle>>, "JexDocStyle round trip");
JEXPY_TEST_KIND(jc::Rec<jex::JexPlotStyle>, "JexPlotStyle");
JEXPY_TEST_KIND(RoundTrip<jc::Rec<jex::JexPlotStyle>>, "JexPlotStyle round trip");
// Registered under the name of the member type, not of the holder, which only wraps it.
JEXPY_TEST_KIND(jc::Rec<StylesHolder>, "JexElementStylesBase");
JEXPY_TEST_KIND(RoundTrip<jc::Rec<StylesHolder>>, "JexElementStylesBase round trip");
JEXPY_TEST_KIND(jc::Rec<jex::Viewer3DState>, "Viewer3DState");
JEXPY_TEST_KIND(RoundTrip<jc::Rec<jex::Viewer3DState>>, "Viewer3DState round trip");
