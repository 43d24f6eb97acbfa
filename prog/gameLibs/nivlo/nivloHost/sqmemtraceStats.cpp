// The per-VM allocation statistics are kept only by a tracing build; here their entry points say so.
#include <debug/tmv_log.h>
#include <nivlo/sqmemtraceSize.h>

namespace sqmemtrace
{
void reset_statistics_for_current_vm(HSRAVODIZVM)
{
  logerr("compile exe with SqVarTrace=yes to call sqmemtrace::reset_statistics_for_current_vm");
}

void reset_all() { logerr("compile exe with SqVarTrace=yes to call sqmemtrace::reset_all"); }

void dump_statistics_for_current_vm(HSRAVODIZVM, int)
{
  logerr("compile exe with SqVarTrace=yes to call sqmemtrace::dump_statistics_for_current_vm");
}

void dump_all(const char *, int) { logerr("compile exe with SqVarTrace=yes to call sqmemtrace::dump_all"); }
} // namespace sqmemtrace
