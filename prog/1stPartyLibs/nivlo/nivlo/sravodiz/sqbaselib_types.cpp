// The built-in classes' constructors, the methods several types share, the number parser behind the
// conversions, and the "types" library.
#include "sqbaselib_impl.h"
#include "sqclass.h"
#include "sqclosure.h"
#include "sqstring.h"
#include "sqtable.h"
#include "sqtruth.h"
#include <errno.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <util/tmv_cLocale.h>

namespace
{

// The longest decimal floating-point prefix of text, rounded to a float; false when there is none.
bool parse_float(const char *text, SQFloat &out)
{
  // The end pointer tells "no number" from a real zero: it stays at text when nothing was read,
  // and out is then left alone. Text after the number is ignored, so "1.5x" gives 1.5.
  char *end = nullptr;
  const double d = tmv_strtod_c(text, &end);
  if (end == text)
    return false;
  out = SQFloat(d);
  return true;
}

// A bool as 0 or 1, a number truncated toward zero.
SQInteger scalar_to_integer(const SQObjectPtr &o) { return sqbase::as_integer(o); }

// Conversion of a string by sq_parse_int; a float result truncated.
bool string_to_integer(const SQObjectPtr &s, SQInteger base, SQInteger &out)
{
  // The parser may hand back a float, as for "2.9"; as_integer then makes it 2.
  SQObjectPtr r;
  if (!sq_parse_int(_stringval(s), _stringval(s) + _string(s)->_len, r, base))
    return false;
  out = sqbase::as_integer(r);
  return true;
}

SQInteger push_string_as_float(HSRAVODIZVM v, const SQObjectPtr &s, const char *error)
{
  // The message is passed in because the Float constructor and the string method word the same
  // failure differently.
  SQFloat f;
  if (!parse_float(_stringval(s), f))
    return sq_throwerror(v, error);
  return sqbase::push(v, SQObjectPtr(f));
}
} // namespace

// Reads text as a float or as an integer in the given base, so out may hold either type; callers
// that need an integer must convert it. On false, out is not set.
bool sq_parse_int(const char *text, const char *end, SQObjectPtr &out, SQInteger base)
{
  (void)end; // the text is read up to its zero byte
  // From base 14 on, e is a digit and only a dot marks a float: "1e2" is 100.0 in base 10 but 482
  // in base 16. The whole text is searched, not just the number, so "12 apples" also takes the
  // float path and gives 12.0.
  const bool isFloat = base <= 13 ? strpbrk(text, ".eE") != nullptr : strchr(text, '.') != nullptr;
  if (isFloat)
  {
    SQFloat f;
    if (!parse_float(text, f))
      return false;
    out = SQObjectPtr(f);
    return true;
  }
  // The integer reader leaves its end pointer alone for a base it does not take.
  if (base != 0 && (base < 2 || base > 36))
    return false;
  char *stop = nullptr;
  // Reading stops at the first character that is no digit of the base. Values out of range come
  // back as the nearest long long limit, as strtoll defines it.
  const long long n = strtoll_l(text, &stop, int(base), tmv_c_locale());
  if (stop == text)
    return false;
  out = SQObjectPtr(SQInteger(n));
  return true;
}

