// Calls, returns and native calls: argument checks, defaults and variadic arrays, frames of script and
// native functions, result checks, closures and classes made by the interpreter.
#include "compiler/sqtypeparser.h"
#include "sqarray.h"
#include "sqasync/sqasync.h"
#include "sqcallpath.h"
#include "sqclass.h"
#include "sqgenerator.h"
#include <debug/tmv_fatal.h>

// The returned pointer belongs to the string in s and is good only while that string lives.
static const char *text_or(const SQObjectPtr &s, const char *none)
{
  return sq_type(s) == OT_STRING ? _stringval(s) : none;
}

// Prepares a call of a script function whose arguments lie from stackbase on, with `this` first
// and counted in nargs. It checks and completes them, then enters the frame without running the
// body. Arguments are checked before the frame exists, so those errors are raised in the caller's
// frame.
template <bool DebugHook>
bool SQVM::StartCall(SQClosure *closure, SQInteger target, SQInteger nargs, SQInteger stackbase, bool tailcall)
{
  SQFunctionProto *p = closure->_function;
  const SQInteger n = p->_nparameters;
  const auto line = [p] { return p->_nlineinfos ? p->_lineinfos->baseLine() : 0; };
  SQInteger ncheck = nargs;
  if (p->_varparams)
  {
    // The last parameter is the array for the extra values. With n = 3 and 5 values passed, fixed
    // is 2 and slots 2, 3 and 4 go into an array of 3; with exactly 2 passed the array is empty.
    const SQInteger fixed = n - 1;
    if (nargs < fixed)
    {
      Raise_Error("wrong number of parameters passed to '%s' %s:%d (%d passed, at least %d required)",
        text_or(p->_name, "unknown"), text_or(p->_sourcename, "unknown"), line(), int(nargs), int(fixed));
      return false;
    }
    // The variadic parameter's mask applies to each extra value, not to the array that holds them.
    const SQUnsignedInteger32 m = p->_param_type_masks ? SQUnsignedInteger32(p->_param_type_masks[fixed]) : 0xFFFFFFFFu;
    SQObjectPtr arr(SQArray::Create(_sharedstate, nargs - fixed));
    for (SQInteger k = 0; k < nargs - fixed; k++)
    {
      SQObjectPtr &arg = _stack[uint32_t(stackbase + fixed + k)];
      if (!sq_fits_mask(arg, m))
      {
        Raise_ParamTypeError(fixed + k, m, sq_type(arg), text_or(p->_name, nullptr));
        return false;
      }
      _array(arr)->_values[uint32_t(k)] = std::move(arg);
    }
    _stack[uint32_t(stackbase + fixed)] = std::move(arr);
    // Stops the mask loop below before the array's slot, whose mask describes the elements already
    // checked.
    ncheck = fixed;
  }
  else if (nargs != n)
  {
    const SQInteger d = p->_ndefaultparams;
    // Defaults can fill only the tail: with n = 4 and d = 2, a call must bring at least 2 values,
    // `this` included.
    if (d > 0 && nargs < n && n - nargs <= d)
    {
      // Above the caller's top: make room first, as a frame would (only 15 slots are promised otherwise).
      if (stackbase + n + SQ_METAMETHOD_STACK_MARGIN > SQInteger(_stack.size()))
      {
        // While a metamethod runs the stack must not be resized, so missing room is an error there
        // even below the stack limit.
        if (_nmetamethodscall || stackbase + n + SQ_STACK_GROWTH_STEP > _stacklimit)
        {
          if (_nmetamethodscall)
            Raise_Error("stack overflow, cannot resize stack while in a metamethod, stack.size = %d, required = %d",
              int(_stack.size()), int(stackbase + n + SQ_METAMETHOD_STACK_MARGIN));
          else
            Raise_Error("stack overflow, cannot resize stack");
          return false;
        }
        ResizeStack(stackbase + n + SQ_STACK_GROWTH_STEP);
      }
      // Defaults line up with the last d parameters. With n = 4, d = 2 and 3 values passed, i = 3
      // takes default 2 - (4 - 3) = 1, the last one.
      for (SQInteger i = nargs; i < n; i++)
        _stack[uint32_t(stackbase + i)] = closure->_defaultparams[d - (n - i)];
      // The filled-in defaults go through the mask check as well.
      ncheck = n;
    }
    else
    {
      Raise_Error("wrong number of parameters passed to '%s' %s:%d (%d passed, %d required)", text_or(p->_name, "unknown"),
        text_or(p->_sourcename, "unknown"), line(), int(nargs), int(n));
      return false;
    }
  }
  // Starts at 1, so the type of `this` is not checked for script functions.
  if (p->_param_type_masks)
    for (SQInteger i = 1; i < ncheck; i++)
    {
      const SQObjectPtr &arg = _stack[uint32_t(stackbase + i)];
      if (!sq_fits_mask(arg, SQUnsignedInteger32(p->_param_type_masks[i])))
      {
        Raise_ParamTypeError(i, p->_param_type_masks[i], sq_type(arg), text_or(p->_name, nullptr));
        return false;
      }
    }
  // A bound environment replaces whatever `this` the caller passed.
  if (closure->_env)
    _stack[uint32_t(stackbase)] = closure->_env->_obj;
  if (!EnterScriptFrame<DebugHook>(closure, target, stackbase, tailcall))
    return false;
  // Calling a generator function runs none of its body. The frame just entered is stored in a new
  // generator by Yield, then Return drops it and the generator itself becomes the call's result.
  if (p->_bgenerator)
  {
    SQObjectPtr gen(SQGenerator::Create(_sharedstate, ci->_closure));
    if (!_generator(gen)->Yield(this, 255, p->_stacksize))
      return false;
    SQObjectPtr ignored;
    Return<DebugHook>(0xFF, 0, ignored);
    if (p->_async && sqasync::wrap_generator(this, _generator(gen), gen) < 0)
      return false;
    // The frame is gone by now, so _stackbase is the caller's again and target counts from there.
    // A target of -1 means nobody wants the result.
    if (target != -1)
      _stack[uint32_t(_stackbase + target)] = std::move(gen);
  }
  return true;
}

