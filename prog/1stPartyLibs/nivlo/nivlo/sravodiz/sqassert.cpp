#include "sqassert.h"
#include <debug/tmv_fatal.h>
#include <stdlib.h>

void sq_fatal_check_failed(const char *file, int line, const char *func, const char *cond)
{
  if (tmv_assert_failed(false, file, line, func, cond, nullptr))
    __builtin_trap();
  tmv_fatal_at(file, line, "VM internal check failed: %s", cond);
  // A fatal handler that declines leaves the VM in a state it cannot go on from.
  abort();
}
