// The column reading rules live in the public header, for callers that read a document's
// rows themselves through their own SQL.
#pragma once

#include "jex/column_rules.h"