namespace sqbase
{
// Returns true with the error already raised, so a mutator only has to return SQ_ERROR. It must be
// called before the first change.
bool refuse_frozen(HSRAVODIZVM v)
{
  if (!is_frozen(arg(v, 1)))
    return false;
  v->Raise_Error("Cannot modify immutable object");
  return true;
}

SQObjectPtr new_string(HSRAVODIZVM v, const char *s, SQInteger len) { return SQObjectPtr(v->_sharedstate, s, len); }

// Names the native function of the current frame for error messages. The result is null when that
// frame runs a script closure or the native has no string name, and the pointer lives only as long
// as the closure's name.
const char *closure_name(HSRAVODIZVM v)
{
  const SQObjectPtr &self = v->ci->_closure;
  return sq_type(self) == OT_NATIVECLOSURE && sq_type(_nativeclosure(self)->_name) == OT_STRING
           ? _stringval(_nativeclosure(self)->_name)
           : nullptr;
}

// Constructors: argument 2 is the first argument of the script's call.

SQInteger null_ctor(HSRAVODIZVM v) { return push(v, SQObjectPtr()); }

SQInteger integer_ctor(HSRAVODIZVM v)
{
  // The count includes `this`, so below 2 the script passed nothing and gets 0.
  if (nargs(v) < 2)
    return push(v, SQObjectPtr(SQInteger(0)));
  const SQObjectPtr &o = arg(v, 2);
  switch (sq_type(o))
  {
    case OT_BOOL:
    case OT_INTEGER:
    case OT_FLOAT: return push(v, SQObjectPtr(scalar_to_integer(o)));
    case OT_STRING:
    {
      // The base matters only for strings. A third argument that is not a number or bool is
      // ignored and leaves 10. `Integer("ff", 16)` gives 255, and `Integer("1e2")` gives 100 by
      // way of the float reader.
      SQInteger base = 10;
      if (nargs(v) >= 3)
      {
        const SQObjectPtr &b = arg(v, 3);
        if (sq_type(b) == OT_INTEGER || sq_type(b) == OT_FLOAT || sq_type(b) == OT_BOOL)
          base = scalar_to_integer(b);
      }
      SQInteger n;
      if (!string_to_integer(o, base, n))
        return sq_throwerror(v, "cannot convert string to Integer");
      return push(v, SQObjectPtr(n));
    }
    default: return sq_throwerror(v, "cannot convert to Integer");
  }
}

SQInteger float_ctor(HSRAVODIZVM v)
{
  if (nargs(v) < 2)
    return push(v, SQObjectPtr(SQFloat(0)));
  const SQObjectPtr &o = arg(v, 2);
  switch (sq_type(o))
  {
    // The payload is reduced to exactly 1 or 0 before it becomes a float.
    case OT_BOOL: return push(v, SQObjectPtr(SQFloat(_integer(o) ? 1 : 0)));
    case OT_INTEGER: return push(v, SQObjectPtr(SQFloat(_integer(o))));
    case OT_FLOAT: return push(v, o);
    case OT_STRING: return push_string_as_float(v, o, "cannot convert string to Float");
    default: return sq_throwerror(v, "cannot convert to Float");
  }
}

// No argument gives false.
SQInteger bool_ctor(HSRAVODIZVM v) { return push(v, SQObjectPtr(nargs(v) >= 2 && !sq_is_false(arg(v, 2)))); }

SQInteger string_ctor(HSRAVODIZVM v)
{
  SQObjectPtr res;
  // A failed conversion is reported with this message, while obj_tostring leaves whatever error
  // ToString raised.
  if (!v->ToString(arg(v, 2), res))
    return sq_throwerror(v, "cannot convert to String");
  return push(v, std::move(res));
}

SQInteger table_ctor(HSRAVODIZVM v) { return push(v, SQObjectPtr(SQTable::Create(v->_sharedstate, 0))); }

SQInteger array_ctor(HSRAVODIZVM v)
{
  const SQInteger size = as_integer(arg(v, 2));
  // Both limits are checked on the signed SQInteger, before the casts to the vector's own size
  // type below.
  if (size < 0)
    return sq_throwerror(v, "array size must be non-negative");
  if (size > SQArray::MaxSize)
    return sq_throwerror(v, "array size too large");
  SQObjectPtr a(SQArray::Create(v->_sharedstate, 0));
  if (size > 0)
    _array(a)->_values._realloc(decltype(_array(a)->_values.size())(size));
  // All new elements get the same fill value, null by default. A table passed as the fill is
  // shared: `array(3, {})` holds three references to one table.
  _array(a)->_values.resize(decltype(_array(a)->_values.size())(size), nargs(v) >= 3 ? arg(v, 3) : SQObjectPtr());
  return push(v, std::move(a));
}

SQInteger weakref_ctor(HSRAVODIZVM v)
{
  // sq_weakref pushes the new reference, and returning 1 makes that top value the result.
  sq_weakref(v, 2);
  return 1;
}

// Methods shared by several types.

SQInteger obj_tostring(HSRAVODIZVM v)
{
  SQObjectPtr res;
  if (!v->ToString(arg(v, 1), res))
    return SQ_ERROR;
  return push(v, std::move(res));
}

SQInteger obj_weakref(HSRAVODIZVM v)
{
  sq_weakref(v, 1);
  return 1;
}

// A successful sq_clone leaves the copy on top of the stack, where it serves as the result.
SQInteger obj_clone(HSRAVODIZVM v) { return SQ_SUCCEEDED(sq_clone(v, 1)) ? 1 : SQ_ERROR; }

SQInteger obj_is_frozen(HSRAVODIZVM v) { return push(v, SQObjectPtr(is_frozen(arg(v, 1)))); }

SQInteger obj_len(HSRAVODIZVM v) { return push(v, SQObjectPtr(sq_getsize(v, 1))); }

SQInteger number_tointeger(HSRAVODIZVM v) { return push(v, SQObjectPtr(scalar_to_integer(arg(v, 1)))); }

SQInteger number_tofloat(HSRAVODIZVM v)
{
  const SQObjectPtr &o = arg(v, 1);
  if (sq_type(o) == OT_FLOAT)
    return push(v, o);
  return push(v, SQObjectPtr(SQFloat(sq_type(o) == OT_BOOL ? (_integer(o) ? 1 : 0) : _integer(o))));
}

SQInteger number_tochar(HSRAVODIZVM v)
{
  // Only the low byte counts: 321 gives "A" (65), and -1 gives the byte 255.
  const char c = char(uint8_t(scalar_to_integer(arg(v, 1)) & 0xFF));
  // The length is passed because c has no closing zero; a zero byte still makes a string of length
  // 1.
  return push(v, new_string(v, &c, 1));
}

SQInteger string_tointeger(HSRAVODIZVM v)
{
  // Unlike the Integer constructor, this passes whatever base argument it gets through as_integer.
  const SQInteger base = nargs(v) >= 2 ? as_integer(arg(v, 2)) : 10;
  SQInteger n;
  if (!string_to_integer(arg(v, 1), base, n))
    return sq_throwerror(v, "cannot convert the string to integer");
  return push(v, SQObjectPtr(n));
}

SQInteger string_tofloat(HSRAVODIZVM v) { return push_string_as_float(v, arg(v, 1), "cannot convert the string to float"); }
} // namespace sqbase

