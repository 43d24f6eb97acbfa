// The embedding API's native closures, classes, instances, type tags, release hooks and member handles.
#include "sqapi.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqtable.h"
#include "squserdata.h"

// Free variables are taken from the top down: after pushing a and then b, b becomes outer value 0
// and a becomes 1. They are popped only once copied, and the new closure takes their place.
SQRESULT sq_newclosure(HSRAVODIZVM v, SQFUNCTION func, SQUnsignedInteger nfreevars)
{
  SQObjectPtr nc(SQNativeClosure::Create(v->_sharedstate, func, SQInteger(nfreevars)));
  for (SQUnsignedInteger i = 0; i < nfreevars; i++)
    _nativeclosure(nc)->_outervalues[i] = stack_get(v, -1 - SQInteger(i));
  v->Pop(SQInteger(nfreevars));
  sq_api_push(v, std::move(nc));
  return SQ_OK;
}

// Works on the native closure at the top of the stack and leaves it there. A null typemask removes
// the type checks but still sets the count.
SQRESULT sq_setparamscheck(HSRAVODIZVM v, SQInteger nparamscheck, const char *typemask)
{
  const SQObjectPtr &o = stack_get(v, -1);
  if (sq_type(o) != OT_NATIVECLOSURE)
    return sq_throwerror(v, "native closure expected");
  SQNativeClosure *nc = _nativeclosure(o);
  nc->_nparamscheck = nparamscheck;
  if (!typemask)
  {
    nc->_typecheck.resize(0);
    return SQ_OK;
  }
  // Compiled into a local list first, so an invalid string leaves the closure's old masks as they
  // were.
  sqvector<SQInteger> masks(v->_sharedstate->_alloc_ctx);
  if (!CompileTypemask(masks, typemask))
    return sq_throwerror(v, "invalid typemask");
  nc->_typecheck.copy(masks);
  // Here the count follows from the mask string: one that compiles to three masks sets a count of
  // 3.
  if (nparamscheck == SQ_MATCHTYPEMASKSTRING)
    nc->_nparamscheck = SQInteger(masks.size());
  return SQ_OK;
}

// Binds the environment at the top to a copy of the closure at idx, so the original closure keeps
// its own. Since idx is read with the environment still on the stack, a closure pushed just before
// it is at -2. On success the copy replaces the environment and the stack height stays the same;
// on failure nothing is popped.
SQRESULT sq_bindenv(HSRAVODIZVM v, SQInteger idx)
{
  SQObjectPtr o = stack_get(v, idx), env = stack_get(v, -1);
  if (sq_type(o) != OT_CLOSURE && sq_type(o) != OT_NATIVECLOSURE)
    return sq_throwerror(v, "the target is not a closure");
  switch (sq_type(env))
  {
    case OT_TABLE:
    case OT_ARRAY:
    case OT_CLASS:
    case OT_INSTANCE: break;
    default: return sq_throwerror(v, "invalid environment");
  }
  // The closure is bound through a weak reference, so the binding alone does not keep the
  // environment alive.
  SQWeakRef *w = _refcounted(env)->GetWeakRef(v->_sharedstate->_alloc_ctx, sq_type(env), env._flags);
  SQObjectPtr copy;
  if (sq_type(o) == OT_CLOSURE)
  {
    SQClosure *c = _closure(o)->Clone(_closure(o)->_base);
    // From here copy holds the new closure while the rest is set up.
    copy = SQObjectPtr(c);
    c->SetEnv(w);
  }
  else
  {
    const SQNativeClosure *src = _nativeclosure(o);
    // A native closure is rebuilt field by field. A field added to SQNativeClosure that bound
    // copies should keep has to be copied here too.
    SQNativeClosure *c = SQNativeClosure::Create(v->_sharedstate, src->_function, src->_noutervalues);
    copy = SQObjectPtr(c);
    for (SQUnsignedInteger32 i = 0; i < src->_noutervalues; i++)
      c->_outervalues[i] = src->_outervalues[i];
    c->_nparamscheck = src->_nparamscheck;
    c->_typecheck.copy(src->_typecheck);
    c->_result_type_mask = src->_result_type_mask;
    c->_purefunction = src->_purefunction;
    c->_nodiscard = src->_nodiscard;
    c->_fastcall = src->_fastcall;
    c->_name = src->_name;
    c->SetEnv(w);
  }
  v->Pop();
  sq_api_push(v, std::move(copy));
  return SQ_OK;
}

