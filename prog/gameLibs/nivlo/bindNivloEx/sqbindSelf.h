// `this` of a native closure of a bound class: the instance at slot 1 when its tag chain holds C's tag,
// else the binding's "Wrong argument type" error is raised and null returned.
#pragma once
#include <sqbind/sqbind.h>

namespace bindnivlo
{
template <class C>
C *bound_self(HSRAVODIZVM vm)
{
  if (!Sqbind::detail::check_instance_arg(vm, 1, Sqbind::ClassType<C>::tag(), Sqbind::ClassType<C>::ClassName(), false))
    return nullptr;
  return static_cast<C *>(Sqbind::detail::read_instance(vm, 1, Sqbind::ClassType<C>::tag()).ptr);
}
} // namespace bindnivlo
