// Reports of faulted Futures that nobody awaited or acknowledged: the sweep after each pump and the printed
// form (also used when such a Future is destroyed).
#include "sqarray.h"
#include "sqasync_impl.h"
#include "sqstring.h"
#include "sqtrace.h"
#include <stdio.h>

namespace sqasync
{
namespace
{
// The fixed sizes of the two texts: the reason within 159 characters, the whole line within 767.
constexpr size_t kReasonSize = 160;
// Neither branch of emit_printed_report can fill this: the name and source are cut at 80 and 160
// characters, and the reason at 159.
constexpr size_t kMessageSize = 768;
// Cut so that the closing quote fits too: `string "` (8) + 96 + `...` (3) + `"` (1) makes at most
// 108 of the 159 characters.
constexpr int kReasonStringChars = 96;

// Judged when the sweep gets to the entry, not when the fault happens: an await or a mark made in
// between still silences the report.
bool unhandled(const FutureImpl *f)
{
  return f->state == FUTURE_FAULTED && !f->observed && !f->reported && !f->markedHandled;
}
} // namespace

// Works on a copy, so the frames added for the report never get into f->trace. Null comes back
// when the Future has neither a trace nor a source name, as with a bare Future faulted by
// future_throw.
SQObjectPtr build_report_trace(SQVM *v, FutureImpl *f)
{
  SQSharedState *ss = v->_sharedstate;
  SQObjectPtr trace;
  if (sq_type(f->trace) == OT_ARRAY)
  {
    trace = SQObjectPtr(SQArray::Create(ss, 0));
    _array(trace)->Extend(_array(f->trace));
  }
  if (sq_type(f->sourceName) == OT_STRING)
  {
    // A task without a trace still gets an array, to hold its root frame.
    if (sq_type(trace) != OT_ARRAY)
      trace = SQObjectPtr(SQArray::Create(ss, 0));
    _array(trace)->_values.push_back(sq_make_diag_frame(v, f->sourceName, f->funcName, f->firstLine, "taskroot"));
    if (sq_type(f->launchSourceName) == OT_STRING)
      _array(trace)->_values.push_back(
        sq_make_diag_frame(v, f->launchSourceName, f->launchFuncName, f->launchLine, "launched"));
  }
  return trace;
}

void emit_printed_report(SQVM *v, FutureImpl *f)
{
  SQPRINTFUNCTION print = v->_sharedstate->_errorfunc;
  // The sweep has already set `reported`, so a fault dropped here is not tried again later.
  if (!print)
    return;
  char reason[kReasonSize];
  if (sq_type(f->value) == OT_STRING)
  {
    const SQInteger len = _string(f->value)->_len;
    const int shown = len > kReasonStringChars ? kReasonStringChars : int(len);
    snprintf(reason, sizeof reason, "string \"%.*s%s\"", shown, _stringval(f->value), len > shown ? "..." : "");
  }
  else
    sq_describe_fault_value(f->value, reason, SQInteger(sizeof reason));
  char message[kMessageSize];
  if (sq_type(f->sourceName) == OT_STRING)
    snprintf(message, sizeof message, "[sqasync] unhandled error in async %.80s (%.160s:%d); reason: %s\n",
      sq_type(f->funcName) == OT_STRING ? _stringval(f->funcName) : "", _stringval(f->sourceName), int(f->firstLine),
      reason);
  else
    snprintf(message, sizeof message, "[sqasync] unhandled error on a bare Future (reject or future_throw); reason: %s\n",
      reason);
  // Passed as an argument and not as the format, since the reason is script text and may hold
  // percent signs.
  print(v, "%s", message);
  sq_print_error_trace(v, build_report_trace(v, f), print);
}

// Judges the oldest `limit` entries. The pump passes the queue's length from before its steps, so
// a fault raised by one of those steps waits for the next sweep and can still be awaited until
// then.
void sweep_unhandled_faults(SQVM *v, AsyncState *st, bool printOnly, uint32_t limit)
{
  SQSharedState *ss = shared_of(st);
  const uint32_t count = limit < st->faulted.size() ? limit : st->faulted.size();
  if (count == 0)
    return;
  // Plain objects that take no reference of their own: the pin made in settle_one moves here with
  // the entry.
  sqvector<tagSQObject> judged(ss->_alloc_ctx);
  for (uint32_t i = 0; i < count; i++)
    judged.push_back(st->faulted[i]);
  // With 5 entries and a limit of 3, entries 3 and 4 move to 0 and 1. The queue must be whole
  // again before a handler runs, as the handler may fault more Futures and append to it.
  const uint32_t left = st->faulted.size() - count;
  for (uint32_t i = 0; i < left; i++)
    st->faulted[i] = st->faulted[count + i];
  st->faulted.resize(left);
  st->faultedLength.store(left, std::memory_order_relaxed);

  for (tagSQObject &entry : judged)
  {
    FutureImpl *f = future_of(entry);
    if (f && unhandled(f))
    {
      // Set before the handler is called, so that whatever the handler starts finds the fault
      // already reported.
      f->reported = true;
      if (!printOnly && sq_type(v->_errorhandler) != OT_NULL)
      {
        SQObjectPtr error(f->value);
        v->CallErrorHandler(error, build_report_trace(v, f));
      }
      else
        emit_printed_report(v, f);
    }
    // Entries that needed no report give up their pin as well; it may be the last reference to the
    // Future.
    unpin(ss, entry);
  }
}
} // namespace sqasync
