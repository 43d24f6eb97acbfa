// A script function of one VM called from a native function of another, its
// arguments and its result copied across.
#include <nivlo/sqCrossCall/sqCrossCall.h>
#include <util/tmv_string.h>

namespace
{
// Restores the stack height of a VM when it goes.
struct TopGuard
{
  HSRAVODIZVM vm;
  SQInteger top;
  ~TopGuard() { sq_settop(vm, top); }
};

// Pushes the target named by slot 2 of vm_from, looked up from root (already
// on vm_to), above the values that lead to it; false when a name is not found.
bool find_target(HSRAVODIZVM vm_from, HSRAVODIZVM vm_to, bool &isRoot)
{
  isRoot = false;
  const SQObjectType nameType = sq_gettype(vm_from, 2);
  if (nameType == OT_STRING)
  {
    const char *name = nullptr;
    sq_getstring(vm_from, 2, &name);
    sq_pushstring(vm_to, name, -1);
    return SQ_SUCCEEDED(sq_get(vm_to, -2));
  }
  if (nameType != OT_ARRAY)
  {
    isRoot = true;
    return true;
  }
  const SQInteger n = sq_getsize(vm_from, 2);
  for (SQInteger i = 0; i < n; i++)
  {
    sq_pushinteger(vm_from, i);
    const char *name = nullptr;
    if (SQ_FAILED(sq_rawget(vm_from, 2)) || sq_gettype(vm_from, -1) != OT_STRING ||
        SQ_FAILED(sq_getstring(vm_from, -1, &name)))
      return false;
    sq_pop(vm_from, 1); // the text stays alive in the path array
    sq_pushstring(vm_to, name, -1);
    if (SQ_FAILED(sq_get(vm_to, -2)))
      return false;
  }
  return true;
}
} // namespace

SQRESULT sq_cross_call(HSRAVODIZVM vm_from, HSRAVODIZVM vm_to, HSQOBJECT root)
{
  const SQInteger fromTop = sq_gettop(vm_from);
  TopGuard guard{vm_to, sq_gettop(vm_to)};
  sq_pushobj(vm_to, root);
  bool isRoot = false;
  if (!find_target(vm_from, vm_to, isRoot) || sq_gettype(vm_to, -1) != OT_CLOSURE)
  {
    sq_settop(vm_from, fromTop);
    sq_pushnull(vm_from);
    return 1;
  }
  // `this`: the container the last name was found in, or for root itself the
  // value on top of vm_to before the call.
  if (!isRoot)
    sq_push(vm_to, -2);
  else if (guard.top > 0)
    sq_push(vm_to, guard.top);
  else
    sq_pushnull(vm_to);
  String err;
  for (SQInteger i = 3; i <= fromTop; i++)
    if (!sq_cross_push(vm_from, i, vm_to, &err))
      return sq_throwerror(vm_from, err.str());
  if (SQ_FAILED(sq_call(vm_to, 1 + fromTop - 2, SQTrue, SQTrue)))
    return sq_throwerror(vm_from, "Failed to call function in another VM");
  if (!sq_cross_push(vm_to, -1, vm_from, &err))
  {
    sq_settop(vm_from, fromTop);
    return sq_throwerror(vm_from, err.str());
  }
  return 1;
}
