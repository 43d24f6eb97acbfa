// Fatal errors and assertions.
#pragma once
#include <util/tmv_safeArg.h>

using tsg_assertion_handler_t = bool (*)(bool verify, const char *file, int line, const char *func, const char *cond,
  const char *fmt, const TamroSafeArg *args, int n);
extern tsg_assertion_handler_t tsg_assertion_handler;
bool default_assertion_handler(bool verify, const char *file, int line, const char *func, const char *cond,
  const char *fmt, const TamroSafeArg *args, int n);

// Raises a fatal error at file:line; returns only when the fatal handler declines (the error was handled).
void _core_fatal_fmt(const char *file, int line, const char *fmt, const TamroSafeArg *args, int n);
void _core_set_fatal_ctx(const char *file, int line);
void _core_cfatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

template <typename... A>
inline void tmv_fatal_at(const char *file, int line, const char *fmt, const A &...a)
{
  TMV_SAFE_ARGS(args, a);
  _core_fatal_fmt(file, line, fmt, args, int(sizeof...(A)));
}
#define TMV_FATAL(...) tmv_fatal_at(__FILE__, __LINE__, __VA_ARGS__)

template <typename... A>
inline bool tmv_assert_failed(bool verify, const char *file, int line, const char *func, const char *cond,
  const char *fmt, const A &...a)
{
  if (!tsg_assertion_handler)
    return false;
  TMV_SAFE_ARGS(args, a);
  return tsg_assertion_handler(verify, file, line, func, cond, fmt, args, int(sizeof...(A)));
}

// The handler returns true to ask for a breakpoint trap; when it returns at all, execution carries on.
#define TMV_ASSERT_IMPL(verify, cond, ...)                                                 \
  do                                                                                       \
  {                                                                                        \
    if (__builtin_expect(!(cond), 0))                                                      \
      if (tmv_assert_failed(verify, __FILE__, __LINE__, __FUNCTION__, #cond, __VA_ARGS__)) \
        __builtin_trap();                                                                  \
  } while (0)
#define G_ASSERT(cond) TMV_ASSERT_IMPL(false, cond, nullptr)
#define G_ASSERTF(cond, ...) TMV_ASSERT_IMPL(false, cond, __VA_ARGS__)
#define G_VERIFY(cond) TMV_ASSERT_IMPL(true, cond, nullptr)
// Assertion with explicit condition text (for checks whose expression is not the reported text).
#define G_ASSERT_TEXT(cond, text) \
  do { if (__builtin_expect(!(cond), 0)) if (tmv_assert_failed(false, __FILE__, __LINE__, __FUNCTION__, text, nullptr)) __builtin_trap(); } while (0)
