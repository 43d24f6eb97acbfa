// Conversions between script values and native values: Var<T> reads a T from a stack slot (its `value`;
// for a bound class by value or reference, its `ptr`) and pushes a T. The argument checks of the generated
// glue refuse a wrong type with a script error before anything is converted; a Var meeting a type it cannot
// read after that (hand-written glue reads without the checks) raises "wrong type (%s expected, got %s)" on the
// VM and gives 0, "" or null: a native that reads so returns SQ_ERROR when read_int or read_float says false.
#pragma once
#include <sqbind/sqbindClassType.h>
#include <sqbind/sqbindFunction.h>
#include <sqbind/sqbindObject.h>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Sqbind
{
namespace detail
{
template <class T>
inline constexpr bool is_text_v = std::is_same_v<T, const char *> || std::is_same_v<T, char *> ||
                                  std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>;
template <class T>
inline constexpr bool is_handle_v = std::is_base_of_v<Object, T> || std::is_same_v<T, Function>;
template <class T>
inline constexpr bool is_integer_v = (std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>;
// Any other class type is a native class bound with Class.
template <class T>
inline constexpr bool is_bound_class_v = std::is_class_v<T> && !is_handle_v<T> && !is_text_v<T>;
template <class T>
inline constexpr bool is_bound_pointer_v =
  std::is_pointer_v<T> && is_bound_class_v<std::remove_cv_t<std::remove_pointer_t<T>>>;
template <class A>
using arg_t = std::remove_cv_t<std::remove_reference_t<A>>;

// The number at idx (a float truncated toward zero, a bool 0 or 1) in out; any other value raises the wrong-type
// error, leaves 0 and gives false.
bool read_int(HSRAVODIZVM vm, SQInteger idx, SQInteger &out);
bool read_float(HSRAVODIZVM vm, SQInteger idx, SQFloat &out);
// The same, giving the number (0 with the error raised).
SQInteger getAsInt(HSRAVODIZVM vm, SQInteger idx);
SQFloat getAsFloat(HSRAVODIZVM vm, SQInteger idx);
bool getAsBool(HSRAVODIZVM vm, SQInteger idx);
// The value at idx converted to a string (_tostring honoured), pinned in holder; "" when that fails.
void read_text(HSRAVODIZVM vm, SQInteger idx, Object &holder, const char *&text, SQInteger &size);
// The string at idx (the caller has checked the type); the stack slot keeps it alive.
std::string_view stack_text(HSRAVODIZVM vm, SQInteger idx);
// Pushes a value held by a handle of owner's VM; a value of another VM is reported and null is pushed.
void push_handle(HSRAVODIZVM vm, HSRAVODIZVM owner, const HSQOBJECT &o);
// Whether the value at idx is of one of `mask`'s raw types.
bool fits_mask(HSRAVODIZVM vm, SQInteger idx, uint32_t mask);
// Raises the wrong-type error for a value at idx that none of `mask`'s types is, with the expected name; false
// then.
bool expect_type(HSRAVODIZVM vm, SQInteger idx, uint32_t mask, const char *expected);
bool check_instance_arg(HSRAVODIZVM vm, SQInteger idx, const TypeTagBase *tag, const char *className, bool nullAllowed);

template <class T>
struct is_var : std::false_type
{};
template <class U, class E>
struct is_var<Var<U, E>> : std::true_type
{};
} // namespace detail

template <class T>
struct Var<T, std::enable_if_t<detail::is_integer_v<T>>>
{
  T value;
  Var(HSRAVODIZVM vm, SQInteger idx) : value(static_cast<T>(detail::getAsInt(vm, idx))) {}
  static void push(HSRAVODIZVM vm, T v) { sq_pushinteger(vm, SQInteger(v)); }
};

template <class T>
struct Var<T, std::enable_if_t<std::is_floating_point_v<T>>>
{
  T value;
  Var(HSRAVODIZVM vm, SQInteger idx) : value(T(detail::getAsFloat(vm, idx))) {}
  static void push(HSRAVODIZVM vm, T v) { sq_pushfloat(vm, SQFloat(v)); }
};

template <>
struct Var<bool>
{
  bool value;
  Var(HSRAVODIZVM vm, SQInteger idx) : value(detail::getAsBool(vm, idx)) {}
  static void push(HSRAVODIZVM vm, bool v) { sq_pushbool(vm, v ? SQTrue : SQFalse); }
};

// Text: any value, converted by the VM's string conversion; the string stays pinned while the Var lives.
template <>
struct Var<const char *>
{
  Object holder;
  const char *value = "";
  SQInteger size = 0;
  Var(HSRAVODIZVM vm, SQInteger idx) { detail::read_text(vm, idx, holder, value, size); }
  // A null text pushes null.
  static void push(HSRAVODIZVM vm, const char *s) { sq_pushstring(vm, s, -1); }
};

template <>
struct Var<char *> : Var<const char *>
{
  using Var<const char *>::Var;
};

template <>
struct Var<std::string>
{
  std::string value;
  Var(HSRAVODIZVM vm, SQInteger idx)
  {
    Var<const char *> text(vm, idx);
    value.assign(text.value, size_t(text.size));
  }
  static void push(HSRAVODIZVM vm, const std::string &s) { sq_pushstring(vm, s.data(), SQInteger(s.size())); }
};

template <>
struct Var<std::string_view>
{
  Object holder;
  std::string_view value;
  Var(HSRAVODIZVM vm, SQInteger idx)
  {
    const char *text = "";
    SQInteger size = 0;
    detail::read_text(vm, idx, holder, text, size);
    value = std::string_view(text, size_t(size));
  }
  static void push(HSRAVODIZVM vm, std::string_view s)
  {
    // An empty view may have no data: it is the empty string all the same.
    sq_pushstring(vm, s.empty() ? "" : s.data(), SQInteger(s.size()));
  }
};

// Handles: the value, pinned.
template <class T>
struct Var<T, std::enable_if_t<std::is_base_of_v<Object, T> && !std::is_same_v<T, Array>>>
{
  T value;
  Var(HSRAVODIZVM vm, SQInteger idx) : value(detail::stack_object(vm, idx), vm) {}
  static void push(HSRAVODIZVM vm, const T &v) { detail::push_handle(vm, v.GetVM(), v.GetObject()); }
};

template <>
struct Var<Array>
{
  Array value;
  Var(HSRAVODIZVM vm, SQInteger idx)
  {
    if (detail::expect_type(vm, idx, _RT_ARRAY | _RT_NULL, "array"))
      value = Array(detail::stack_object(vm, idx), vm);
  }
  static void push(HSRAVODIZVM vm, const Array &v) { detail::push_handle(vm, v.GetVM(), v.GetObject()); }
};

// A callable read from the stack is called with a null `this`.
template <>
struct Var<Function>
{
  Function value;
  Var(HSRAVODIZVM vm, SQInteger idx)
  {
    if (detail::expect_type(vm, idx, _RT_CLOSURE | _RT_NATIVECLOSURE | _RT_CLASS | _RT_NULL, "closure"))
      value = Function(vm, HSQOBJECT{}, detail::stack_object(vm, idx));
  }
  static void push(HSRAVODIZVM vm, const Function &v) { detail::push_handle(vm, v.GetVM(), v.GetFunc()); }
};

// A bound class by value or reference: the instance's native object; pushing makes a new instance with a
// copy.
template <class C>
struct Var<C, std::enable_if_t<detail::is_bound_class_v<C>>>
{
  C *ptr;
  Var(HSRAVODIZVM vm, SQInteger idx) : ptr(ClassType<C>::GetInstance(vm, idx)) {}
  static void push(HSRAVODIZVM vm, const C &v) { ClassType<C>::PushInstanceCopy(vm, v); }
};

// A pointer to a bound class (null for null); pushing wraps the object the native side keeps owning.
template <class P>
struct Var<P, std::enable_if_t<detail::is_bound_pointer_v<P>>>
{
  using C = std::remove_cv_t<std::remove_pointer_t<P>>;
  P value;
  Var(HSRAVODIZVM vm, SQInteger idx) : value(ClassType<C>::GetInstance(vm, idx, true)) {}
  static void push(HSRAVODIZVM vm, P v) { ClassType<C>::PushNativeInstance(vm, const_cast<C *>(v)); }
};

namespace vargs
{
// Formats "Wrong argument type, expected '%s', got '%s'" for the value at idx, restores the stack top and
// raises it; always false.
bool check_var_type_failed(HSRAVODIZVM vm, SQInteger idx, const char *expected);

// True when the value at idx is of one of `mask`'s types; otherwise check_var_type_failed.
bool check_var_type_mask(HSRAVODIZVM vm, SQInteger idx, uint32_t mask, const char *expected);

// The argument check of a native parameter type.
template <class A>
bool check_var_type(HSRAVODIZVM vm, SQInteger idx)
{
  using T = detail::arg_t<A>;
  if constexpr (detail::is_text_v<T>)
    return sq_gettype(vm, idx) == OT_STRING || check_var_type_failed(vm, idx, "string");
  else if constexpr (detail::is_integer_v<T>)
    return (sq_gettype(vm, idx) & SQOBJECT_NUMERIC) || check_var_type_failed(vm, idx, "integer");
  else if constexpr (std::is_floating_point_v<T>)
    return (sq_gettype(vm, idx) & SQOBJECT_NUMERIC) || check_var_type_failed(vm, idx, "float");
  else if constexpr (detail::is_bound_class_v<T>)
    return detail::check_instance_arg(vm, idx, ClassType<T>::tag(), ClassType<T>::ClassName(), false);
  else if constexpr (detail::is_bound_pointer_v<T>)
  {
    using C = std::remove_cv_t<std::remove_pointer_t<T>>;
    return detail::check_instance_arg(vm, idx, ClassType<C>::tag(), ClassType<C>::ClassName(), true);
  }
  // The two handles that hold one kind of value take what their readers take.
  else if constexpr (std::is_same_v<T, Array>)
    return check_var_type_mask(vm, idx, _RT_ARRAY | _RT_NULL, "array");
  else if constexpr (std::is_same_v<T, Function>)
    return check_var_type_mask(vm, idx, _RT_CLOSURE | _RT_NATIVECLOSURE | _RT_CLASS | _RT_NULL, "closure");
  else
    return true; // bool and the other handles take any value
}

template <class... A, size_t... I>
bool check_var_types_at([[maybe_unused]] HSRAVODIZVM vm, [[maybe_unused]] SQInteger first, std::index_sequence<I...>)
{
  return (check_var_type<A>(vm, first + SQInteger(I)) && ...);
}

// Checks the arguments from stack index `first` in order; the first failure has raised its error.
template <class... A>
bool check_var_types(HSRAVODIZVM vm, SQInteger first)
{
  return check_var_types_at<A...>(vm, first, std::index_sequence_for<A...>());
}
} // namespace vargs

namespace detail
{
template <class T>
void push_value(HSRAVODIZVM vm, const T &value)
{
  using D = std::decay_t<const T>;
  if constexpr (std::is_same_v<D, const char *> || std::is_same_v<D, char *>)
    sq_pushstring(vm, value, -1);
  else if constexpr (is_var<D>::value)
    push_value(vm, value.value);
  else if constexpr (is_bound_class_v<D> || is_bound_pointer_v<D>)
  {
    // Exactly one value, also when the class is not bound (then it has been reported).
    const SQInteger top = sq_gettop(vm);
    Var<D>::push(vm, value);
    if (sq_gettop(vm) == top)
      sq_pushnull(vm);
  }
  else
    Var<D>::push(vm, value);
}

template <class R>
std::optional<R> read_result(HSRAVODIZVM vm)
{
  static_assert(!std::is_same_v<R, std::string_view>, "a text result would outlive its string: ask for std::string");
  Var<R> v(vm, -1);
  if constexpr (is_bound_class_v<R>)
    return v.ptr ? std::optional<R>(*v.ptr) : std::nullopt;
  else
    return std::optional<R>(std::move(v.value));
}
} // namespace detail
} // namespace Sqbind
