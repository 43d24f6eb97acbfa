// Typed formatted output to a df_ handle (kept apart so that only its users need the typed formatter).
#include "fileLayerInternal.h"
#include <util/tmv_safeArg.h>

int df_printf(df_handle h, const char *fmt, const TamroSafeArg *args, int n)
{
  if (!h)
    return -1;
  if (fileinternal::slot_of(h))
    return 0;
  return TamroSafeArg::fprint_fmt(h, fmt, args, n);
}
