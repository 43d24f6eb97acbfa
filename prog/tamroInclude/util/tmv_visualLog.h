// The on-screen log hook: script and engine code show short messages through it. The host defines it (the
// launcher its own; tools and tests link the default, which only logs).
#pragma once
#include <math/tmv_color.h>

namespace visuallog
{
struct LogItem;

// Shows text for `lifetime` (0: the host's default), calling back for each shown item when a callback is given.
void logmsg(const char *text, bool (*callback)(int, LogItem *), void *arg, E3DCOLOR color, int lifetime);
} // namespace visuallog