// For a native closure nparams is the check value that sq_setparamscheck stores, not a declared
// number of parameters. On failure neither output is written.
SQRESULT sq_getclosureinfo(HSRAVODIZVM v, SQInteger idx, SQInteger *nparams, SQInteger *nfreevars)
{
  const SQObjectPtr &o = stack_get(v, idx);
  if (sq_type(o) == OT_CLOSURE && _closure(o)->_function)
  {
    *nparams = _closure(o)->_function->_nparameters;
    *nfreevars = _closure(o)->_function->_noutervalues;
    return SQ_OK;
  }
  if (sq_type(o) == OT_NATIVECLOSURE)
  {
    *nparams = _nativeclosure(o)->_nparamscheck;
    *nfreevars = _nativeclosure(o)->_noutervalues;
    return SQ_OK;
  }
  return sq_throwerror(v, "the object is not a closure");
}

SQRESULT sq_getclosurename(HSRAVODIZVM v, SQInteger idx)
{
  const SQObjectPtr &o = stack_get(v, idx);
  if (sq_type(o) == OT_NATIVECLOSURE)
  {
    // The name is copied out first, so that no reference is held while the push may grow the
    // stack.
    SQObjectPtr name = _nativeclosure(o)->_name;
    sq_api_push(v, std::move(name));
    return SQ_OK;
  }
  if (sq_type(o) == OT_CLOSURE && _closure(o)->_function)
  {
    SQObjectPtr name = _closure(o)->_function->_name;
    sq_api_push(v, std::move(name));
    return SQ_OK;
  }
  return sq_throwerror(v, "the target is not a closure");
}

SQRESULT sq_setnativeclosurename(HSRAVODIZVM v, SQInteger idx, const char *name)
{
  const SQObjectPtr &o = stack_get(v, idx);
  if (sq_type(o) != OT_NATIVECLOSURE)
    return sq_throwerror(v, "the object is not a nativeclosure");
  _nativeclosure(o)->_name = SQObjectPtr(v->_sharedstate, name, -1);
  return SQ_OK;
}

// Pushes the value and answers the variable's name. A null answer means that nothing was pushed,
// so the caller must pop only after a non-null one.
const char *sq_getfreevariable(HSRAVODIZVM v, SQInteger idx, SQUnsignedInteger nval)
{
  SQObjectPtr o = stack_get(v, idx);
  if (sq_type(o) == OT_CLOSURE && _closure(o)->_function)
  {
    SQClosure *c = _closure(o);
    if (nval >= SQUnsignedInteger(c->_function->_noutervalues))
      return nullptr;
    const SQObjectPtr &ov = c->_outervalues[nval];
    // A captured variable may sit behind an outer object; its current value is pushed, never the
    // outer itself.
    sq_api_push(v, sq_type(ov) == OT_OUTER ? SQObjectPtr(*_outer(ov)->_valptr) : ov);
    return _stringval(c->_function->_outervalues[nval]._name);
  }
  if (sq_type(o) == OT_NATIVECLOSURE)
  {
    SQNativeClosure *c = _nativeclosure(o);
    if (nval >= c->_noutervalues)
      return nullptr;
    sq_api_push(v, c->_outervalues[nval]);
    // Native free variables have no names, so they share this one.
    return "@NATIVE";
  }
  return nullptr;
}

// Takes the new value from the top of the stack and pops it on success; after an error it is still
// there.
SQRESULT sq_setfreevariable(HSRAVODIZVM v, SQInteger idx, SQUnsignedInteger nval)
{
  const SQObjectPtr &o = stack_get(v, idx);
  const SQObjectPtr &val = stack_get(v, -1);
  switch (sq_type(o))
  {
    case OT_CLOSURE:
    {
      SQClosure *c = _closure(o);
      if (nval >= SQUnsignedInteger(c->OuterCount()))
        return sq_throwerror(v, "invalid free var index");
      SQObjectPtr &ov = c->_outervalues[nval];
      // Writing through the outer lets other closures that share the variable see the change.
      // Replacing the outer itself would cut this closure off from them.
      if (sq_type(ov) == OT_OUTER)
        *_outer(ov)->_valptr = val;
      else
        ov = val;
      break;
    }
    case OT_NATIVECLOSURE:
      if (nval >= _nativeclosure(o)->_noutervalues)
        return sq_throwerror(v, "invalid free var index");
      _nativeclosure(o)->_outervalues[nval] = val;
      break;
    default: return sq_api_invalid_type(v, sq_type(o));
  }
  v->Pop();
  return SQ_OK;
}

