/*
 * Turns call frames into script tables that can be kept and rendered later. sq_get_frame_info
 * names what a frame runs, make_frame_table puts that into a table and adds an entry for each
 * captured variable and live local, and summarize reduces each value to a few fields.
 * sq_capture_error_trace does this for the running call stack, while sq_append_awaited_frame_to
 * does it for a generator whose slots were saved away from the stack. The keys are strings held by
 * the shared state, and the text renderer reads the tables back by the same keys.
 */
#include "sqtrace.h"
#include "sqarray.h"
#include "sqclosure.h"
#include "sqgenerator.h"
#include "sqtable.h"
#include <stdio.h>
#include <util/tmv_cLocale.h>

void sq_get_frame_info(const SQVM::CallInfo &ci, const SQInstruction *ip, SQFrameInfo &info)
{
  // The reset lets a caller reuse info, and a name that is not a string keeps the default
  // "unknown". The char pointers borrow from the strings held in the matching Value fields.
  info = SQFrameInfo();
  if (sq_type(ci._closure) == OT_CLOSURE && _closure(ci._closure)->_function)
  {
    const SQFunctionProto *p = _closure(ci._closure)->_function;
    if (sq_type(p->_name) == OT_STRING)
    {
      info.funcname = _stringval(p->_name);
      info.funcnameValue = p->_name;
    }
    if (sq_type(p->_sourcename) == OT_STRING)
    {
      info.source = _stringval(p->_sourcename);
      info.sourceValue = p->_sourcename;
    }
    info.line = ip ? p->GetLine(ip) : 0;
  }
  else if (sq_type(ci._closure) == OT_NATIVECLOSURE)
  {
    info.source = "NATIVE";
    info.line = -1;
    const SQObjectPtr &name = _nativeclosure(ci._closure)->_name;
    if (sq_type(name) == OT_STRING)
    {
      info.funcname = _stringval(name);
      info.funcnameValue = name;
    }
  }
}

namespace
{
const char *gstate_name(SQInt32 state)
{
  switch (state)
  {
    case SQGenerator::eRunning: return "running";
    case SQGenerator::eSuspended: return "suspended";
    default: return "dead";
  }
}

// The type and, by type, the value, size, state or function of v, into the local table t.
void summarize(SQSharedState *ss, SQTable *t, const SQObjectPtr &v)
{
  t->NewSlot(ss->_trace_key_type, SQObjectPtr(ss, GetTypeName(v), -1));
  switch (sq_type(v))
  {
    case OT_CLOSURE:
      if (const SQFunctionProto *p = _closure(v)->_function)
      {
        if (sq_type(p->_name) == OT_STRING)
          t->NewSlot(ss->_trace_key_func, p->_name);
        if (sq_type(p->_sourcename) == OT_STRING)
          t->NewSlot(ss->_trace_key_source, p->_sourcename);
        t->NewSlot(ss->_trace_key_line, SQObjectPtr(SQInteger(p->_nlineinfos ? p->_lineinfos->baseLine() : 0)));
      }
      break;
    case OT_NATIVECLOSURE:
      if (sq_type(_nativeclosure(v)->_name) == OT_STRING)
        t->NewSlot(ss->_trace_key_func, _nativeclosure(v)->_name);
      break;
    case OT_NULL:
    case OT_BOOL:
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_STRING: t->NewSlot(ss->_trace_key_value, v); break;
    case OT_ARRAY: t->NewSlot(ss->_trace_key_count, SQObjectPtr(SQInteger(_array(v)->Size()))); break;
    case OT_TABLE: t->NewSlot(ss->_trace_key_count, SQObjectPtr(SQInteger(_table(v)->CountUsed()))); break;
    case OT_GENERATOR: t->NewSlot(ss->_trace_key_gstate, SQObjectPtr(ss, gstate_name(_generator(v)->_state), -1)); break;
    default: break;
  }
}

// Limits per frame; what goes beyond them is only counted. With 10 captured variables and 20 live
// locals, 8 and 16 are recorded and 6 are reported as left out.
constexpr int MAX_CAPTURED = 8;
constexpr int MAX_LOCALS = 16;
} // namespace

