// The default console and on-screen log hooks of tools and tests: both only write the text to the log at
// debug level.
#include <debug/tmv_log.h>
#include <memory/tmv_framemem.h>
#include <util/tmv_console.h>
#include <util/tmv_string.h>
#include <util/tmv_visualLog.h>

namespace console
{
void con_vprintf(LineType, bool dupToLog, const char *fmt, const TamroSafeArg *args, int n)
{
  if (!dupToLog)
    return;
  if (n <= 0)
  {
    logdbg("CONSOLE: %s", fmt ? fmt : "");
    return;
  }
  String text(framemem_ptr());
  text.vprintf(128, fmt ? fmt : "", args, n);
  logdbg("CONSOLE: %s", text.str());
}
} // namespace console

namespace visuallog
{
void logmsg(const char *text, bool (*)(int, LogItem *), void *, E3DCOLOR, int) { logdbg("VISUALLOG: %s", text ? text : ""); }
} // namespace visuallog
