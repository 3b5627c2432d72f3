// Prepared statements as guards and the per-connection statement cache. Both live in
// jex/storage/statement_cache.h (one Statement and one StatementCache for the library);
// this header stays so that existing includes keep working.
#pragma once

#include "jex/storage/statement_cache.h"