// A frame table; slots (count of them) are the frame's values from its base, or null for none.
static SQObjectPtr make_frame_table(SQVM *v, const SQVM::CallInfo &ci, const SQInstruction *ip, bool awaited,
  const SQObjectPtr *slots, SQInteger count, bool detached)
{
  SQSharedState *ss = v->_sharedstate;
  SQFrameInfo info;
  sq_get_frame_info(ci, ip, info);
  SQObjectPtr frame(SQTable::Create(ss, 4));
  SQTable *t = _table(frame);
  // The script's own string is reused when there is one; otherwise a string is made from the
  // fallback text.
  t->NewSlot(ss->_trace_key_func, sq_type(info.funcnameValue) == OT_STRING ? info.funcnameValue : SQObjectPtr(ss, info.funcname, -1));
  t->NewSlot(ss->_trace_key_source, sq_type(info.sourceValue) == OT_STRING ? info.sourceValue : SQObjectPtr(ss, info.source, -1));
  t->NewSlot(ss->_trace_key_line, SQObjectPtr(info.line));
  if (awaited)
    t->NewSlot(ss->_trace_key_awaited, SQObjectPtr(true));
  // Native frames, and frames without slots, end here with no locals key.
  if (!slots || sq_type(ci._closure) != OT_CLOSURE || !_closure(ci._closure)->_function)
    return frame;

  SQClosure *c = _closure(ci._closure);
  const SQFunctionProto *p = c->_function;
  SQObjectPtr locals(SQArray::Create(ss, 0));
  SQInteger more = 0, captured = 0, recorded = 0;
  for (SQInteger i = 0; i < p->_noutervalues; i++)
  {
    const SQObjectPtr &ov = c->_outervalues[i];
    const bool isCell = sq_type(ov) == OT_OUTER;
    // An open cell still points at a stack slot, and a detached frame's slots are no longer on the
    // stack. Such a variable is skipped without being counted in more.
    if (detached && isCell && _outer(ov)->IsOpen())
      continue;
    if (captured >= MAX_CAPTURED)
    {
      more++;
      continue;
    }
    SQObjectPtr entry(SQTable::Create(ss, 4));
    _table(entry)->NewSlot(ss->_trace_key_name, p->_outervalues[i]._name);
    _table(entry)->NewSlot(ss->_trace_key_captured, SQObjectPtr(true));
    // A cell is read through its pointer, which gives the variable's current value whether it is
    // open or closed.
    summarize(ss, _table(entry), isCell ? *_outer(ov)->_valptr : ov);
    _array(locals)->_values.push_back(std::move(entry));
    captured++;
  }
  // Without an ip the frame counts as being at instruction 0, so only locals live from the start
  // are listed.
  const SQUnsignedInteger32 pc = ip ? SQUnsignedInteger32(ip - p->_instructions) : 0;
  for (SQInt32 i = 0; i < p->_nlocalvarinfos; i++)
  {
    const SQLocalVarInfo &lv = p->_localvarinfos[i];
    // Both ends of the range are inclusive: a local of 4 to 9 is live at 9 and gone at 10. A slot
    // at or past count is not read.
    if (lv._start_op > pc || pc > lv._end_op || SQInteger(lv._pos) >= count)
      continue;
    if (recorded >= MAX_LOCALS)
    {
      more++;
      continue;
    }
    SQObjectPtr value = slots[lv._pos];
    // A saved frame may hold slot 0 as a weak reference; the object behind it is summarised
    // instead.
    if (detached && lv._pos == 0 && sq_type(value) == OT_WEAKREF)
      value = SQObjectPtr(_weakref(value)->_obj);
    SQObjectPtr entry(SQTable::Create(ss, 4));
    _table(entry)->NewSlot(ss->_trace_key_name, lv._name);
    summarize(ss, _table(entry), value);
    _array(locals)->_values.push_back(std::move(entry));
    recorded++;
  }
  if (_array(locals)->Size())
    t->NewSlot(ss->_trace_key_locals, locals);
  if (more)
    t->NewSlot(ss->_trace_key_localsMore, SQObjectPtr(more));
  return frame;
}

SQObjectPtr sq_capture_error_trace(SQVM *v)
{
  SQObjectPtr trace(SQArray::Create(v->_sharedstate, 0));
  SQInteger base = v->_stackbase;
  const SQInteger size = SQInteger(v->_stack.size());
  for (SQInteger level = v->_callsstacksize - 1; level >= 0; level--)
  {
    const SQVM::CallInfo &ci = v->_callsstack[level];
    // A base outside the stack costs the frame its locals, but the frame itself is still recorded.
    const bool inside = base >= 0 && base < size;
    const SQInstruction *ip = sq_frame_ip(ci);
    _array(trace)->_values.push_back(make_frame_table(v, ci, ip, false, inside ? &v->_stack[uint32_t(base)] : nullptr,
      inside ? size - base : 0, false));
    // Tested after the push, so the root frame is part of the trace.
    if (ci._root)
      break;
    // _prevstkbase is the distance down to the caller's base: from base 20 with 8, the caller
    // starts at 12.
    base -= ci._prevstkbase;
  }
  return trace;
}

void sq_append_awaited_frame_to(SQVM *v, SQArray *trace, const SQVM::CallInfo &ci, SQGenerator *gen)
{
  // The generator's saved slots are used only while it is suspended; in any other state, or with
  // no generator, the frame has no locals.
  const bool saved = gen && gen->_state == SQGenerator::eSuspended;
  const SQInstruction *ip = sq_frame_ip(ci);
  trace->_values.push_back(make_frame_table(v, ci, ip, true, saved ? gen->_stack.begin() : nullptr,
    saved ? SQInteger(gen->_stack.size()) : 0, true));
}

// func and source are stored unchecked; the renderer puts a fallback where they are not strings.
// kind selects the wording of the rendered line.
SQObjectPtr sq_make_diag_frame(SQVM *v, const SQObjectPtr &source, const SQObjectPtr &func, SQInteger line,
  const char *kind)
{
  SQSharedState *ss = v->_sharedstate;
  SQObjectPtr frame(SQTable::Create(ss, 4));
  SQTable *t = _table(frame);
  t->NewSlot(ss->_trace_key_func, func);
  t->NewSlot(ss->_trace_key_source, source);
  t->NewSlot(ss->_trace_key_line, SQObjectPtr(line));
  t->NewSlot(ss->_trace_key_kind, SQObjectPtr(ss, kind, -1));
  return frame;
}

SQInteger sq_describe_fault_value(const tagSQObject &o, char *buf, SQInteger size)
{
  // Keeps the decimal point a dot whatever locale the process has set.
  CLocaleScope cLocale;
  switch (sq_type(o))
  {
    case OT_NULL: return snprintf(buf, size_t(size), "null");
    case OT_BOOL: return snprintf(buf, size_t(size), "bool %s", _rawval(o) ? "true" : "false");
    case OT_INTEGER: return snprintf(buf, size_t(size), "integer %ld", long(_integer(o)));
    case OT_FLOAT: return snprintf(buf, size_t(size), "float %.14g", double(_float(o)));
    // A string is described only as its type, so its contents do not reach the message. As with
    // snprintf, a result of size or more means the text was cut.
    default: return snprintf(buf, size_t(size), "<%s>", GetTypeName(o));
  }
}
