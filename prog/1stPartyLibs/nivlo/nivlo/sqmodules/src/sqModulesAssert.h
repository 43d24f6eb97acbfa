// The manager's reports of broken invariants: the assertion hook with the given condition text, then on.
#pragma once
#include <debug/tmv_fatal.h>

#define SQM_VERIFY_TEXT(cond, text, ...)                                                      \
  do                                                                                          \
  {                                                                                           \
    if (__builtin_expect(!(cond), 0))                                                         \
      if (tmv_assert_failed(false, __FILE__, __LINE__, __FUNCTION__, text, __VA_ARGS__))      \
        __builtin_trap();                                                                     \
  } while (0)
#define SQM_ASSERT_TEXT(cond, text) SQM_VERIFY_TEXT(cond, text, nullptr)