SQRESULT sq_newclass(HSRAVODIZVM v, SQBool hasbase)
{
  SQClass *base = nullptr;
  // Holds the base class while Create runs, because its stack slot is popped before that.
  SQObjectPtr keepbase;
  if (hasbase)
  {
    keepbase = stack_get(v, -1);
    if (sq_type(keepbase) != OT_CLASS)
      return sq_throwerror(v, "invalid base type");
    base = _class(keepbase);
    v->Pop();
  }
  SQObjectPtr error;
  SQClass *c = SQClass::Create(v, v->_sharedstate, base, error);
  if (!c)
  {
    // Create may fail without giving an error value; the last error is then left as it was.
    if (sq_type(error) != OT_NULL)
      v->_lasterror = error;
    return SQ_ERROR;
  }
  sq_api_push(v, SQObjectPtr(c));
  return SQ_OK;
}

SQRESULT sq_getbase(HSRAVODIZVM v, SQInteger idx)
{
  SQObjectPtr *o = sq_api_typed_arg(v, idx, OT_CLASS);
  if (!o)
    return SQ_ERROR;
  SQClass *base = _class(*o)->_base;
  // A class without a base yields null and SQ_OK, so a caller climbing the hierarchy stops at
  // null, not at an error.
  sq_api_push(v, base ? SQObjectPtr(base) : SQObjectPtr());
  return SQ_OK;
}

SQRESULT sq_getclass(HSRAVODIZVM v, SQInteger idx)
{
  SQObjectPtr *o = sq_api_typed_arg(v, idx, OT_INSTANCE);
  if (!o)
    return SQ_ERROR;
  sq_api_push(v, SQObjectPtr(_instance(*o)->_class));
  return SQ_OK;
}

SQRESULT sq_createinstance(HSRAVODIZVM v, SQInteger idx)
{
  SQObjectPtr *o = sq_api_typed_arg(v, idx, OT_CLASS);
  if (!o)
    return SQ_ERROR;
  // The class is held by a local reference because o points into the stack, which may change while
  // the instance is created.
  SQObjectPtr cls = *o;
  SQInstance *inst = _class(cls)->CreateInstance(v);
  if (!inst)
    return SQ_ERROR;
  sq_api_push(v, SQObjectPtr(inst));
  return SQ_OK;
}

SQRESULT sq_setclassudsize(HSRAVODIZVM v, SQInteger idx, SQInteger udsize)
{
  const SQObjectPtr &o = stack_get(v, idx);
  if (sq_type(o) != OT_CLASS)
    return sq_throwerror(v, "the object is not a class");
  // A locked class keeps the user data size it has.
  if (_class(o)->IsLocked())
    return sq_throwerror(v, "the class is locked");
  _class(o)->_udsize = udsize;
  return SQ_OK;
}

SQRESULT sq_setinstanceup(HSRAVODIZVM v, SQInteger idx, SQUserPointer p)
{
  const SQObjectPtr &o = stack_get(v, idx);
  if (sq_type(o) != OT_INSTANCE)
    return sq_throwerror(v, "the object is not a class instance");
  _instance(o)->_userpointer = p;
  return SQ_OK;
}

// The pointer is written before the tag is compared, so p is set even when the call fails with
// "invalid type tag". A null typetag skips the comparison.
SQRESULT sq_getinstanceup(HSRAVODIZVM v, SQInteger idx, SQUserPointer *p, SQUserPointer typetag)
{
  const SQObjectPtr &o = stack_get(v, idx);
  if (sq_type(o) != OT_INSTANCE)
    return sq_throwerror(v, "the object is not a class instance");
  *p = _instance(o)->_userpointer;
  if (typetag)
  {
    // The base classes are searched too: an instance of a class derived from a tagged one passes
    // with the base's tag.
    for (const SQClass *c = _instance(o)->_class; c; c = c->_base)
      if (c->_typetag == typetag)
        return SQ_OK;
    return sq_throwerror(v, "invalid type tag");
  }
  return SQ_OK;
}

