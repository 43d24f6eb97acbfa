// The embedding API's frame information: what each call frame runs and where.
#include "sqapi.h"
#include "sqclosure.h"

namespace
{
const SQVM::CallInfo *frame_at(HSRAVODIZVM v, SQInteger level)
{
  // Level 0 is the running frame and higher levels are its callers. With three frames, level 0
  // reads index 2 and level 2 reads index 0; level 3 gives null.
  if (level < 0 || level >= v->_callsstacksize)
    return nullptr;
  return &v->_callsstack[v->_callsstacksize - 1 - level];
}

const char *text_or_unknown(const SQObjectPtr &o) { return sq_type(o) == OT_STRING ? _stringval(o) : "unknown"; }
} // namespace

SQRESULT sq_stackinfos(HSRAVODIZVM v, SQInteger level, SQStackInfos *si)
{
  const SQVM::CallInfo *ci = frame_at(v, level);
  if (!ci)
    return SQ_ERROR;
  // Set first, so a frame with neither kind of closure still returns filled fields and SQ_OK.
  si->funcname = "unknown";
  si->source = "unknown";
  si->line = 0;
  if (sq_type(ci->_closure) == OT_CLOSURE && _closure(ci->_closure)->_function)
  {
    const SQFunctionProto *p = _closure(ci->_closure)->_function;
    si->funcname = text_or_unknown(p->_name);
    si->source = text_or_unknown(p->_sourcename);
    // A frame without an instruction pointer has no current line and reports 0.
    si->line = ci->_ip ? p->GetLine(sq_frame_ip(*ci)) : 0;
  }
  else if (sq_type(ci->_closure) == OT_NATIVECLOSURE)
  {
    si->funcname = text_or_unknown(_nativeclosure(ci->_closure)->_name);
    si->source = "NATIVE";
    si->line = -1;
  }
  return SQ_OK;
}

SQRESULT sq_getfunctioninfo(HSRAVODIZVM v, SQInteger level, SQFunctionInfo *fi)
{
  const SQVM::CallInfo *ci = frame_at(v, level);
  // Stricter than sq_stackinfos: native frames and levels out of range raise an error.
  if (!ci || sq_type(ci->_closure) != OT_CLOSURE || !_closure(ci->_closure)->_function)
    return sq_throwerror(v, "the object is not a closure");
  SQFunctionProto *p = _closure(ci->_closure)->_function;
  // The prototype's address is the id, so all closures of one function share it.
  fi->funcId = p;
  fi->funcName = text_or_unknown(p->_name);
  fi->sourceName = text_or_unknown(p->_sourcename);
  fi->line = p->_nlineinfos ? p->_lineinfos->baseLine() : 0;
  return SQ_OK;
}