// The template's body is in this source file, so both forms are instantiated here for callers
// elsewhere.
template bool SQVM::StartCall<false>(SQClosure *, SQInteger, SQInteger, SQInteger, bool);
template bool SQVM::StartCall<true>(SQClosure *, SQInteger, SQInteger, SQInteger, bool);

bool SQVM::TailCall(SQClosure *closure, SQInteger parambase, SQInteger nparams)
{
  const SQInteger last_top = _top;
  // Holds the closure, since the copying below may overwrite the register with the last reference
  // to it.
  SQObjectPtr keep(closure);
  if (ci->_root)
  {
    Raise_Error("root calls cannot invoke tailcalls");
    return false;
  }
  // Moves the arguments down to the start of the current frame, which the callee takes over. Going
  // upward is right for this direction: with parambase 1, slot 1 is read for slot 0 before it is
  // overwritten by slot 2.
  for (SQInteger i = 0; i < nparams; i++)
    _stack[uint32_t(_stackbase + i)] = _stack[uint32_t(_stackbase + parambase + i)];
  // The callee inherits this frame's target, so its result goes straight to where the original
  // caller expects it.
  const bool ok = StartCall<true>(closure, ci->_target, nparams, _stackbase, true);
  // Keeps _top from ending up lower than it was before the call.
  if (last_top >= _top)
    _top = last_top;
  return ok;
}

bool SQVM::Call(SQObjectPtr &callee, SQInteger nparams, SQInteger stackbase, SQObjectPtr &outres, bool raiseerror,
  bool keepResult)
{
  bool suspend = false, tailcall = false;
  switch (sq_type(callee))
  {
    case OT_NATIVECLOSURE:
      return CallNative(_nativeclosure(callee), nparams, stackbase, outres, -1, suspend, tailcall, !keepResult);
    case OT_CLASS:
    {
      SQClass *c = _class(callee);
      // A built-in class makes no instance: its native constructor runs with a null `this`, and
      // what it returns is the new value.
      if (c->_builtin)
      {
        if (c->_constructoridx == -1)
        {
          Raise_Error("built-in type '%s' has no constructor", IdType2Name(c->_builtintype));
          return false;
        }
        _stack[uint32_t(stackbase)].Null();
        SQObjectPtr ctor = c->_methods[uint32_t(c->_constructoridx)].val;
        return CallNative(_nativeclosure(ctor), nparams, stackbase, outres, -1, suspend, tailcall, !keepResult);
      }
      SQObjectPtr constr;
      if (!CreateClassInstance(c, outres, constr))
        return false;
      if (sq_type(constr) == OT_CLOSURE || sq_type(constr) == OT_NATIVECLOSURE)
      {
        // The new instance becomes `this` for the constructor and is already the result; what the
        // constructor returns goes to scratch and is dropped.
        _stack[uint32_t(stackbase)] = outres;
        SQObjectPtr scratch;
        return Call(constr, nparams, stackbase, scratch, raiseerror, false);
      }
      // Without a constructor the instance is returned as it is, and passed arguments are neither
      // used nor checked.
      return true;
    }
    case OT_CLOSURE: return Execute(callee, nparams, stackbase, outres, raiseerror, ET_CALL);
    default: Raise_Error("attempt to call '%s'", GetTypeName(callee)); return false;
  }
}

