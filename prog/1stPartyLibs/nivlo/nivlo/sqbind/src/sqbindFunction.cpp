/*
 * Keeps a script callable together with the environment it is called in, both pinned so that they
 * outlive the stack slot or table they came from. Copies store the raw values and then pin them
 * through the VM, while moves hand over the references and empty the source. Releasing drops both
 * references and forgets the VM.
 */
#include <sqbind/sqbind.h>

namespace Sqbind
{
namespace
{
// Null passes, so a slot that holds null gives an empty Function without a report.
bool is_callable(SQObjectType t) { return t == OT_CLOSURE || t == OT_NATIVECLOSURE || t == OT_CLASS || t == OT_NULL; }
} // namespace

Function::Function(HSRAVODIZVM v, HSQOBJECT self, HSQOBJECT callable) : vm(v), env(self), obj(callable) { pin(); }

Function::Function(const Object &container, const char *slot) : vm(container.GetVM())
{
  // This local handle keeps the callable referenced until pin() below takes the Function's own
  // reference.
  const Object fn = container.GetSlotImpl<false>(slot);
  SQBIND_CHECK_TEXT(is_callable(fn.GetType()), "function not found in slot");
  env = container.GetObject();
  obj = fn.GetObject();
  pin();
}

Function::Function(const Function &f) : vm(f.vm), env(f.env), obj(f.obj) { pin(); }

Function::Function(Function &&f) noexcept : vm(f.vm), env(f.env), obj(f.obj)
{
  f.vm = nullptr;
  f.env = HSQOBJECT{};
  f.obj = HSQOBJECT{};
}

Function &Function::operator=(const Function &f)
{
  if (this != &f)
  {
    Release();
    vm = f.vm;
    env = f.env;
    obj = f.obj;
    pin();
  }
  return *this;
}

Function &Function::operator=(Function &&f) noexcept
{
  if (this != &f)
  {
    Release();
    vm = f.vm;
    env = f.env;
    obj = f.obj;
    f.vm = nullptr;
    f.env = HSQOBJECT{};
    f.obj = HSQOBJECT{};
  }
  return *this;
}

void Function::pin()
{
  detail::pin_value(vm, env);
  detail::pin_value(vm, obj);
}

void Function::Release()
{
  detail::unpin_value(vm, env);
  detail::unpin_value(vm, obj);
  // Cleared last, because both unpins release through this VM.
  vm = nullptr;
}

namespace detail
{
void report_call_failure(HSRAVODIZVM vm, const HSQOBJECT &fn)
{
  SQPRINTFUNCTION errorPrint = sq_geterrorfunc(vm);
  // Only closures have names; asking a class would replace the VM's last error.
  if (!errorPrint || (fn._type != OT_CLOSURE && fn._type != OT_NATIVECLOSURE))
    return;
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, fn);
  const char *name = nullptr;
  if (SQ_SUCCEEDED(sq_getclosurename(vm, -1)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &name)))
    errorPrint(vm, "Failed to call sravodiz function %s\n", name);
  // Drops the closure and, when it was pushed, its name.
  sq_settop(vm, top);
}
} // namespace detail
} // namespace Sqbind
