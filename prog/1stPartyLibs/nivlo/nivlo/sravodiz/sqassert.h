// A broken internal invariant the VM cannot carry on from: reported through the assertion hook with the
// check's text, then a fatal error. The check's text is taken after macro expansion.
#pragma once

[[noreturn]] void sq_fatal_check_failed(const char *file, int line, const char *func, const char *cond);

#define SQ_FATAL_ASSERT_IMPL(cond, text)                                 \
  do                                                                     \
  {                                                                      \
    if (__builtin_expect(!(cond), 0))                                    \
      sq_fatal_check_failed(__FILE__, __LINE__, __FUNCTION__, text);     \
  } while (0)
#define SQ_FATAL_ASSERT_EXPANDED(cond) SQ_FATAL_ASSERT_IMPL(cond, #cond)
#define SQ_FATAL_ASSERT(cond) SQ_FATAL_ASSERT_EXPANDED(cond)
