// Debug-hook events: call, return, line, error and the VM's end, reported to the native or script hook.
#include "sqclosure.h"
#include "sqvm.h"
#include <debug/tmv_fatal.h>
#include <algorithm>

namespace
{
// The function run by the current frame, null for a frame running a native closure (or no frame).
const SQFunctionProto *frame_function(const SQVM::CallInfo *ci)
{
  if (!ci || sq_type(ci->_closure) != OT_CLOSURE)
    return nullptr;
  return _closure(ci->_closure)->_function;
}

const char *hook_text(const SQObjectPtr &s) { return sq_type(s) == OT_STRING ? _stringval(s) : nullptr; }

// The line of instruction at of p, looked up without a hint (a table in instruction order starts at its
// first entry, which covers a call event's instruction).
int frame_line(const SQFunctionProto *p, const SQInstruction *at)
{
  if (!p->_sortedlines)
    return p->GetLine(at);
  const SQLineInfosHeader *t = p->_lineinfos;
  const SQInteger op = SQInteger(at - p->_instructions), count = p->_nlineinfos;
  const uint8_t *e = t->entry(0);
  const SQUnsignedInteger32 w =
    t->isCompressed() ? SQCompressedLineEntries{e}.lineWord(sq_sorted_line_entry(SQCompressedLineEntries{e}, count, op, 0))
                      : SQWideLineEntries{e}.lineWord(sq_sorted_line_entry(SQWideLineEntries{e}, count, op, 0));
  return t->baseLine() + int(w & 0x7FFFFFFFu);
}

// What a line step found: the instruction's line and whether it is a step point.
struct LineAnswer
{
  int line;
  bool stepPoint;
};

// The line step's lookup in a table in instruction order, one answer whatever the hint. Also gives the
// instructions the entry covers (to the function's end for the last entry; none when the instruction lies
// before the first entry, which the last entry answers without covering it). The function's first
// instruction starts the search at the first entry.
template <typename Entries>
LineAnswer sorted_line_step(const SQFunctionProto *p, Entries entries, const SQInstruction *at, SQLineStep &step)
{
  const SQInteger count = p->_nlineinfos;
  const SQInteger op = SQInteger(at - p->_instructions);
  const SQInteger i = sq_sorted_line_entry(entries, count, op, op ? SQInteger(step.hint) : 0);
  step.hint = int(i);
  const SQInteger start = entries.op(i);
  if (start <= op)
  {
    step.from = p->_instructions + start;
    step.to = p->_instructions + (i + 1 < count ? entries.op(i + 1) : SQInteger(p->_ninstructions));
  }
  else
    step.from = step.to = nullptr;
  const SQUnsignedInteger32 w = entries.lineWord(i);
  return {p->_lineinfos->baseLine() + int(w & 0x7FFFFFFFu), (w & 0x80000000u) != 0};
}

// The instructions of p whose line entry is entry i, when i is not the last entry and covers op: a line
// lookup hinted at i answers i for each of them at once, with the line and step bit it answered for op.
// Empty (both null) otherwise.
void line_entry_span(const SQFunctionProto *p, int i, const SQInstruction *op, const SQInstruction *&from,
  const SQInstruction *&to)
{
  from = to = nullptr;
  if (i < 0 || SQInteger(i) + 1 >= SQInteger(p->_nlineinfos))
    return;
  const SQInstruction *a = p->_instructions + p->_lineinfos->entryOp(i);
  const SQInstruction *b = p->_instructions + p->_lineinfos->entryOp(i + 1);
  if (a <= op && op < b)
  {
    from = a;
    to = b;
  }
}

// The line step's lookup in any other table, hinted, with the span of an entry that is not the last.
__attribute__((noinline)) LineAnswer general_line_step(const SQFunctionProto *p, const SQInstruction *at, SQLineStep &step)
{
  LineAnswer a;
  a.stepPoint = false;
  a.line = p->GetLine(at, &step.hint, &a.stepPoint);
  line_entry_span(p, step.hint, at, step.from, step.to);
  return a;
}
} // namespace

// Inline in each event's path: the native hook's call is the common case.
__attribute__((always_inline)) inline void SQVM::callDebugHook(SQInteger type, const SQFunctionProto *p, SQInteger line)
{
  _debughook = false;
  if (_debughook_native)
    _debughook_native(this, type, p ? hook_text(p->_sourcename) : "", line, p ? hook_text(p->_name) : "");
  else if (sq_type(_debughook_closure) != OT_NULL)
    callScriptDebugHook(type, p, line);
  // A hook that removed itself stays removed: the flag again says whether a hook is installed.
  _debughook = _debughook_native != nullptr || sq_type(_debughook_closure) != OT_NULL;
}

void SQVM::CallDebugHook(SQInteger type, SQInteger forcedline)
{
  const SQFunctionProto *p = frame_function(ci);
  if (p && !forcedline)
    forcedline = frame_line(p, sq_frame_ip(*ci));
  callDebugHook(type, p, p ? forcedline : -1);
}

