// The library's early return for Result values:
//   JEX_TRY(expr)              returns expr's error from the enclosing function when it failed
//                              (expr may name a local result: it is not copied);
//   JEX_TRY_ASSIGN(var, expr)  the same, and otherwise binds the value (`var` may declare it).
#pragma once

#include <expected>
#include <utility>

#define JEX_TRY_CAT2(a, b) a##b
#define JEX_TRY_CAT(a, b) JEX_TRY_CAT2(a, b)

#define JEX_TRY(expr)                                                               \
  do {                                                                              \
    auto&& jex_try_status = (expr);                                                 \
    if (!jex_try_status) return std::unexpected(std::move(jex_try_status).error()); \
  } while (0)

// `tmp` is a name and `var` may declare one: neither can be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define JEX_TRY_ASSIGN_IMPL(tmp, var, expr)                 \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  var = std::move(*tmp)
// NOLINTEND(bugprone-macro-parentheses)

#define JEX_TRY_ASSIGN(var, expr) \
  JEX_TRY_ASSIGN_IMPL(JEX_TRY_CAT(jex_try_tmp_, __LINE__), var, expr)
