// The log line of a litehtml call that threw.
#include "heGuard.h"
#include <stdio.h>

namespace htmlengine
{
void guard_report(const char *what, const char *why)
{
  fprintf(stderr, "htmlEngine: %s refused, the HTML engine's parser failed: %s\n", what, why ? why : "");
}
} // namespace htmlengine
