// The methods of functions, classes, instances, generators and weak references: calls with an explicit
// environment or an argument array, environments, function descriptions, free variables, class members,
// metamethods and instance swaps.
#include "compiler/sqtypeparser.h"
#include "sqbaselib_impl.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqfuncproto.h"
#include "sqgenerator.h"
#include "sqtable.h"
#include "sqtruth.h"
#include <stdio.h>

using namespace sqbase;

namespace
{
// `this` with the arguments after it, called as an ordinary call.
SQInteger call_self(HSRAVODIZVM v, bool raiseerror)
{
  // The stack already has the shape sq_call wants: the callee, then the environment and arguments.
  // For f.call(env, 1, 2) nargs is 4 and the parameter count 3, since the environment counts as
  // one. A failure returns an error in both modes; raiseerror decides whether the VM's error
  // handler is told.
  if (SQ_FAILED(sq_call(v, nargs(v) - 1, SQTrue, raiseerror ? SQTrue : SQFalse)))
    return SQ_ERROR;
  return 1;
}

// `this` called with the elements of the array argument: the first is the environment.
SQInteger call_with_array(HSRAVODIZVM v, bool raiseerror)
{
  const SQObjectPtr self = arg(v, 1), args = arg(v, 2);
  const SQInteger n = _array(args)->Size();
  // Room is made for the callee and all elements first, as the array may be longer than the stack
  // space a native call can count on.
  sq_api_room(v, n + 1);
  v->Push(self);
  for (SQInteger i = 0; i < n; i++)
    v->Push(_array(args)->_values[uint32_t(i)]);
  if (SQ_FAILED(sq_call(v, n, SQTrue, raiseerror ? SQTrue : SQFalse)))
    return SQ_ERROR;
  return 1;
}

SQObjectPtr new_array(HSRAVODIZVM v) { return SQObjectPtr(SQArray::Create(v->_sharedstate, 0)); }
void append(SQObjectPtr &a, const SQObjectPtr &o) { _array(a)->_values.push_back(o); }

// The length -1 has the string measured up to its terminating zero, so keys must be
// zero-terminated.
void slot(HSRAVODIZVM v, SQTable *t, const char *key, const SQObjectPtr &val)
{
  t->NewSlot(SQObjectPtr(v->_sharedstate, key, -1), val);
}

void describe_script(HSRAVODIZVM v, SQTable *t, const SQClosure *c)
{
  const SQFunctionProto *p = c->_function;
  // _nparameters counts `this` and, for a variadic function, the trailing variadic parameter,
  // which is left out here. A function (a, b, ...) has 4 and lists 3: `this`, a and b.
  const SQInteger nparams = p->_nparameters - (p->_varparams ? 1 : 0);
  slot(v, t, "native", SQObjectPtr(false));
  slot(v, t, "pure", SQObjectPtr(p->_purefunction != 0));
  slot(v, t, "nodiscard", SQObjectPtr(p->_nodiscard != 0));
  slot(v, t, "fastcall", SQObjectPtr(false));
  slot(v, t, "name", p->_name);
  slot(v, t, "freevars", SQObjectPtr(SQInteger(p->_noutervalues)));
  slot(v, t, "src", p->_sourcename);
  slot(v, t, "line", SQObjectPtr(SQInteger(p->_nlineinfos ? p->_lineinfos->baseLine() : 0)));
  SQObjectPtr params = new_array(v), defs = new_array(v), masks = new_array(v);
  // Names and masks are appended in step, so entry i of "typecheck" belongs to entry i of
  // "parameters".
  for (SQInteger i = 0; i < nparams; i++)
  {
    append(params, p->_parameters[i]);
    append(masks, SQObjectPtr(SQInteger(p->_param_type_masks[i])));
  }
  // Default values are held by the closure, not by the shared prototype, and belong to the last
  // parameters.
  for (SQInteger i = 0; i < p->_ndefaultparams; i++)
    append(defs, c->_defaultparams[i]);
  slot(v, t, "parameters", params);
  slot(v, t, "defparams", defs);
  // `this` is included: for (a, b = 5) there are three parameters and one default, so 2 are
  // required.
  slot(v, t, "required_params", SQObjectPtr(nparams - p->_ndefaultparams));
  slot(v, t, "varargs", SQObjectPtr(p->_varparams != 0));
  slot(v, t, "typecheck", masks);
  slot(v, t, "return_type_mask", SQObjectPtr(SQInteger(p->_result_type_mask)));
  // The variadic parameter is the last one, so its mask sits in the final slot that the loop above
  // skipped.
  slot(v, t, "varargs_type_mask",
    SQObjectPtr(SQInteger(p->_varparams ? p->_param_type_masks[p->_nparameters - 1] : 0)));
  slot(v, t, "doc", sq_api_doc_of(v, const_cast<SQFunctionProto *>(p)));
}

void describe_native(HSRAVODIZVM v, SQTable *t, const SQNativeClosure *c)
{
  const SQInteger check = c->_nparamscheck;
  // A check of 0 means no count check and requires just `this`; -3 means at least three, and 2
  // means exactly two. Zero and negative checks are first taken as variadic, which a parsed
  // declaration may correct below.
  const SQInteger required = check == 0 ? 1 : (check < 0 ? -check : check);
  bool varargs = check <= 0;
  SQInteger varargsMask = varargs ? -1 : 0;
  SQObjectPtr params = new_array(v), defs = new_array(v), masks = new_array(v);
  append(params, SQObjectPtr(v->_sharedstate, "this", -1));
  SQFunctionType ft(v->_sharedstate);
  const SQObjectPtr decl = sq_api_doc_of(v, sq_api_native_decl_key(c->_function));
  SQInteger errorPos = 0;
  SQObjectPtr errorMsg;
  // If there is a declaration string and it parses, real names and defaults come from it. A failed
  // parse raises nothing: the message is dropped and the branch below makes up names.
  if (sq_type(decl) == OT_STRING && sq_parse_function_type_string(v, _stringval(decl), ft, errorPos, errorMsg))
  {
    for (SQUnsignedInteger32 i = 0; i < ft.argNames.size(); i++)
    {
      append(params, ft.argNames[i]);
      // defaultValues is indexed like argNames, so with two required arguments the default of the
      // third is at index 2.
      if (SQInteger(i) >= ft.requiredArgs)
        append(defs, ft.defaultValues[i]);
    }
    // Going through 32 bits keeps the sign, so a mask with all bits set becomes -1, the same value
    // used above for a variadic function without a declaration. A zero mask means no ellipsis, so
    // a function with a negative count merely for its optional arguments is not reported as
    // variadic.
    varargsMask = SQInteger(SQInt32(ft.ellipsisArgTypeMask));
    varargs = varargsMask != 0;
  }
  else
    for (SQInteger i = 1; i < required; i++)
    {
      // Generic names follow the required count: 3 gives this, arg1 and arg2. The buffer has room
      // for the prefix and any int.
      char name[32];
      snprintf(name, sizeof(name), "arg%d", int(i));
      append(params, SQObjectPtr(v->_sharedstate, name, -1));
    }
  for (SQUnsignedInteger32 i = 0; i < c->_typecheck.size(); i++)
    append(masks, SQObjectPtr(c->_typecheck[i]));
  slot(v, t, "native", SQObjectPtr(true));
  slot(v, t, "pure", SQObjectPtr(c->_purefunction != 0));
  slot(v, t, "nodiscard", SQObjectPtr(c->_nodiscard != 0));
  slot(v, t, "fastcall", SQObjectPtr(c->_fastcall != 0));
  slot(v, t, "name", c->_name);
  slot(v, t, "freevars", SQObjectPtr(SQInteger(c->_noutervalues)));
  // Native functions have no script source, so both slots hold null, keeping the keys in line with
  // those of a script function.
  slot(v, t, "src", SQObjectPtr());
  slot(v, t, "line", SQObjectPtr());
  slot(v, t, "parameters", params);
  slot(v, t, "defparams", defs);
  slot(v, t, "required_params", SQObjectPtr(required));
  slot(v, t, "paramscheck", SQObjectPtr(check));
  slot(v, t, "varargs", SQObjectPtr(varargs));
  slot(v, t, "typecheck", masks);
  slot(v, t, "return_type_mask", SQObjectPtr(SQInteger(c->_result_type_mask)));
  slot(v, t, "varargs_type_mask", SQObjectPtr(varargsMask));
  slot(v, t, "doc", sq_api_doc_of(v, sq_api_native_doc_key(c->_function)));
}

// The description of a function value; null for anything else.
SQObjectPtr describe(HSRAVODIZVM v, const SQObjectPtr &fn)
{
  // The prototype is tested as well, because describe_script reads it without a check.
  if (sq_type(fn) == OT_CLOSURE && _closure(fn)->_function)
  {
    // Presized for the 16 slots of a script function or the 17 of a native one, so a few more can
    // be added without growth.
    SQObjectPtr t(SQTable::Create(v->_sharedstate, 20));
    describe_script(v, _table(t), _closure(fn));
    return t;
  }
  if (sq_type(fn) == OT_NATIVECLOSURE)
  {
    SQObjectPtr t(SQTable::Create(v->_sharedstate, 20));
    describe_native(v, _table(t), _nativeclosure(fn));
    return t;
  }
  return SQObjectPtr();
}

// A native field can take the value: numbers for the numeric kinds, bools and integers for the byte.
bool native_field_takes(const SQNativeFieldDesc &d, const SQObjectPtr &val)
{
  const SQObjectType t = sq_type(val);
  if (d.type == SQ_NATIVE_FIELD_BOOL)
    return t == OT_BOOL || t == OT_INTEGER;
  // Relies on the order of the enum: kinds up to SQ_NATIVE_FIELD_INT64 are treated as numeric,
  // with bool dealt with first. A new kind placed in that range is taken as numeric here.
  if (d.type <= SQ_NATIVE_FIELD_INT64)
    return t == OT_INTEGER || t == OT_FLOAT;
  return true;
}
} // namespace

