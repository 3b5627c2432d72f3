// Registers the document root and its member records with the test-only module.
#include "convert/records/document.h"
#include "convert/records/document_records.h"
#include "convert/records/line_head.h"
#include "registry.h"

// Puts nine described records and the document root into the test registry; each macro line
// defines a static object whose constructor adds one entry when the module is loaded.
JEXPY_TEST_RECORD(jex::JexHead, "JexHead");
JEXPY_TEST_RECORD(jex::JexBlock, "JexBlock");
JEXPY_TEST_RECORD(jex::JexBlockCollection, "JexBlockCollection");
JEXPY_TEST_RECORD(jex::JexBlockInstance, "JexBlockInstance");
JEXPY_TEST_RECORD(jex::JexGroup, "JexGroup");
JEXPY_TEST_RECORD(jex::JexRegion, "JexRegion");
JEXPY_TEST_RECORD(jex::JexLayer, "JexLayer");
JEXPY_TEST_RECORD(jex::JexLocalState, "JexLocalState");
JEXPY_TEST_RECORD(jex::JexGlobalState, "JexGlobalState");

namespace {

// The root is read directly only.
struct DocumentRootKind {
  using type = jex::ExportedDataState;
  // Register takes the address of run_from_value for this kind too, so the function must exist; it
  // fails for whatever value to_value produced.
  static jexpy::Conv<type> from_value(const jex::Value&) {
    return jex::convert::fail("the document root is not read from an element value");
  }
  static jexpy::Conv<type> from_py(PyObject* o) { return jexpy::read_document_root(o); }
  static PyObject* to_py(const type& d) { return jexpy::build_document_root_dict(d); }
};

}  // namespace

JEXPY_TEST_KIND(DocumentRootKind, "ExportedDataState");
