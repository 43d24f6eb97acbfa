// The log interceptor: scripts register callbacks with tags (substrings); every error line of the engine log
// that contains a tag is delivered to the callback on the main thread, through the delayed actions. An
// interceptor also keeps the line from the log callback installed before it; a monitor only watches.
// Matching runs on whatever thread logs; registrations, deliveries and the calls below run on the main thread.
#pragma once
#include <sravodiz.h>

namespace Sqbind
{
class Table;
}

namespace bindnivlo
{
// Installs the interceptor as the engine's log callback, keeping the one it replaces; once installed a second
// call changes nothing. Until then no line is matched.
void setup_logerr_interceptor();
// Frees every record whose callback belongs to vm (or to a VM of its family).
void clear_logerr_interceptors(HSRAVODIZVM vm);
// Releases every record and empties the table; the log callback stays installed and only passes lines on.
void term_logerr_interceptor();
// Adds register_logerr_interceptor, register_logerr_monitor, unregister_logerr_interceptor and
// clear_logerr_interceptors to the table.
void logerr_interceptor_bind_api(Sqbind::Table &table);
} // namespace bindnivlo
