/*
 * Moves values between the VM stack and native code, and checks their types for the binding glue.
 * Failures take one of two forms. The readers give zero and raise a "wrong type" error, while the
 * argument checks raise "Wrong argument type, expected ..." and return false so that the caller
 * can stop. Both texts get the name of the offending type from type_name_at. Helpers that push
 * temporaries turn the index into an absolute one first and restore the stack top before they
 * return.
 */
#include <sqapi.h>
#include <sqbind/sqbind.h>
#include <stdio.h>

namespace Sqbind
{
namespace detail
{
namespace
{
// With three values on the stack, -1 becomes 3 - 1 + 1 = 3, an index that stays right when more is
// pushed.
SQInteger absolute_index(HSRAVODIZVM vm, SQInteger idx) { return idx < 0 ? sq_gettop(vm) + idx + 1 : idx; }

// The value's type name as messages show it: its _typeof (converted to a string), "unknown" when that fails.
std::string type_name_at(HSRAVODIZVM vm, SQInteger idx)
{
  // The calls below push results, after which a negative idx would name another value.
  idx = absolute_index(vm, idx);
  const SQInteger top = sq_gettop(vm);
  std::string name = "unknown";
  const char *text = nullptr;
  if (SQ_SUCCEEDED(sq_typeof(vm, idx)) && SQ_SUCCEEDED(sq_tostring(vm, -1)) &&
      SQ_SUCCEEDED(sq_getstring(vm, -1, &text)))
    name = text;
  // The characters belong to a VM string on the stack, so they are copied into name before this
  // drops it.
  sq_settop(vm, top);
  return name;
}

} // namespace

std::string format_type_error(HSRAVODIZVM vm, SQInteger idx, const char *expected)
{
  char text[128];
  // Longer messages are cut to 127 characters.
  snprintf(text, sizeof(text), "wrong type (%s expected, got %s)", expected, type_name_at(vm, idx).c_str());
  return text;
}

bool read_int(HSRAVODIZVM vm, SQInteger idx, SQInteger &out)
{
  const SQObjectPtr &o = stack_get(vm, idx);
  switch (sq_type(o))
  {
    case OT_INTEGER: out = _integer(o); return true;
    case OT_FLOAT: out = sq_float_to_integer(_float(o)); return true;
    case OT_BOOL: out = _integer(o) ? 1 : 0; return true;
    default: out = 0; throw_wrong_type(vm, idx, "integer"); return false;
  }
}

bool read_float(HSRAVODIZVM vm, SQInteger idx, SQFloat &out)
{
  const SQObjectPtr &o = stack_get(vm, idx);
  switch (sq_type(o))
  {
    case OT_INTEGER: out = SQFloat(_integer(o)); return true;
    case OT_FLOAT: out = _float(o); return true;
    case OT_BOOL: out = _integer(o) ? 1.0f : 0.0f; return true;
    default: out = 0; throw_wrong_type(vm, idx, "float"); return false;
  }
}

SQInteger getAsInt(HSRAVODIZVM vm, SQInteger idx)
{
  SQInteger v = 0;
  // The result is ignored: on a wrong type v is 0 and the error stays raised on the VM.
  read_int(vm, idx, v);
  return v;
}

SQFloat getAsFloat(HSRAVODIZVM vm, SQInteger idx)
{
  SQFloat v = 0;
  read_float(vm, idx, v);
  return v;
}

bool getAsBool(HSRAVODIZVM vm, SQInteger idx)
{
  SQBool b = SQFalse;
  sq_tobool(vm, idx, &b);
  return b != SQFalse;
}

// The converted string is held by holder, which must live as long as text is used. If the
// conversion fails, text is "" and size 0, never null.
void read_text(HSRAVODIZVM vm, SQInteger idx, Object &holder, const char *&text, SQInteger &size)
{
  text = "";
  size = 0;
  idx = absolute_index(vm, idx);
  const SQInteger top = sq_gettop(vm);
  if (SQ_SUCCEEDED(sq_tostring(vm, idx)))
  {
    holder = Object(stack_object(vm, -1), vm);
    const HSQOBJECT &s = holder.GetObject();
    if (sq_type(s) == OT_STRING)
    {
      text = _stringval(s);
      size = _string(s)->_len;
    }
  }
  sq_settop(vm, top);
}

// Does not convert: any other type gives an empty view. The view does not keep the string alive,
// and its length comes from the string, so embedded zeros are kept.
std::string_view stack_text(HSRAVODIZVM vm, SQInteger idx)
{
  const SQObjectPtr &o = stack_get(vm, idx);
  if (sq_type(o) != OT_STRING)
    return std::string_view("", 0);
  return std::string_view(_stringval(o), size_t(_string(o)->_len));
}

void push_handle(HSRAVODIZVM vm, HSRAVODIZVM owner, const HSQOBJECT &o)
{
  if (o._type != OT_NULL && !same_vm_family(owner, vm))
  {
    SQBIND_CHECK_TEXT(false, "slot.IsNull() || slot.GetVM() == vm");
    // One value is pushed on each path, so callers can count on the stack growing by one.
    sq_pushnull(vm);
    return;
  }
  sq_pushobj(vm, o);
}

bool fits_mask(HSRAVODIZVM vm, SQInteger idx, uint32_t mask)
{
  const SQObjectType t = sq_gettype(vm, idx);
  // Null gets its mask bit directly; other types are reduced to their raw type bits.
  const uint32_t raw = t == OT_NULL ? _RT_NULL : _RAW_TYPE(uint32_t(t));
  return (raw & mask) != 0;
}

bool expect_type(HSRAVODIZVM vm, SQInteger idx, uint32_t mask, const char *expected)
{
  if (fits_mask(vm, idx, mask))
    return true;
  throw_wrong_type(vm, idx, expected);
  return false;
}

bool check_instance_arg(HSRAVODIZVM vm, SQInteger idx, const TypeTagBase *tag, const char *className, bool nullAllowed)
{
  if (nullAllowed && sq_gettype(vm, idx) == OT_NULL)
    return true;
  switch (read_instance(vm, idx, tag).status)
  {
    case InstanceCheck::Ok: return true;
    case InstanceCheck::Unconstructed: throw_unconstructed(vm, className); return false;
    default: return vargs::check_var_type_failed(vm, idx, className);
  }
}
} // namespace detail

namespace vargs
{
bool check_var_type_mask(HSRAVODIZVM vm, SQInteger idx, uint32_t mask, const char *expected)
{
  return detail::fits_mask(vm, idx, mask) || check_var_type_failed(vm, idx, expected);
}

// The constant false lets a check return this call's result directly.
bool check_var_type_failed(HSRAVODIZVM vm, SQInteger idx, const char *expected)
{
  const SQInteger top = sq_gettop(vm);
  char text[128];
  snprintf(text, sizeof(text), "Wrong argument type, expected '%s', got '%s'", expected,
    detail::type_name_at(vm, idx).c_str());
  sq_settop(vm, top);
  sq_throwerror(vm, text);
  return false;
}
} // namespace vargs
} // namespace Sqbind
