/*
 * Sends failed checks to the engine's assert handler, and gives the handle classes their reference
 * counting on script values.
 */
#include <debug/tmv_fatal.h>
#include <sqapi.h>
#include <sqbind/sqbindCore.h>
#include <squserdata.h>
#include <stdarg.h>
#include <stdio.h>

namespace Sqbind::detail
{
void report_check(const char *file, int line, const char *func, const char *text)
{
  if (tmv_assert_failed(false, file, line, func, text, nullptr))
    __builtin_trap();
}

void report_checkf(const char *file, int line, const char *func, const char *fmt, ...)
{
  char text[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  report_check(file, line, func, text);
}

bool same_vm_family(HSRAVODIZVM a, HSRAVODIZVM b)
{
  return a == b || (a && b && a->_sharedstate == b->_sharedstate);
}

void pin_value(HSRAVODIZVM vm, HSQOBJECT &o)
{
  if (!ISREFCOUNTED(o._type))
    return;
  SQBIND_CHECK_TEXT(vm, "vm");
  // Without a VM no reference can be taken, so the handle is emptied rather than left naming a
  // value it does not hold.
  if (vm)
    sq_addref_refcounted(vm, &o);
  else
    o = HSQOBJECT{};
}

void unpin_value(HSRAVODIZVM vm, HSQOBJECT &o)
{
  if (ISREFCOUNTED(o._type))
    sq_release_refcounted(vm, &o);
  // An emptied handle is not refcounted, so a second unpin releases nothing.
  o = HSQOBJECT{};
}

// The copy carries no reference of its own: pin it before the stack slot is dropped.
HSQOBJECT stack_object(HSRAVODIZVM vm, SQInteger idx) { return stack_get(vm, idx); }

void *top_userdata(HSRAVODIZVM vm)
{
  const SQObjectPtr &o = stack_get(vm, -1);
  return sq_type(o) == OT_USERDATA ? _userdata(o)->Payload() : nullptr;
}
} // namespace Sqbind::detail
