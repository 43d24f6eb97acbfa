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
  line = forcedline ? forcedline : p->GetLine(ci->_ip);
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
  // Lines are those of the failing instruction while the handlers run.
  SQInstruction *const savedip = ci ? ci->_ip : nullptr;
  if (savedip)
    ci->_ip = savedip - 1;
  if (_debughook_native && ci)
  {
    const SQObjectPtr text = sq_type(error) == OT_STRING ? error : PrintObjVal(error);
    if (sq_type(ci->_closure) == OT_CLOSURE && _closure(ci->_closure)->_function)
    {
      const SQFunctionProto *p = _closure(ci->_closure)->_function;
      _debughook_native(this, 'e', hook_text(&p->_sourcename, nullptr), savedip ? p->GetLine(ci->_ip) : 0, _stringval(text));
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
  if (ci && savedip)
    ci->_ip = savedip;
}

void SQVM::reportLine(int &lastLine, int &lineHint)
{
  bool stepPoint = false;
  const int line = _closure(ci->_closure)->_function->GetLine(ci->_ip, &lineHint, &stepPoint);
  // ci->_ip still addresses the instruction about to run, as the hook's frame information needs; the loop
  // reads it and the register base afresh after the hook.
  if (line != lastLine && stepPoint)
    CallDebugHook('l', line);
  lastLine = line;
}