bool SQVM::CheckNativeParams(SQNativeClosure *nc, SQInteger nargs, SQInteger newbase)
{
  // A positive count must match exactly, a negative one is a minimum, and 0 accepts any number.
  // With -3, three or more values pass, `this` included.
  const SQInteger check = nc->_nparamscheck;
  const char *name = text_or(nc->_name, "unknown");
  if (check > 0 && check != nargs)
  {
    Raise_Error("wrong number of parameters passed to native closure '%s' (%d passed, %d required)", name, int(nargs), int(check));
    return false;
  }
  if (check < 0 && nargs < -check)
  {
    Raise_Error("wrong number of parameters passed to native closure '%s' (%d passed, at least %d required)", name,
      int(nargs), int(-check));
    return false;
  }
  const SQInteger ntc = SQInteger(nc->_typecheck.size());
  // Arguments beyond the end of the mask list are not type-checked. Unlike StartCall, this loop
  // starts at 0 and so covers `this`.
  for (SQInteger i = 0; i < nargs && i < ntc; i++)
  {
    const SQInteger m = nc->_typecheck[uint32_t(i)];
    const SQObjectPtr &arg = _stack[uint32_t(newbase + i)];
    if (m != -1 && !sq_fits_mask(arg, SQUnsignedInteger32(m)))
    {
      Raise_ParamTypeError(i, m, sq_type(arg), text_or(nc->_name, nullptr));
      return false;
    }
  }
  return true;
}

// Runs a native in a frame of its own. retval gets the result, and suspend and tailcall tell the
// caller how the native ended. With target -1 and discarded false, the result type is not checked.
bool SQVM::CallNative(SQNativeClosure *nc, SQInteger nargs, SQInteger newbase, SQObjectPtr &retval, SQInt32 target,
  bool &suspend, bool &tailcall, bool discarded)
{
  // Comes before everything else, so that natives calling each other end in a script error once
  // the depth limit is reached.
  if (NativeDepthFull())
  {
    Raise_Error("Native stack overflow");
    return false;
  }
  if (!CheckNativeParams(nc, nargs, newbase))
    return false;
  // The frame has room for the arguments and, right behind them, the closure's outer values. With
  // 2 arguments at newbase 10, the first outer value sits in slot 12.
  if (!EnterFrame(newbase, newbase + nargs + nc->_noutervalues, false))
    return false;
  ci->_closure = SQObjectPtr(nc);
  ci->_target = target;
  for (SQUnsignedInteger32 i = 0; i < nc->_noutervalues; i++)
    _stack[uint32_t(newbase + nargs + i)] = nc->_outervalues[i];
  if (nc->_env)
    _stack[uint32_t(newbase)] = nc->_env->_obj;
  SQInteger ret;
  {
    // The inner braces end the life of depth as soon as the native returns.
    SQNativeDepth depth(this);
    ret = nc->_function(this);
  }
  suspend = false;
  tailcall = false;
  // Both flags are tested before the sign of ret, as a negative value otherwise means an error.
  // For a tail call the frame is not left here and retval is not set.
  if (ret == SQ_TAILCALL_FLAG)
  {
    tailcall = true;
    return true;
  }
  if (ret == SQ_SUSPEND_FLAG)
    suspend = true;
  else if (ret < 0)
  {
    LeaveFrame();
    return false; // the native's error stands
  }
  // The result must be read before LeaveFrame gives up the native's part of the stack. A return of
  // 0 means no result and yields null.
  if (ret > 0 || ret == SQ_SUSPEND_FLAG)
    retval = _stack[uint32_t(_top - 1)];
  else
    retval.Null();
  LeaveFrame();
  // Through Call (sq_call, metamethods of operators) the declared result type is not checked: only a
  // script's own call that uses the result is.
  if (target == -1 && !discarded)
    return true;
  return CheckNativeResult(nc, sq_type(retval), discarded);
}

