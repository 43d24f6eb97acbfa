// What the classes of "tamro.math" share: reading `this` and operands, pushing results as new instances, the
// arithmetic metamethods, exact equality, the saved state as an array of numbers and the text forms. Every
// function checks `this` against its own class before it does anything.
#pragma once
#include <memory/tmv_framemem.h>
#include <sqbind/sqbind.h>
#include <sqstdlib/sqstdaux.h>
#include <util/tmv_string.h>
#include <stdint.h>
#include <string.h>
#include <type_traits>

namespace bindnivlo
{
namespace mathops
{
// The native value of the instance at idx when it is one of T (or of a class derived from it); otherwise
// "Wrong argument type, expected '%s', got '%s'" is raised and null returned.
template <class T>
T *checked_instance(HSRAVODIZVM vm, SQInteger idx)
{
  if (!Sqbind::vargs::check_var_type<T>(vm, idx))
    return nullptr;
  return static_cast<T *>(Sqbind::detail::read_instance(vm, idx, Sqbind::ClassType<T>::tag()).ptr);
}

// The same without an error: null for anything that is not a constructed instance of T.
template <class T>
T *instance_or_null(HSRAVODIZVM vm, SQInteger idx)
{
  const Sqbind::detail::InstanceRead r = Sqbind::detail::read_instance(vm, idx, Sqbind::ClassType<T>::tag());
  return r.status == Sqbind::detail::InstanceCheck::Ok ? static_cast<T *>(r.ptr) : nullptr;
}

inline bool is_number(HSRAVODIZVM vm, SQInteger idx) { return (sq_gettype(vm, idx) & SQOBJECT_NUMERIC) != 0; }

// A script integer's low 32 bits.
inline int32_t low_int32(SQInteger n) { return int32_t(uint32_t(uint64_t(n))); }

// A script integer (a float truncated toward zero) with its low 32 bits kept.
inline int32_t read_int32(HSRAVODIZVM vm, SQInteger idx) { return low_int32(Sqbind::detail::getAsInt(vm, idx)); }

// Pushes one result: a bound value as a new instance holding a copy, a number as a script number.
template <class R>
SQInteger push_result(HSRAVODIZVM vm, const R &value)
{
  Sqbind::detail::push_value(vm, value);
  return 1;
}

// Makes the instance at 1 hold a copy of value: in its inline storage, or as a managed object when the class
// has none.
template <class T>
SQInteger construct_value(HSRAVODIZVM vm, const T &value)
{
  const SQInteger r = Sqbind::detail::construct_native<T>(vm, 1,
    [&value](void *at) { return at ? new (at) T(value) : new T(value); });
  return SQ_FAILED(r) ? SQ_ERROR : 0;
}

template <class T>
SQInteger op_add(HSRAVODIZVM vm)
{
  const T *a = checked_instance<T>(vm, 1);
  const T *b = a ? checked_instance<T>(vm, 2) : nullptr;
  return b ? push_result(vm, *a + *b) : SQ_ERROR;
}

template <class T>
SQInteger op_sub(HSRAVODIZVM vm)
{
  const T *a = checked_instance<T>(vm, 1);
  const T *b = a ? checked_instance<T>(vm, 2) : nullptr;
  return b ? push_result(vm, *a - *b) : SQ_ERROR;
}

template <class T>
SQInteger op_unm(HSRAVODIZVM vm)
{
  const T *a = checked_instance<T>(vm, 1);
  return a ? push_result(vm, -*a) : SQ_ERROR;
}

// Product with an operand of the same class (the dot product of points as a float, the componentwise
// product of colours) or with a number (every component scaled).
template <class T>
SQInteger op_mul(HSRAVODIZVM vm)
{
  const T *a = checked_instance<T>(vm, 1);
  if (!a)
    return SQ_ERROR;
  if (const T *b = instance_or_null<T>(vm, 2))
    return push_result(vm, *a * *b);
  if (is_number(vm, 2))
    return push_result(vm, *a * float(Sqbind::detail::getAsFloat(vm, 2)));
  return sq_throwerror(vm, "Invalid multiplier type");
}

template <class T>
SQInteger op_cross(HSRAVODIZVM vm)
{
  const T *a = checked_instance<T>(vm, 1);
  const T *b = a ? checked_instance<T>(vm, 2) : nullptr;
  return b ? push_result(vm, *a % *b) : SQ_ERROR;
}

// True only for an instance of the same class whose components are exactly equal; never an error for the
// other value.
template <class T>
SQInteger op_is_equal(HSRAVODIZVM vm)
{
  const T *a = checked_instance<T>(vm, 1);
  if (!a)
    return SQ_ERROR;
  const T *b = instance_or_null<T>(vm, 2);
  sq_pushbool(vm, b && *a == *b ? SQTrue : SQFalse);
  return 1;
}

// The saved state: the value's memory as 32-bit words, read as floats (W = float) or as signed integers
// (W = int32_t).
template <class T, class W>
struct StateKind
{
  static_assert(sizeof(T) % 4 == 0, "a value of whole 32-bit words");
  static constexpr int words = int(sizeof(T) / 4);
  static constexpr const char *setName = std::is_same_v<W, float> ? "raw_float_setstate" : "raw_int32_setstate";
};

template <class T, class W>
SQInteger get_state(HSRAVODIZVM vm)
{
  const T *self = checked_instance<T>(vm, 1);
  if (!self)
    return SQ_ERROR;
  const SQInteger argc = sq_gettop(vm) - 1;
  if (argc > 1)
    return sqstd_throwerrorf(vm, "Invalid arguments count: %d provided, 0 or 1 expected", int(argc));
  W words[StateKind<T, W>::words];
  memcpy(words, self, sizeof(T));
  sq_newarray(vm, 0);
  for (W w : words)
  {
    if constexpr (std::is_same_v<W, float>)
      sq_pushfloat(vm, w);
    else
      sq_pushinteger(vm, SQInteger(w));
    sq_arrayappend(vm, -2);
  }
  return 1;
}

// An element that is no number is the script's error ("wrong type (float expected, got string)"), and the value
// stays as it was.
template <class T, class W>
SQInteger set_state(HSRAVODIZVM vm)
{
  using Kind = StateKind<T, W>;
  T *self = checked_instance<T>(vm, 1);
  if (!self)
    return SQ_ERROR;
  const SQInteger argc = sq_gettop(vm) - 1;
  if (argc != 1 && argc != 2)
    return sqstd_throwerrorf(vm, "Invalid arguments count: %d provided, 1 or 2 expected", int(argc));
  const SQInteger size = sq_getsize(vm, 2);
  if (size != Kind::words)
    return sqstd_throwerrorf(vm, "%s: invalid data size = %d bytes, expected %d", Kind::setName, int(size * 4),
      Kind::words * 4);
  W words[Kind::words];
  for (int i = 0; i < Kind::words; i++)
  {
    sq_pushinteger(vm, i);
    if (SQ_FAILED(sq_rawget(vm, 2)))
      sq_pushnull(vm);
    bool isNumber = false;
    if constexpr (std::is_same_v<W, float>)
    {
      SQFloat f = 0;
      isNumber = Sqbind::detail::read_float(vm, -1, f);
      words[i] = float(f);
    }
    else
    {
      SQInteger n = 0;
      isNumber = Sqbind::detail::read_int(vm, -1, n);
      words[i] = low_int32(n);
    }
    sq_poptop(vm);
    if (!isNumber)
      return SQ_ERROR;
  }
  memcpy(static_cast<void *>(self), words, sizeof(T));
  return 0;
}

template <class T>
SQInteger raw_float_getstate(HSRAVODIZVM vm)
{
  return get_state<T, float>(vm);
}
template <class T>
SQInteger raw_float_setstate(HSRAVODIZVM vm)
{
  return set_state<T, float>(vm);
}
template <class T>
SQInteger raw_int32_getstate(HSRAVODIZVM vm)
{
  return get_state<T, int32_t>(vm);
}
template <class T>
SQInteger raw_int32_setstate(HSRAVODIZVM vm)
{
  return set_state<T, int32_t>(vm);
}

// The text of a value, formatted by the engine's typed printf into a string on the thread's frame
// allocator.
template <class... A>
SQInteger push_text(HSRAVODIZVM vm, const char *fmt, const A &...args)
{
  String text(framemem_ptr());
  text.printf(0, fmt, args...);
  sq_pushstring(vm, text.str(), text.length());
  return 1;
}
} // namespace mathops
} // namespace bindnivlo