void SQVM::reportReturn(const SQLineStep &step)
{
  // The returning instruction was fetched: the frame is past its function's first.
  const SQFunctionProto *p = _closure(ci->_closure)->_function;
  const SQInstruction *at = ci->_ip - 1;
  const SQInteger line = p->_sortedlines && at >= step.from && at < step.to ? step.lastLine : frame_line(p, at);
  for (SQInteger i = 0; i < ci->_ncalls; i++)
    callDebugHook('r', p, line);
}

__attribute__((noinline)) void SQVM::callScriptDebugHook(SQInteger type, const SQFunctionProto *p, SQInteger line)
{
  if (p)
    callScriptDebugHook(type, p->_sourcename, line, p->_name);
  else
    callScriptDebugHook(type, SQObjectPtr(_sharedstate, "", 0), line, SQObjectPtr(_sharedstate, "", 0));
}

void SQVM::callScriptDebugHook(SQInteger type, const SQObjectPtr &source, SQInteger line, const SQObjectPtr &name)
{
  if (_top + 5 > SQInteger(_stack.size()))
  {
    G_ASSERT_TEXT(false, "_top+5 <= _stack.size()");
    return;
  }
  const SQInteger base = _top;
  PushNull();
  Push(SQObjectPtr(type));
  Push(source);
  Push(SQObjectPtr(line));
  Push(name);
  SQObjectPtr hook = _debughook_closure, ignored;
  Call(hook, 5, base, ignored, false, false);
  Pop(5);
}

void SQVM::CallErrorHandler(SQObjectPtr &error, const SQObjectPtr &trace)
{
  // The failing frame is at the failing instruction (sq_frame_ip), so the lines the handlers see are its.
  if (_debughook_native && ci)
  {
    const SQObjectPtr text = sq_type(error) == OT_STRING ? error : PrintObjVal(error);
    if (const SQFunctionProto *p = frame_function(ci))
      _debughook_native(this, 'e', hook_text(p->_sourcename), ci->_ip ? p->GetLine(sq_frame_ip(*ci)) : 0,
        _stringval(text));
    else
      _debughook_native(this, 'e', "", 0, _stringval(text));
  }
  if (sq_type(_errorhandler) != OT_NULL)
  {
    SQInteger nargs = 2;
    if (sq_type(_errorhandler) == OT_CLOSURE)
    {
      const SQFunctionProto *p = _closure(_errorhandler)->_function;
      if (p && (p->_varparams || p->_nparameters >= 3))
        nargs = 3;
    }
    else if (sq_type(_errorhandler) == OT_NATIVECLOSURE)
    {
      const SQInteger check = _nativeclosure(_errorhandler)->_nparamscheck;
      if (check < -2 || check > 2)
        nargs = 3;
    }
    // A stack overflow leaves the stack at its limit, with no room for the handler's frame: the handler
    // may grow it past the limit (by a fixed room, however often handlers nest), and the stack goes back
    // within the limit after it.
    const SQInteger limit = _stacklimit;
    _stacklimit = SQ_STACK_LIMIT + SQ_ERROR_HANDLER_STACK_ROOM;
    if (_top + nargs > SQInteger(_stack.size()) && !_nmetamethodscall)
      ResizeStack(std::min(_top + nargs + SQ_STACK_GROWTH_STEP, _stacklimit));
    if (_top + nargs <= SQInteger(_stack.size()))
    {
      const SQInteger base = _top;
      PushNull();
      Push(error);
      if (nargs == 3)
        Push(trace);
      SQObjectPtr handler = _errorhandler, ignored;
      Call(handler, nargs, base, ignored, false, false);
      Pop(nargs);
    }
    else
      G_ASSERT_TEXT(false, "_top+nargs <= _stack.size()");
    _stacklimit = limit;
    if (SQInteger(_stack.size()) > _stacklimit && _top <= _stacklimit && !_nmetamethodscall)
      ResizeStack(_stacklimit);
  }
}

void SQVM::reportLine(SQLineStep &step)
{
  // Called once the instruction was fetched (ci->_ip is the one after it, past the function's first), so
  // that the hook sees the frame at it as at any other instruction; the loop reads the register base afresh
  // after the hook.
  const SQFunctionProto *p = _closure(ci->_closure)->_function;
  const SQInstruction *at = ci->_ip - 1;
  LineAnswer a;
  if (p->_sortedlines)
  {
    const uint8_t *e = p->_lineinfos->entry(0);
    a = p->_lineinfos->isCompressed() ? sorted_line_step(p, SQCompressedLineEntries{e}, at, step)
                                      : sorted_line_step(p, SQWideLineEntries{e}, at, step);
  }
  else
    a = general_line_step(p, at, step);
  const int line = a.line;
  const int last = step.lastLine;
  step.lastLine = line;
  if (line != last && a.stepPoint)
  {
    // A forced line of 0 means none: that event looks the frame's line up itself (without the hint).
    if (line)
      callDebugHook('l', p, line);
    else
      CallDebugHook('l', 0);
  }
}
