/*
 * Gives script closures, native closures and captured-variable cells their memory, their reference
 * handling and their part in garbage collection. Both closure kinds live in one block with their
 * value slots behind the object, so the size computed for allocation must be computed again,
 * identically, when the block is freed. Create builds the slots as null handles for callers to
 * fill, Mark reports what an object holds to the collector, and Finalize empties the slots but
 * leaves them constructed for Release to destroy.
 */
#include "sqclosure.h"
#include "sqclass.h"
#include "sqstate.h"

static void set_weakref(SQWeakRef *&slot, SQWeakRef *env)
{
  // The new reference is counted before the old one is dropped, so setting the same environment
  // again cannot free it in between.
  if (env)
    sq_obj_addref(env);
  sq_obj_release(slot);
  slot = env;
}

// ---- SQClosure

size_t SQClosure::AllocSize(const SQFunctionProto *func)
{
  // With 2 outer values and 1 default parameter, three handles follow the object; a null func gets
  // none.
  const SQInteger n = func ? SQInteger(func->_noutervalues) + func->_ndefaultparams : 0;
  return sizeof(SQClosure) + size_t(n) * sizeof(SQObjectPtr);
}

SQClosure::SQClosure(SQSharedState *ss, SQFunctionProto *func) : SQCollectable(ss), _function(func)
{
  if (func)
    sq_obj_addref(func);
  // The two arrays are contiguous, so loops here index both through _outervalues: with 2 outers,
  // _outervalues[2] is _defaultparams[0].
  _outervalues = reinterpret_cast<SQObjectPtr *>(this + 1);
  _defaultparams = _outervalues + OuterCount();
  for (SQInteger i = 0; i < OuterCount() + DefaultCount(); i++)
    new (&_outervalues[i]) SQObjectPtr();
}

SQClosure *SQClosure::Create(SQSharedState *ss, SQFunctionProto *func)
{
  static_assert(sizeof(SQClosure) % alignof(SQObjectPtr) == 0, "the closure's arrays follow it aligned");
  return new (sq_vm_malloc(ss->_alloc_ctx, AllocSize(func))) SQClosure(ss, func);
}

SQClosure *SQClosure::Clone(SQClass *base) const
{
  SQClosure *c = Create(_sharedstate, _function);
  c->SetEnv(_env);
  // Copying the handles shares the captured cells, so a write to a captured variable through one
  // closure is seen by the other.
  for (SQInteger i = 0; i < OuterCount(); i++)
    c->_outervalues[i] = _outervalues[i];
  for (SQInteger i = 0; i < DefaultCount(); i++)
    c->_defaultparams[i] = _defaultparams[i];
  c->SetBase(base);
  return c;
}

void SQClosure::SetEnv(SQWeakRef *env) { set_weakref(_env, env); }

void SQClosure::SetBase(SQClass *base)
{
  if (base)
    sq_obj_addref(base);
  sq_obj_release(_base);
  _base = base;
}

void SQClosure::Release()
{
  // Context, size and slot count are read first: the counts come from the prototype, whose
  // reference is dropped below, and the context from a member of the object being destroyed.
  SQAllocContextT *ctx = _sharedstate->_alloc_ctx;
  const size_t size = AllocSize(_function);
  const SQInteger n = OuterCount() + DefaultCount();
  for (SQInteger i = 0; i < n; i++)
    _outervalues[i].~SQObjectPtr();
  sq_obj_release(_function);
  sq_obj_release(_env);
  sq_obj_release(_base);
  this->~SQClosure();
  sq_vm_free(ctx, this, size);
}

void SQClosure::Mark(SQCollectable **chain)
{
  // The bound environment is not marked below, since it is held only weakly.
  if (!StartMark())
    return;
  if (_base)
    SQSharedState::MarkCollectable(_base, chain);
  if (_function)
  {
    SQSharedState::MarkCollectable(_function, chain);
    for (SQInt32 i = 0; i < _function->_nstaticmemos; i++)
      SQSharedState::MarkObject(_function->_staticmemos[i], chain);
  }
  for (SQInteger i = 0; i < OuterCount() + DefaultCount(); i++)
    SQSharedState::MarkObject(_outervalues[i], chain);
  EndMark(chain);
}

void SQClosure::Finalize()
{
  // _function stays set, because Release still needs its counts.
  for (SQInteger i = 0; i < OuterCount() + DefaultCount(); i++)
    _outervalues[i].Null();
}

// ---- SQNativeClosure

size_t SQNativeClosure::AllocSize(SQInteger nouters) { return sizeof(SQNativeClosure) + size_t(nouters) * sizeof(SQObjectPtr); }

SQNativeClosure::SQNativeClosure(SQSharedState *ss, SQFUNCTION func, SQInteger nouters) :
  SQCollectable(ss), _noutervalues(SQUnsignedInteger32(nouters)), _typecheck(ss->_alloc_ctx), _function(func)
{
  _outervalues = reinterpret_cast<SQObjectPtr *>(this + 1);
  for (SQInteger i = 0; i < nouters; i++)
    new (&_outervalues[i]) SQObjectPtr();
}

SQNativeClosure *SQNativeClosure::Create(SQSharedState *ss, SQFUNCTION func, SQInteger nouters)
{
  static_assert(sizeof(SQNativeClosure) % alignof(SQObjectPtr) == 0, "the free variables follow it aligned");
  return new (sq_vm_malloc(ss->_alloc_ctx, AllocSize(nouters))) SQNativeClosure(ss, func, nouters);
}

void SQNativeClosure::SetEnv(SQWeakRef *env) { set_weakref(_env, env); }

void SQNativeClosure::Release()
{
  SQAllocContextT *ctx = _sharedstate->_alloc_ctx;
  const size_t size = AllocSize(_noutervalues);
  for (SQUnsignedInteger32 i = 0; i < _noutervalues; i++)
    _outervalues[i].~SQObjectPtr();
  sq_obj_release(_env);
  _name.Null();
  _typecheck._releasedata();
  this->~SQNativeClosure();
  sq_vm_free(ctx, this, size);
}

void SQNativeClosure::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  for (SQUnsignedInteger32 i = 0; i < _noutervalues; i++)
    SQSharedState::MarkObject(_outervalues[i], chain);
  EndMark(chain);
}

void SQNativeClosure::Finalize()
{
  for (SQUnsignedInteger32 i = 0; i < _noutervalues; i++)
    _outervalues[i].Null();
}

// ---- SQOuter

SQOuter *SQOuter::Create(SQSharedState *ss, SQObjectPtr *outer, SQInteger idx)
{
  return sq_vm_new<SQOuter>(ss->_alloc_ctx, ss, outer, idx);
}

void SQOuter::Release() { sq_vm_delete(_sharedstate->_alloc_ctx, this); }

void SQOuter::Mark(SQCollectable **chain)
{
  if (!StartMark())
    return;
  // An open cell's value lives in the stack slot it points at; _value holds something only after
  // Close().
  if (!IsOpen())
    SQSharedState::MarkObject(_value, chain);
  EndMark(chain);
}