namespace sqbase
{
// ---- functions and classes

SQInteger closure_call(HSRAVODIZVM v)
{
  const SQObjectPtr &self = arg(v, 1);
  // A plain script function is run as a tail call, so it takes over this frame instead of nesting
  // another VM run. Generator functions, native closures and classes take the ordinary call.
  if (sq_type(self) == OT_CLOSURE && _closure(self)->_function && !_closure(self)->_function->_bgenerator)
    return sq_tailcall(v, nargs(v) - 1);
  return call_self(v, true);
}

// A failed pcall still returns an error to its caller; it differs from call in the raiseerror
// flag.
SQInteger closure_pcall(HSRAVODIZVM v) { return call_self(v, false); }
SQInteger closure_acall(HSRAVODIZVM v) { return call_with_array(v, true); }
SQInteger closure_pacall(HSRAVODIZVM v) { return call_with_array(v, false); }

SQInteger closure_bindenv(HSRAVODIZVM v)
{
  // The API call finds the environment on top of the stack and replaces it with a newly bound
  // closure, which is the result.
  if (SQ_FAILED(sq_bindenv(v, 1)))
    return SQ_ERROR;
  return 1;
}

SQInteger closure_getfreevar(HSRAVODIZVM v)
{
  const SQInteger idx = as_integer(arg(v, 2));
  // The sign is tested before the cast, since -1 would turn into a huge unsigned index. A null
  // name means there is no such variable and nothing was pushed.
  const char *name = idx < 0 ? nullptr : sq_getfreevariable(v, 1, SQUnsignedInteger(idx));
  if (!name)
    return sq_throwerror(v, "Invalid free variable index");
  // sq_getfreevariable left the value on the stack; it is held in val while the result table is
  // built.
  SQObjectPtr val = v->Top();
  v->Pop();
  SQObjectPtr res(SQTable::Create(v->_sharedstate, 2));
  slot(v, _table(res), "name", SQObjectPtr(v->_sharedstate, name, -1));
  slot(v, _table(res), "value", val);
  return push(v, std::move(res));
}

SQInteger obj_getfuncinfos(HSRAVODIZVM v)
{
  const SQObjectPtr &self = arg(v, 1);
  switch (sq_type(self))
  {
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: return push(v, describe(v, self));
    case OT_CLASS:
    {
      SQClass *c = _class(self);
      // A class is described by its constructor, and -1 marks a class without one, which answers
      // null.
      if (c->_constructoridx == -1)
        return push(v, SQObjectPtr());
      return push(v, describe(v, c->_methods[uint32_t(c->_constructoridx)].val));
    }
    case OT_TABLE:
    case OT_INSTANCE:
    case OT_USERDATA:
    {
      SQObjectPtr mm;
      // Tables, instances and userdata count as functions only through their call metamethod, so
      // one without it answers null.
      if (!_delegable(self)->GetMetaMethod(v, MT_CALL, mm))
        return push(v, SQObjectPtr());
      return push(v, describe(v, mm));
    }
    default: return push(v, SQObjectPtr());
  }
}

// ---- classes

SQInteger class_instance(HSRAVODIZVM v) { return SQ_FAILED(sq_createinstance(v, 1)) ? SQ_ERROR : 1; }

SQInteger class_getbase(HSRAVODIZVM v)
{
  SQClass *base = _class(arg(v, 1))->_base;
  return push(v, base ? SQObjectPtr(base) : SQObjectPtr());
}

SQInteger class_newmember(HSRAVODIZVM v)
{
  const SQObjectPtr self = arg(v, 1);
  // Position 5 counts the class as 1, so the static flag is the fourth argument of the script
  // call. Left out, the member is not static.
  const bool bstatic = nargs(v) >= 5 && !sq_is_false(arg(v, 5));
  if (!v->NewSlot(self, arg(v, 2), arg(v, 3), bstatic))
    return SQ_ERROR;
  return push(v, self);
}

SQInteger class_lock(HSRAVODIZVM v)
{
  const SQObjectPtr self = arg(v, 1);
  SQClass *c = _class(self);
  // Locking a locked class does nothing and succeeds, so the method can be called repeatedly.
  if (!c->IsLocked() && !c->Lock(v))
    return SQ_ERROR;
  return push(v, self);
}

SQInteger obj_getmetamethod(HSRAVODIZVM v)
{
  const SQObjectPtr &self = arg(v, 1);
  const SQInteger mm = v->_sharedstate->GetMetaMethodIdxByName(arg(v, 2));
  if (mm < 0)
    return sq_throwerror(v, "Unknown metamethod");
  // The row's "ys" mask admits a class or an instance, which makes the second branch valid.
  // Instances have no metamethods of their own and use those of their class.
  SQClass *c = sq_type(self) == OT_CLASS ? _class(self) : _instance(self)->_class;
  return push(v, c->_metamethods[mm]);
}

// ---- instances

SQInteger instance_getclass(HSRAVODIZVM v) { return push(v, SQObjectPtr(_instance(arg(v, 1))->_class)); }

// Both values are checked against the members they go to before either is written, so a value a native
// field cannot take fails the swap and changes nothing.
SQInteger instance_swap(HSRAVODIZVM v)
{
  if (refuse_frozen(v))
    return SQ_ERROR;
  SQInstance *inst = _instance(arg(v, 1));
  SQClass *c = inst->_class;
  const SQObjectPtr k1 = arg(v, 2), k2 = arg(v, 3);
  SQObjectPtr i1, i2;
  // Get yields the packed member index that tells fields from methods and native fields; both keys
  // must exist before anything is read.
  if (!c->_members->Get(k1, i1) || !c->_members->Get(k2, i2))
    return sq_throwerror(v, "the index doesn't exist");
  SQObjectPtr v1, v2;
  // Both values are fetched before either write, otherwise the first Set would destroy one of
  // them.
  inst->GetMember(_integer(i1), v1);
  inst->GetMember(_integer(i2), v2);
  // The pairing is crossed: the member of the first key is checked against the second value, and
  // the reverse.
  const std::pair<const SQObjectPtr *, const SQObjectPtr *> writes[] = {{&i1, &v2}, {&i2, &v1}};
  for (const auto &[idx, val] : writes)
    if (_isnativefield(*idx) && !native_field_takes(c->_nativefields[uint32_t(_member_idx(*idx))], *val))
      return sq_throwerror(v, "type mismatch in native field assignment");
  inst->Set(k1, v2); // a method member is not written
  inst->Set(k2, v1);
  return push(v, arg(v, 1));
}

// ---- generators and weak references

SQInteger generator_getstatus(HSRAVODIZVM v)
{
  // Indexed by the generator's state, so the order must match its numeric values 0, 1 and 2. The
  // range test below guards the lookup.
  static const char *const names[] = {"running", "suspended", "dead"};
  const SQInt32 state = _generator(arg(v, 1))->_state;
  if (state < 0 || state > 2)
    return sq_throwerror(v, "internal VM error");
  return push(v, SQObjectPtr(v->_sharedstate, names[state], -1));
}

// The API call leaves the referred object on the stack, so returning 1 makes it the result.
SQInteger weakref_ref(HSRAVODIZVM v) { return SQ_FAILED(sq_getweakrefval(v, 1)) ? SQ_ERROR : 1; }
} // namespace sqbase