bool SQVM::CheckNativeResult(SQNativeClosure *nc, SQObjectType type, bool discarded)
{
  // For a dropped result the type does not matter; only the nodiscard attribute can make the call
  // fail.
  if (discarded)
  {
    if (!nc->_nodiscard)
      return true;
    Raise_Error("Discarding return value of function '%s' with 'nodiscard' attribute", text_or(nc->_name, "<unknown>"));
    return false;
  }
  SQObjectPtr probe;
  // The mask test takes an object while only a type is at hand, so t carries just the type tag.
  tagSQObject t{};
  t._type = type;
  if (sq_fits_mask(t, SQUnsignedInteger32(nc->_result_type_mask)))
    return true;
  char expected[160];
  sq_stringify_type_mask(expected, sizeof(expected), SQUnsignedInteger32(nc->_result_type_mask));
  Raise_Error("Function '%s' returned invalid type '%s', expected '%s'", text_or(nc->_name, "<unknown>"), IdType2Name(type),
    expected);
  return false;
}

// Clears what the failed native left above its arguments. The two flags are turned into an error,
// since a fast call has no frame to suspend or replace; for other codes the native's own error
// stands.
void SQVM::RaiseFastcallError(SQNativeClosure *nc, SQInteger from, SQInteger to, SQInteger code)
{
  for (SQInteger i = from; i < to; i++)
    _stack[uint32_t(i)].Null();
  if (code == SQ_SUSPEND_FLAG || code == SQ_TAILCALL_FLAG)
    Raise_Error("fastcall function '%s' must not suspend or tailcall", text_or(nc->_name, "<unknown>"));
}

bool SQVM::CLOSURE_OP(SQObjectPtr &target, SQFunctionProto *func)
{
  SQObjectPtr cl(SQClosure::Create(_sharedstate, func));
  SQClosure *closure = _closure(cl);
  // Type 0 captures a register of the running function through FindOuter; type 1 passes on an
  // outer value that the running closure has itself captured.
  for (SQInteger i = 0; i < func->_noutervalues; i++)
  {
    const SQOuterVar &v = func->_outervalues[i];
    if (v._type == 0)
      FindOuter(closure->_outervalues[i], &_stack[uint32_t(_stackbase + _integer(v._src))]);
    else if (v._type == 1)
      closure->_outervalues[i] = _closure(ci->_closure)->_outervalues[_integer(v._src)];
  }
  const SQInteger d = func->_ndefaultparams, n = func->_nparameters;
  // Defaults are read from registers now, when the closure is made, so later calls share the same
  // values. They belong to the last d parameters: with n = 4 and d = 2, default 0 is checked
  // against mask 2.
  for (SQInteger i = 0; i < d; i++)
  {
    const SQObjectPtr &val = _stack[uint32_t(_stackbase + func->_defaultparams[i])];
    if (func->_param_type_masks)
    {
      const SQUnsignedInteger32 m = SQUnsignedInteger32(func->_param_type_masks[n - d + i]);
      if (!sq_fits_mask(val, m))
      {
        char expected[160];
        sq_stringify_type_mask(expected, sizeof(expected), m);
        Raise_Error("default param (%d) type '%s' differs from the declared type '%s'", int(n - d + i), GetTypeName(val),
          expected);
        return false;
      }
    }
    closure->_defaultparams[i] = val;
  }
  // Stored last, so a rejected default leaves target unchanged.
  target = std::move(cl);
  return true;
}

bool SQVM::CLASS_OP(SQObjectPtr &target, SQInteger baseclass)
{
  SQClass *base = nullptr;
  // -1 stands for a class without a base.
  if (baseclass != -1)
  {
    const SQObjectPtr &b = _stack[uint32_t(_stackbase + baseclass)];
    if (sq_type(b) != OT_CLASS)
    {
      Raise_Error("trying to inherit from a %s", GetTypeName(b));
      return false;
    }
    base = _class(b);
  }
  SQObjectPtr error;
  SQClass *c = SQClass::Create(this, _sharedstate, base, error);
  if (!c)
  {
    // A null error object means there is nothing to raise here, and only the failure is passed on.
    if (sq_type(error) != OT_NULL)
      Raise_Error(error);
    return false;
  }
  target = c;
  return true;
}