namespace
{
SQInteger base_classof(HSRAVODIZVM v)
{
  const SQObjectPtr &o = sqbase::arg(v, 2);
  // An instance answers with its own class; the built-in class would only say that it is an
  // instance.
  if (sq_type(o) == OT_INSTANCE)
    return sqbase::push(v, SQObjectPtr(_instance(o)->_class));
  SQClass *c = v->GetBuiltInClassForType(sq_type(o));
  return sqbase::push(v, c ? SQObjectPtr(c) : SQObjectPtr());
}
} // namespace

SQInteger sq_registertypeslib(HSRAVODIZVM v)
{
  // Declared "class|null": a type without a built-in class gives null, which a plain "class" result would
  // turn into a result-type error wherever a script uses the answer.
  sq_new_closure_slot_from_decl_string(v, base_classof, 0, "pure classof(obj): class|null", nullptr);
  SQSharedState *ss = v->_sharedstate;
  // The entries point at the shared state's slots, so the built-in classes must be in place before
  // this function runs.
  const std::pair<const char *, const SQObjectPtr *> classes[] = {{"Integer", &ss->_integer_default_type_methods},
    {"Float", &ss->_float_default_type_methods}, {"Bool", &ss->_bool_default_type_methods},
    {"String", &ss->_string_default_type_methods}, {"Array", &ss->_array_default_type_methods},
    {"Table", &ss->_table_default_type_methods}, {"Function", &ss->_closure_default_type_methods},
    {"Generator", &ss->_generator_default_type_methods}, {"Thread", &ss->_thread_default_type_methods},
    {"Class", &ss->_class_default_type_methods}, {"Instance", &ss->_instance_default_type_methods},
    {"WeakRef", &ss->_weakref_default_type_methods}, {"UserData", &ss->_userdata_default_type_methods},
    {"Null", &ss->_null_default_type_methods}};
  for (const auto &[name, cls] : classes)
  {
    // Name and class go on top of the library table, which puts it at -3. sq_newslot pops both, so
    // each round finds the table in the same place.
    sq_pushstring(v, name, -1);
    sq_api_push(v, *cls);
    sq_newslot(v, -3, SQFalse);
  }
  return 0;
}