// Answers -1 when the value is no instance or its nearest tagged class has another tag, 1 when a
// release hook or a user pointer outside the instance's own block is set, and 0 otherwise. Unlike
// sq_getinstanceup, it does not look past the nearest tag.
SQInteger sq_instanceconstructible(HSRAVODIZVM v, SQInteger idx, SQUserPointer typetag)
{
  const SQObjectPtr &o = stack_get(v, idx);
  if (sq_type(o) != OT_INSTANCE)
    return -1;
  const SQInstance *inst = _instance(o);
  // Script classes carry no tag: an instance of one that extends a native class is read as that class.
  const SQClass *c = inst->_class;
  while (c && !c->_typetag)
    c = c->_base;
  if (!c || c->_typetag != typetag)
    return -1;
  // A pointer to the instance's own data block does not count as an attached object: with _udsize
  // 16, the pointer at that block and no hook, the answer is 0.
  const bool inlineStorage = inst->_class->_udsize > 0 && inst->_userpointer == inst->UserDataBlock();
  return inst->_hook || (inst->_userpointer && !inlineStorage) ? 1 : 0;
}

// Instances are refused because they have no tag of their own; sq_gettypetag reads theirs from the
// class.
SQRESULT sq_settypetag(HSRAVODIZVM v, SQInteger idx, SQUserPointer typetag)
{
  const SQObjectPtr &o = stack_get(v, idx);
  switch (sq_type(o))
  {
    case OT_USERDATA: _userdata(o)->_typetag = typetag; return SQ_OK;
    case OT_CLASS: _class(o)->_typetag = typetag; return SQ_OK;
    default: return sq_throwerror(v, "invalid object type");
  }
}

// For an instance this is the tag of its direct class, with no search through the bases. An
// unsupported type fails without storing an error message.
SQRESULT sq_gettypetag(HSRAVODIZVM v, SQInteger idx, SQUserPointer *typetag)
{
  const SQObjectPtr &o = stack_get(v, idx);
  switch (sq_type(o))
  {
    case OT_USERDATA: *typetag = _userdata(o)->_typetag; return SQ_OK;
    case OT_CLASS: *typetag = _class(o)->_typetag; return SQ_OK;
    case OT_INSTANCE: *typetag = _instance(o)->_class->_typetag; return SQ_OK;
    default: return SQ_ERROR;
  }
}

// Types without a hook are ignored silently.
void sq_setreleasehook(HSRAVODIZVM v, SQInteger idx, SQRELEASEHOOK hook)
{
  const SQObjectPtr &o = stack_get(v, idx);
  switch (sq_type(o))
  {
    case OT_USERDATA: _userdata(o)->_hook = hook; break;
    case OT_INSTANCE: _instance(o)->_hook = hook; break;
    case OT_CLASS: _class(o)->_hook = hook; break;
    default: break;
  }
}

// Null stands both for no hook set and for a type that has none.
SQRELEASEHOOK sq_getreleasehook(HSRAVODIZVM v, SQInteger idx)
{
  const SQObjectPtr &o = stack_get(v, idx);
  switch (sq_type(o))
  {
    case OT_USERDATA: return _userdata(o)->_hook;
    case OT_INSTANCE: return _instance(o)->_hook;
    case OT_CLASS: return _class(o)->_hook;
    default: return nullptr;
  }
}

// Looks up the key at the top of the stack in the class at idx. The key is popped on success and
// stays after a failure.
SQRESULT sq_getmemberhandle(HSRAVODIZVM v, SQInteger idx, HSQMEMBERHANDLE *handle)
{
  SQObjectPtr *o = sq_api_typed_arg(v, idx, OT_CLASS);
  if (!o)
    return SQ_ERROR;
  SQObjectPtr member;
  if (!_class(*o)->_members->Get(stack_get(v, -1), member) || sq_type(member) != OT_INTEGER)
    return sq_throwerror(v, "wrong index");
  // The bits from 22 up tell the kind of member: an even value is a static one, kept in _methods,
  // 1 is an ordinary field and 3 is a native field. For 3, _static is false and _nativefield true.
  const SQInteger kind = _member_type(member) >> 22;
  handle->_index = _member_idx(member);
  handle->_static = (kind & 1) == 0;
  handle->_nativefield = kind == 3;
  v->Pop();
  return SQ_OK;
}

