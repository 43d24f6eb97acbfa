// The generated glue of bound native functions: one thunk per signature, made from the templates below. A
// thunk compares the stack with what it needs (`this`, its arguments and the free variable holding the
// callable), checks each argument, converts it, calls the native code and pushes the result. No native
// exception crosses into the VM: what the native code throws becomes a script error with its text.
#pragma once
#include <sqbind/sqbindVar.h>
#include <string.h>
#include <type_traits>
#include <utility>

namespace Sqbind
{
namespace detail
{
// Raises the VM's own parameter-count error for the running native closure ("wrong number of parameters
// passed to native closure '%s' (%d passed, %d required)"); `required` counts `this`.
SQRESULT throw_param_count(HSRAVODIZVM vm, SQInteger required);
// Raises the exception being handled as a script error with its text.
SQRESULT raise_native_exception(HSRAVODIZVM vm);
// `this` of a member thunk or accessor as a pointer to the class of `want`; on failure the script error
// is raised and null returned.
void *read_this(HSRAVODIZVM vm, const TypeTagBase *want, const char *className);

// The signature of a callable: function pointers, member-function pointers and function objects.
template <class F>
struct CallableTraits : CallableTraits<decltype(&F::operator())>
{};
template <class R, class... A>
struct CallableTraits<R (*)(A...)>
{
  using Signature = R(A...);
  static constexpr size_t arity = sizeof...(A);
};
template <class R, class... A>
struct CallableTraits<R (*)(A...) noexcept> : CallableTraits<R (*)(A...)>
{};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...)> : CallableTraits<R (*)(A...)>
{
  using Class = C;
};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...) const> : CallableTraits<R (C::*)(A...)>
{};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...) noexcept> : CallableTraits<R (C::*)(A...)>
{};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...) const noexcept> : CallableTraits<R (C::*)(A...)>
{};

// The readers of a thunk's arguments: a text argument has been checked to be a string and stays on the
// stack for the call, so it is read in place without a pin.
template <class T>
struct ArgVar : Var<T>
{
  using Var<T>::Var;
};
template <>
struct ArgVar<const char *>
{
  const char *value;
  ArgVar(HSRAVODIZVM vm, SQInteger idx) : value(stack_text(vm, idx).data()) {}
};
template <>
struct ArgVar<std::string_view>
{
  std::string_view value;
  ArgVar(HSRAVODIZVM vm, SQInteger idx) : value(stack_text(vm, idx)) {}
};
template <>
struct ArgVar<std::string>
{
  std::string value;
  ArgVar(HSRAVODIZVM vm, SQInteger idx) : value(stack_text(vm, idx)) {}
};

// What the native parameter A is given from its reader: the reader's own value moves, a bound class is the
// instance's object (a parameter by value gets a copy).
template <class A, class V>
decltype(auto) arg_value(V &&reader)
{
  if constexpr (is_bound_class_v<arg_t<A>>)
    return static_cast<std::conditional_t<std::is_reference_v<A>, A, const arg_t<A> &>>(*reader.ptr);
  else
    return static_cast<A &&>(reader.value);
}

template <class R>
SQInteger push_result(HSRAVODIZVM vm, R &&result)
{
  push_value(vm, result);
  return 1;
}

// Calls `call` with the arguments read from stack index `first` on and pushes its result.
template <class R, class... A, class Call, size_t... I>
SQInteger call_with_args(HSRAVODIZVM vm, SQInteger first, Call &&call, std::index_sequence<I...>)
{
  if constexpr (std::is_void_v<R>)
  {
    call(arg_value<A>(ArgVar<arg_t<A>>(vm, first + SQInteger(I)))...);
    return 0;
  }
  else
    return push_result<R>(vm, call(arg_value<A>(ArgVar<arg_t<A>>(vm, first + SQInteger(I)))...));
}
} // namespace detail

// Release hook of the user data that stores a callable: destroys it in place.
template <class F>
SQInteger ImplaceFreeReleaseHook(HSRAVODIZVM, SQUserPointer p, SQInteger)
{
  static_cast<F *>(p)->~F();
  return 1;
}

template <class Callable, class Signature = typename detail::CallableTraits<Callable>::Signature>
struct SqThunkGen;

// The body of a bound free function or callable: arguments from index 2 (the caller's `this` is ignored).
template <class Callable, class R, class... A>
struct SqThunkGen<Callable, R(A...)>
{
  static SQInteger Func(HSRAVODIZVM vm)
  {
    if (sq_gettop(vm) != SQInteger(2 + sizeof...(A)))
      return detail::throw_param_count(vm, SQInteger(1 + sizeof...(A)));
    if (!vargs::check_var_types<A...>(vm, 2))
      return SQ_ERROR;
    Callable &fn = *static_cast<Callable *>(detail::top_userdata(vm));
    try
    {
      return detail::call_with_args<R, A...>(
        vm, 2, [&fn](auto &&...args) -> R { return fn(std::forward<decltype(args)>(args)...); },
        std::index_sequence_for<A...>());
    }
    catch (...)
    {
      return detail::raise_native_exception(vm);
    }
  }
};

