// How script instances of a bound class get their native object. The VM has made the instance and calls
// its "constructor" with it as `this`: an instance with inline storage gets the object built in place
// (released by destruction in place), any other gets a new one it owns. Cloning copies the same two ways.
#pragma once
#include <sqbind/sqbindThunks.h>
#include <new>
#include <type_traits>
#include <utility>

namespace Sqbind
{
namespace detail
{
// Builds the native object of the instance at idx with make(at) (placement) or make(nullptr) (a new
// object); answers the constructor's result.
template <class C, class Make>
SQInteger construct_native(HSRAVODIZVM vm, SQInteger idx, Make &&make)
{
  void *at = nullptr;
  if (!prepare_native_part(vm, idx, sizeof(C), ClassType<C>::tag(), ClassType<C>::ClassName(), at))
    return SQ_ERROR;
  try
  {
    if (at)
    {
      make(at);
      sq_setreleasehook(vm, idx, &ClassType<C>::DestructInline);
    }
    else
      ClassType<C>::SetManagedInstance(vm, idx, make(nullptr));
    return 0;
  }
  catch (...)
  {
    return raise_native_exception(vm);
  }
}
} // namespace detail

// Script construction and cloning allowed.
template <class C>
struct DefaultAllocator
{
  // "constructor" with `this` alone.
  static SQInteger New(HSRAVODIZVM vm)
  {
    if constexpr (std::is_default_constructible_v<C>)
      return detail::construct_native<C>(vm, 1, [](void *at) { return at ? new (at) C() : new C(); });
    else
      return detail::throw_refused(vm, "Construction of %s is not allowed", ClassType<C>::ClassName());
  }

  // "constructor" with arguments of these types.
  template <class... A>
  static SQInteger iNew(HSRAVODIZVM vm)
  {
    if (!vargs::check_var_types<A...>(vm, 2))
      return SQ_ERROR;
    return newWith<A...>(vm, std::index_sequence_for<A...>());
  }

  // Builds a copy of *source into the instance at idx.
  static SQRESULT Copy(HSRAVODIZVM vm, SQInteger idx, const void *source)
  {
    if constexpr (std::is_copy_constructible_v<C>)
    {
      const C &from = *static_cast<const C *>(source);
      return detail::construct_native<C>(vm, idx, [&from](void *at) { return at ? new (at) C(from) : new C(from); });
    }
    else
      return detail::throw_refused(vm, "Cloning of %s is not allowed", ClassType<C>::ClassName());
  }

private:
  template <class... A, size_t... I>
  static SQInteger newWith(HSRAVODIZVM vm, std::index_sequence<I...>)
  {
    return detail::construct_native<C>(vm, 1, [vm](void *at) {
      return at ? new (at) C(detail::arg_value<A>(detail::ArgVar<detail::arg_t<A>>(vm, 2 + SQInteger(I)))...)
                : new C(detail::arg_value<A>(detail::ArgVar<detail::arg_t<A>>(vm, 2 + SQInteger(I)))...);
    });
  }
};

// Construction allowed, cloning refused.
template <class C>
struct NoCopy : DefaultAllocator<C>
{
  static SQRESULT Copy(HSRAVODIZVM vm, SQInteger, const void *)
  {
    return detail::throw_refused(vm, "Cloning of %s is not allowed", ClassType<C>::ClassName());
  }
};

// Neither construction nor cloning from scripts: instances come from native code.
template <class C>
struct NoConstructor
{
  static SQInteger New(HSRAVODIZVM vm)
  {
    return detail::throw_refused(vm, "Construction of %s is not allowed", ClassType<C>::ClassName());
  }
  template <class... A>
  static SQInteger iNew(HSRAVODIZVM vm)
  {
    return New(vm);
  }
  static SQRESULT Copy(HSRAVODIZVM vm, SQInteger, const void *)
  {
    return detail::throw_refused(vm, "Cloning of %s is not allowed", ClassType<C>::ClassName());
  }
};
} // namespace Sqbind
