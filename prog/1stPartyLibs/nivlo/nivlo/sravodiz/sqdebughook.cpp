// Debug-hook events: call, return, line, error and the VM's end, reported to the native or script hook.
#include "sqclosure.h"
#include "sqvm.h"
#include <debug/tmv_fatal.h>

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
} // namespace

void SQVM::CallDebugHook(SQInteger type, SQInteger forcedline)
{
  const SQFunctionProto *p = frame_function(ci);
  callDebugHook(type, p, p ? (forcedline ? forcedline : p->GetLine(sq_frame_ip(*ci))) : -1);
}

void SQVM::callDebugHook(SQInteger type, const SQFunctionProto *p, SQInteger line)
{
  _debughook = false;
  if (_debughook_native)
    _debughook_native(this, type, p ? hook_text(p->_sourcename) : "", line, p ? hook_text(p->_name) : "");
  else if (sq_type(_debughook_closure) != OT_NULL)
    callScriptDebugHook(type, p, line);
  // A hook that removed itself stays removed: the flag again says whether a hook is installed.
  _debughook = _debughook_native != nullptr || sq_type(_debughook_closure) != OT_NULL;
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
  }
}

void SQVM::reportLine(int &lastLine, int &lineHint)
{
  // Called once the instruction was fetched (ci->_ip is the one after it, past the function's first), so
  // that the hook sees the frame at it as at any other instruction; the loop reads the register base afresh
  // after the hook.
  const SQFunctionProto *p = _closure(ci->_closure)->_function;
  bool stepPoint = false;
  const int line = p->GetLine(ci->_ip - 1, &lineHint, &stepPoint);
  if (line != lastLine && stepPoint)
  {
    // A forced line of 0 means none: that event looks the frame's line up itself (without the hint).
    if (line)
      callDebugHook('l', p, line);
    else
      CallDebugHook('l', 0);
  }
  lastLine = line;
}