bool SQVM::CreateClassInstance(SQClass *theclass, SQObjectPtr &inst, SQObjectPtr &constructor)
{
  SQInstance *i = theclass->CreateInstance(this);
  if (!i)
    return false;
  inst = i;
  // Null tells the caller there is no constructor to run. It must be set explicitly, or an old
  // value in the caller's variable could be taken for one.
  if (theclass->_constructoridx != -1)
    constructor = theclass->_methods[uint32_t(theclass->_constructoridx)].val;
  else
    constructor.Null();
  return true;
}

bool SQVM::IsInstanceOf(const SQObjectPtr &v, const SQClass *c)
{
  if (sq_type(v) == OT_INSTANCE)
    return _instance(v)->InstanceOf(c);
  // Values other than instances can match only a built-in class.
  if (!c->_builtin)
    return false;
  // Script and native functions are two object types but count as one built-in class.
  if (c->_builtintype == OT_CLOSURE)
    return sq_type(v) == OT_CLOSURE || sq_type(v) == OT_NATIVECLOSURE;
  return sq_type(v) == c->_builtintype;
}

bool SQVM::trapMatches(const SQExceptionTrap &trap, const SQObjectPtr &e)
{
  // A trap without a class catches every exception.
  if (sq_type(trap.catchclass) != OT_CLASS)
    return true;
  return IsInstanceOf(e, _class(trap.catchclass));
}

// A locking class's "_lock" metamethod, called with the class as "this"; its result is dropped.
static bool sq_call_lock_metamethod(SQVM *v, SQClass *cls, const SQObjectPtr &mm)
{
  if (!v)
    return true; // no VM to run it on: classes made outside any VM lock without it
  // The class is pushed at index top, which is then the base of a call with one argument.
  const SQInteger top = v->_top;
  v->Push(SQObjectPtr(cls));
  SQObjectPtr callee = mm, ignored;
  const bool ok = v->Call(callee, 1, top, ignored, true);
  // Brings the stack back to its old height whether the call succeeded or not.
  while (v->_top > top)
    v->Pop();
  return ok;
}

// The initializer is there for its side effect: it sets the hook through which SQClass calls the
// metamethod when this unit's statics are initialized. The bool itself is never read.
[[maybe_unused]] static const bool lock_caller_installed = (SQClass::_lockCaller = sq_call_lock_metamethod, true);

// Calls a native without a frame: only _top and _stackbase are moved for it, and ci stays the
// caller's. Neither a bound environment nor outer values are put in place, as CallNative would do.
bool SQVM::FastCall(SQNativeClosure *nc, SQInteger target, SQInteger base, SQInteger n)
{
  // A short call must not hand the caller's registers to the native as arguments.
  if (!CheckNativeParams(nc, n, base))
    return false;
  const SQInteger savedtop = _top, savedbase = _stackbase;
  _top = base + n;
  _stackbase = base;
  const SQInteger r = nc->_function(this);
  // Remembers how high the native left the stack; the result lies just below t, and the cleanup
  // runs up to it.
  const SQInteger t = _top;
  // Restored before the result is handled, because target counts from the caller's base.
  _top = savedtop;
  _stackbase = savedbase;
  if (r < 0)
  {
    RaiseFastcallError(nc, base + n, t, r);
    return false;
  }
  bool ok = true;
  if (target == -1)
    ok = CheckNativeResult(nc, OT_NULL, true);
  else if (r > 0 && t > base)
  {
    // With base 10 and n = 2, a native that pushes one value leaves t at 13 and its result in slot
    // 12. The swap puts the target's old value there, and the loop at the end clears it.
    ok = CheckNativeResult(nc, sq_type(_stack[uint32_t(t - 1)]), false);
    if (ok)
      std::swap(_stack[uint32_t(_stackbase + target)], _stack[uint32_t(t - 1)]);
  }
  else
  {
    // A native that returned nothing counts as returning null, which its declared result type must
    // allow.
    ok = CheckNativeResult(nc, OT_NULL, false);
    if (ok)
      _stack[uint32_t(_stackbase + target)].Null();
  }
  // What the native left on the stack.
  for (SQInteger i = base + n; i < t; i++)
    _stack[uint32_t(i)].Null();
  return ok;
}
