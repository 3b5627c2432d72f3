// Registers the document root and its member records with the test-only module.
#include "convert/records/line_head.h"
#include "registry.h"

JEXPY_TEST_RECORD(jex::JexHead, "JexHead");
