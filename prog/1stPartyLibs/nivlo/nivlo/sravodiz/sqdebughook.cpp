// Debug-hook events: call, return, line, error and the VM's end, reported to the native or script hook.
#include "sqclosure.h"
#include "sqvm.h"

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
  _debughook = true;
}
