// Early return for the reader's Result values: JEX_READ(var, expr) evaluates expr, returns
// its error from the enclosing function when it failed, and otherwise binds the value.
#pragma once

#include <expected>
#include <utility>

#define JEX_READ_CAT2(a, b) a##b
#define JEX_READ_CAT(a, b) JEX_READ_CAT2(a, b)

#define JEX_READ_IMPL(tmp, var, expr)                       \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  var = std::move(*tmp)

#define JEX_READ(var, expr) JEX_READ_IMPL(JEX_READ_CAT(jex_read_tmp_, __LINE__), var, expr)

// For calls whose success carries no value.
#define JEX_READ_VOID(expr)                                                           \
  do {                                                                                \
    auto jex_read_status = (expr);                                                    \
    if (!jex_read_status) return std::unexpected(std::move(jex_read_status).error()); \
  } while (0)