template <class C, class MemFn, class Signature = typename detail::CallableTraits<MemFn>::Signature>
struct SqMemberThunkGen;

// The body of a bound member function: `this` must be an instance of C (or of a class derived from it)
// whose native object exists.
template <class C, class MemFn, class R, class... A>
struct SqMemberThunkGen<C, MemFn, R(A...)>
{
  static SQInteger Func(HSRAVODIZVM vm)
  {
    if (sq_gettop(vm) != SQInteger(2 + sizeof...(A)))
    {
      SQBIND_CHECK_TEXT(false, "sq_gettop(vm) == 2 + sizeof...(A)");
      return detail::throw_param_count(vm, SQInteger(1 + sizeof...(A)));
    }
    if (!vargs::check_var_types<A...>(vm, 2))
      return SQ_ERROR;
    MemFn method;
    memcpy(&method, detail::top_userdata(vm), sizeof(method));
    C *self = static_cast<C *>(detail::read_this(vm, ClassType<C>::tag(), ClassType<C>::ClassName()));
    if (!self)
      return SQ_ERROR;
    try
    {
      return detail::call_with_args<R, A...>(
        vm, 2, [self, method](auto &&...args) -> R { return (self->*method)(std::forward<decltype(args)>(args)...); },
        std::index_sequence_for<A...>());
    }
    catch (...)
    {
      return detail::raise_native_exception(vm);
    }
  }
};

namespace detail
{
// The value given to a property bound to a data member: a numeric member also takes a bool, stored as 0 or 1
// as its reader converts it; any other value the member cannot take is the script's error, as for an argument.
template <class V>
bool check_property_value(HSRAVODIZVM vm, SQInteger idx)
{
  if constexpr (is_integer_v<V> || std::is_floating_point_v<V>)
    if (sq_gettype(vm, idx) == OT_BOOL)
      return true;
  return vargs::check_var_type<V>(vm, idx);
}

// `this` of an accessor and the member pointer in its free variable; null (the error raised) when `this` is
// no instance of C.
template <class C, class V>
C *accessor_target(HSRAVODIZVM vm, V C::*&member)
{
  C *self = static_cast<C *>(read_this(vm, ClassType<C>::tag(), ClassType<C>::ClassName()));
  if (self)
    memcpy(&member, top_userdata(vm), sizeof(member));
  return self;
}
} // namespace detail

// The getter and setter of a property bound to a data member (the member pointer in the free variable).
template <class C, class V>
SQInteger sqDefaultGet(HSRAVODIZVM vm)
{
  V C::*member;
  C *self = detail::accessor_target<C, V>(vm, member);
  if (!self)
    return SQ_ERROR;
  try
  {
    detail::push_value(vm, self->*member);
    return 1;
  }
  catch (...)
  {
    return detail::raise_native_exception(vm);
  }
}

template <class C, class V>
SQInteger sqDefaultSet(HSRAVODIZVM vm)
{
  V C::*member;
  C *self = detail::accessor_target<C, V>(vm, member);
  if (!self || !detail::check_property_value<V>(vm, 2))
    return SQ_ERROR;
  try
  {
    self->*member = detail::arg_value<const V &>(detail::ArgVar<V>(vm, 2));
    return 0;
  }
  catch (...)
  {
    return detail::raise_native_exception(vm);
  }
}

// Object's and TableBase's binding templates.
namespace detail
{
template <class F>
void copy_callable(void *to, const void *from)
{
  new (to) F(*static_cast<const F *>(from));
}
} // namespace detail

template <class T>
Var<T> Object::GetVar() const
{
  const SQInteger top = sq_gettop(vm);
  sq_pushobj(vm, obj);
  Var<T> v(vm, -1);
  sq_settop(vm, top);
  return v;
}

template <class T>
Object &Object::BindValue(const char *name, int len, const T &value, bool staticVar)
{
  const SQInteger top = beginBinding(name, len);
  if (top < 0)
    return *this;
  detail::push_value(vm, value);
  finishBinding(top, staticVar);
  return *this;
}

template <class F>
Object &Object::BindFunc(const char *name, F callable, SQFUNCTION thunk, SQInteger nparamscheck, bool staticVar,
  const char *docstring)
{
  static_assert(alignof(F) <= 8, "a user data payload is 8-byte aligned");
  detail::bind_native(*this, name, &callable, sizeof(F), &detail::copy_callable<F>, &ImplaceFreeReleaseHook<F>, thunk,
    nparamscheck, staticVar, docstring);
  return *this;
}

template <class F>
TableBase &TableBase::Func(const char *name, F callable, const char *docstring)
{
  using Traits = detail::CallableTraits<F>;
  BindFunc(name, callable, &SqThunkGen<F>::Func, SQInteger(1 + Traits::arity), false, docstring);
  return *this;
}
} // namespace Sqbind
