// The console hook: script and engine code print lines to the host's console through it. The host defines
// it (the launcher its own; tools and tests link the default, which only logs).
#pragma once
#include <util/tmv_safeArg.h>

namespace console
{
enum LineType
{
  LINE_ERROR,
  LINE_WARNING,
  LINE_INFO,
  LINE_DEBUG,
  LINE_TRACE,
};

// With dupToLog false nothing is written; otherwise the text formatted from the n typed arguments (fmt as it
// is when n is 0) goes to the console and to the log.
void con_vprintf(LineType type, bool dupToLog, const char *fmt, const TamroSafeArg *args, int n);
} // namespace console
