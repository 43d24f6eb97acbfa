// Script closures, native closures and the cells of captured variables.
#pragma once
#include "sqframes.h"
#include "sqfuncproto.h"

struct SQClosure : public SQCollectable
{
  SQWeakRef *_env = nullptr;  // the bound environment, held weakly
  SQClass *_base = nullptr;   // counted: the base class of the class this method was stored into
  SQFunctionProto *_function; // counted; null only in a closure still being built
  SQObjectPtr *_outervalues;  // _function->_noutervalues values, then
  SQObjectPtr *_defaultparams; // _function->_ndefaultparams values, both in this block

  // A closure of func (which may be null) with null outer and default values.
  static SQClosure *Create(SQSharedState *ss, SQFunctionProto *func);
  static size_t AllocSize(const SQFunctionProto *func);
  // Another closure of the same prototype, environment, outer and default values, with base class `base`.
  SQClosure *Clone(SQClass *base) const;
  // Binds (counted) or unbinds (null) the environment's weak reference.
  void SetEnv(SQWeakRef *env);
  void SetBase(SQClass *base);
  void Release() override;

  SQObjectType GetType() override { return OT_CLOSURE; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;

  SQInteger OuterCount() const { return _function ? _function->_noutervalues : 0; }
  SQInteger DefaultCount() const { return _function ? _function->_ndefaultparams : 0; }

private:
  SQClosure(SQSharedState *ss, SQFunctionProto *func);
  ~SQClosure() override = default;
};

struct SQNativeClosure : public SQCollectable
{
  SQInteger _nparamscheck = 0; // 0 no check, n > 0 exactly n arguments, n < 0 at least -n
  SQUnsignedInteger32 _noutervalues;
  SQInt32 _result_type_mask = -1;
  uint8_t _purefunction = 0;
  uint8_t _nodiscard = 0;
  uint8_t _fastcall = 0;
  sqvector<SQInteger> _typecheck;
  SQObjectPtr *_outervalues; // in this block
  SQWeakRef *_env = nullptr;
  SQFUNCTION _function;
  SQObjectPtr _name;

  static SQNativeClosure *Create(SQSharedState *ss, SQFUNCTION func, SQInteger nouters);
  static size_t AllocSize(SQInteger nouters);
  void SetEnv(SQWeakRef *env);
  void Release() override;

  SQObjectType GetType() override { return OT_NATIVECLOSURE; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override;

private:
  SQNativeClosure(SQSharedState *ss, SQFUNCTION func, SQInteger nouters);
  ~SQNativeClosure() override = default;
};

// A captured variable: open while it points at a VM stack slot, closed once it holds its own value.
struct SQOuter : public SQCollectable
{
  SQObjectPtr *_valptr;
  SQInteger _idx = 0; // the stack index while open
  SQObjectPtr _value;
  SQOuter *_nextopen = nullptr;

  // An open outer of the slot `stack[idx]`.
  static SQOuter *Create(SQSharedState *ss, SQObjectPtr *outer, SQInteger idx = 0);
  // Copies the slot's value into the cell and points the cell at it.
  void Close()
  {
    _value = *_valptr;
    _valptr = &_value;
  }
  bool IsOpen() const { return _valptr != &_value; }
  void Release() override;

  SQObjectType GetType() override { return OT_OUTER; }
  void Mark(SQCollectable **chain) override;
  void Finalize() override { _value.Null(); }
  SQOuter(SQSharedState *ss, SQObjectPtr *outer, SQInteger idx) : SQCollectable(ss), _valptr(outer), _idx(idx) {}
};

// The instruction a script frame is at. The interpreter moves _ip past an instruction before it runs it, so a
// frame running one, or inside a call that one made, is at the instruction before _ip; a frame that has run
// none yet is at its first. Frames of other closures keep their _ip as it is.
inline const SQInstruction *sq_frame_ip(const SQCallInfo &ci)
{
  if (ci._ip && sq_type(ci._closure) == OT_CLOSURE && _closure(ci._closure)->_function &&
      ci._ip > _closure(ci._closure)->_function->_instructions)
    return ci._ip - 1;
  return ci._ip;
}