namespace
{
// The slot a handle addresses on o, or null with the failure stored. A handle whose index lies outside the
// vector it addresses (taken from another class) fails with "wrong index".
SQObjectPtr *handle_slot(HSRAVODIZVM v, const SQObjectPtr &o, const HSQMEMBERHANDLE *handle)
{
  // A negative index turns into a huge unsigned one, so the upper bound checks reject it as well.
  const SQUnsignedInteger i = SQUnsignedInteger(handle->_index);
  SQObjectPtr *slot = nullptr;
  if (sq_type(o) == OT_CLASS)
  {
    // On a class a non-static handle reaches the default value, not a field of some instance.
    sqvector<SQClassMember> &vec = handle->_static ? _class(o)->_methods : _class(o)->_defaultvalues;
    if (i < vec.size())
      slot = &vec[uint32_t(i)].val;
  }
  else if (sq_type(o) == OT_INSTANCE)
  {
    SQInstance *inst = _instance(o);
    // A static member reached through an instance is the class's own slot, so a write there is
    // seen by the whole class. Other members must lie within both the class's default values and
    // the instance's own value count.
    if (handle->_static)
    {
      if (i < inst->_class->_methods.size())
        slot = &inst->_class->_methods[uint32_t(i)].val;
    }
    else if (i < inst->_class->_defaultvalues.size() && i < inst->_nvalues)
      slot = &inst->_values[i];
  }
  else
  {
    sq_throwerror(v, "wrong type(expected class or instance)");
    return nullptr;
  }
  if (!slot)
    sq_throwerror(v, "wrong index");
  return slot;
}

// Run before the native field is read or written, since those calls take the index as it is. A
// class is refused because native fields exist per instance.
bool native_field_ok(HSRAVODIZVM v, const SQObjectPtr &o, const HSQMEMBERHANDLE *handle)
{
  if (sq_type(o) != OT_INSTANCE)
  {
    sq_throwerror(v, "expected instance for native field");
    return false;
  }
  if (SQUnsignedInteger(handle->_index) >= _instance(o)->_class->_nativefields.size())
  {
    sq_throwerror(v, "wrong index");
    return false;
  }
  return true;
}
} // namespace

SQRESULT sq_getbyhandle(HSRAVODIZVM v, SQInteger idx, const HSQMEMBERHANDLE *handle)
{
  SQObjectPtr o = stack_get(v, idx);
  SQObjectPtr value;
  if (handle->_nativefield)
  {
    if (!native_field_ok(v, o, handle))
      return SQ_ERROR;
    _instance(o)->GetNativeField(unsigned(handle->_index), value);
  }
  else
  {
    SQObjectPtr *slot = handle_slot(v, o, handle);
    if (!slot)
      return SQ_ERROR;
    value = sq_realval(*slot);
  }
  // Immutability is a flag on the reference, so it is passed on to the value; otherwise a
  // read-only object would hand out members that can be changed.
  if (o._flags & SQOBJ_FLAG_IMMUTABLE)
    value._flags |= SQOBJ_FLAG_IMMUTABLE;
  sq_api_push(v, std::move(value));
  return SQ_OK;
}

SQRESULT sq_setbyhandle(HSRAVODIZVM v, SQInteger idx, const HSQMEMBERHANDLE *handle)
{
  SQObjectPtr o = stack_get(v, idx);
  // A reference into the stack is enough here, because nothing is pushed before the value has been
  // stored.
  const SQObjectPtr &val = stack_get(v, -1);
  if (handle->_nativefield)
  {
    if (!native_field_ok(v, o, handle))
      return SQ_ERROR;
    // A native field has a fixed type, and a value it cannot take leaves the new value on the
    // stack.
    if (!_instance(o)->SetNativeField(unsigned(handle->_index), val))
      return sq_throwerror(v, "type mismatch in native field assignment");
  }
  else
  {
    SQObjectPtr *slot = handle_slot(v, o, handle);
    if (!slot)
      return SQ_ERROR;
    *slot = val;
  }
  v->Pop();
  return SQ_OK;
}

// Expects the class below the value and pops neither. The answer is 1 or 0 in an SQRESULT, so the
// caller must look at the number itself and not just test for failure.
SQRESULT sq_instanceof(HSRAVODIZVM v)
{
  const SQObjectPtr &inst = stack_get(v, -1);
  const SQObjectPtr &cl = stack_get(v, -2);
  if (sq_type(cl) != OT_CLASS)
    return sq_throwerror(v, "invalid param type");
  const SQClass *c = _class(cl);
  if (sq_type(inst) == OT_INSTANCE)
    return _instance(inst)->InstanceOf(c) ? 1 : 0;
  // A value that is no instance can match only a built-in class, through the type that class
  // stands for.
  if (!c->_builtin)
    return 0;
  if (sq_type(inst) == c->_builtintype)
    return 1;
  // The built-in function class covers both closure kinds: a script closure has already matched
  // above, and a native one matches here.
  return c->_builtintype == OT_CLOSURE && (sq_type(inst) == OT_CLOSURE || sq_type(inst) == OT_NATIVECLOSURE) ? 1 : 0;
}
