// What every part of the binding core shares: failed-check reports through the engine's assertion hook and
// the small stack helpers the templates are built on. A failed check is reported with the text of the
// expression (or the message) and execution goes on.
#pragma once
#include <sravodiz.h>

// Evaluates expr once; when it is false, reports its text through the assertion hook.
#define SQBIND_VERIFY(expr)                                                        \
  do                                                                               \
  {                                                                                \
    if (__builtin_expect(!(expr), 0))                                              \
      ::Sqbind::detail::report_check(__FILE__, __LINE__, __FUNCTION__, #expr);     \
  } while (0)
// Reports `text` when cond is false.
#define SQBIND_CHECK_TEXT(cond, text)                                              \
  do                                                                               \
  {                                                                                \
    if (__builtin_expect(!(cond), 0))                                              \
      ::Sqbind::detail::report_check(__FILE__, __LINE__, __FUNCTION__, text);      \
  } while (0)
// Reports a formatted message.
#define SQBIND_REPORT(...) ::Sqbind::detail::report_checkf(__FILE__, __LINE__, __FUNCTION__, __VA_ARGS__)

namespace Sqbind
{
class Object;
class Function;

namespace detail
{
void report_check(const char *file, int line, const char *func, const char *text);
void report_checkf(const char *file, int line, const char *func, const char *fmt, ...)
  __attribute__((format(printf, 4, 5)));

// Two handles may be mixed when their VMs are of one family (a VM and its threads share their values).
bool same_vm_family(HSRAVODIZVM a, HSRAVODIZVM b);
// Pins a reference-counted value for a handle of vm (a handle without a VM cannot hold one: reported, and
// the value becomes null); unpins it and nulls it.
void pin_value(HSRAVODIZVM vm, HSQOBJECT &o);
void unpin_value(HSRAVODIZVM vm, HSQOBJECT &o);
// The value at idx, read without a check (the slot exists).
HSQOBJECT stack_object(HSRAVODIZVM vm, SQInteger idx);
// The payload of the user data at the top of the stack: the free variable of a generated closure.
void *top_userdata(HSRAVODIZVM vm);
} // namespace detail
} // namespace Sqbind
