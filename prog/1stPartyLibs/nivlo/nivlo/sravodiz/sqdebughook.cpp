// Debug-hook events: call, return, line, error and the VM's end, reported to the native or script hook.
#include "sqclosure.h"
#include "sqvm.h"
#include <debug/tmv_fatal.h>

void SQVM::debugHookFrame(SQInteger forcedline, const SQObjectPtr *&source, const SQObjectPtr *&name, SQInteger &line)
{
  source = nullptr;
  name = nullptr;
  line = -1;
  // A frame running a native closure has no prototype to describe: reported as without a frame.
  if (!ci || sq_type(ci->_closure) != OT_CLOSURE || !_closure(ci->_closure)->_function)
    return;
  const SQFunctionProto *p = _closure(ci->_closure)->_function;
  source = &p->_sourcename;
  name = &p->_name;
  line = forcedline ? forcedline : p->GetLine(sq_frame_ip(*ci));
}

static const char *hook_text(const SQObjectPtr *s, const char *none)
{
  return (s && sq_type(*s) == OT_STRING) ? _stringval(*s) : none;
}

void SQVM::CallDebugHook(SQInteger type, SQInteger forcedline)
{
  _debughook = false;
  const SQObjectPtr *source, *name;
  SQInteger line;
  debugHookFrame(forcedline, source, name, line);
  const bool framed = source != nullptr;
  if (_debughook_native)
    _debughook_native(this, type, framed ? hook_text(source, nullptr) : "", line, framed ? hook_text(name, nullptr) : "");
  else if (sq_type(_debughook_closure) != OT_NULL)
    callScriptDebugHook(type, framed ? *source : SQObjectPtr(_sharedstate, "", 0), line,
      framed ? *name : SQObjectPtr(_sharedstate, "", 0));
  // A hook that removed itself stays removed: the flag again says whether a hook is installed.
  _debughook = _debughook_native != nullptr || sq_type(_debughook_closure) != OT_NULL;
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
    if (sq_type(ci->_closure) == OT_CLOSURE && _closure(ci->_closure)->_function)
    {
      const SQFunctionProto *p = _closure(ci->_closure)->_function;
      _debughook_native(this, 'e', hook_text(&p->_sourcename, nullptr), ci->_ip ? p->GetLine(sq_frame_ip(*ci)) : 0,
        _stringval(text));
    }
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
  bool stepPoint = false;
  // Called once the instruction about to run was fetched, so that the hook sees the frame at it as at any other
  // instruction; the loop reads the register base afresh after the hook.
  const int line = _closure(ci->_closure)->_function->GetLine(sq_frame_ip(*ci), &lineHint, &stepPoint);
  if (line != lastLine && stepPoint)
    CallDebugHook('l', line);
  lastLine = line;
}
