/*
 * Fills, reads and frees the plain HeValue, and copies between it and the engine's own Value. The
 * type tag decides how the d field is read: as an integer, as the bits of a double, or as a
 * pointer to an allocated string block. Setters clear the old content first, which frees a string,
 * so an HeValue must be initialised before its first use.
 */
#include "heValue.h"
#include <stdlib.h>
#include <string.h>

namespace htmlengine
{
namespace
{
// A string value's storage: its length, then the characters and a terminating zero.
struct StringBlock
{
  uint32_t length;
  // The one declared element is the room for the terminating zero; the characters extend past it
  // into the larger allocation.
  char16_t chars[1];
};

StringBlock *block_of(const HeValue *v) { return reinterpret_cast<StringBlock *>(uintptr_t(v->d)); }

// memcpy copies the bits without breaking the aliasing rules, as a pointer cast would.
uint64_t double_bits(double d)
{
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  return bits;
}

double bits_double(uint64_t bits)
{
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}
} // namespace

Value Value::boolean(bool b)
{
  Value v;
  v.type = HE_T_BOOL;
  v.i = b ? 1 : 0;
  return v;
}

Value Value::integer(int32_t i)
{
  Value v;
  v.type = HE_T_INT;
  v.i = i;
  return v;
}

Value Value::real(double f)
{
  Value v;
  v.type = HE_T_FLOAT;
  v.f = f;
  return v;
}

Value Value::string(std::u16string s)
{
  Value v;
  v.type = HE_T_STRING;
  v.s = std::move(s);
  return v;
}

// Frees nothing, so a string already held would leak; value_clear is for values in use.
uint32_t value_init(HeValue *value)
{
  if (!value)
    return HE_V_BAD_PARAMETER;
  value->t = HE_T_UNDEFINED;
  value->u = 0;
  value->d = 0;
  return HE_V_OK;
}

uint32_t value_clear(HeValue *value)
{
  if (!value)
    return HE_V_BAD_PARAMETER;
  if (value->t == HE_T_STRING)
    free(block_of(value));
  // Leaves the value undefined, so clearing it twice does not free twice.
  return value_init(value);
}

uint32_t value_int_data(const HeValue *value, int32_t *out)
{
  if (!value || !out)
    return HE_V_BAD_PARAMETER;
  if (value->t != HE_T_BOOL && value->t != HE_T_INT)
    return HE_V_INCOMPATIBLE_TYPE;
  *out = int32_t(uint32_t(value->d));
  return HE_V_OK;
}

uint32_t value_int_data_set(HeValue *value, int32_t data, uint32_t type, uint32_t units)
{
  if (!value || (type != HE_T_BOOL && type != HE_T_INT))
    return HE_V_BAD_PARAMETER;
  value_clear(value);
  value->t = type;
  value->u = units;
  // The step through uint32_t stops sign extension: -1 is stored as 0xFFFFFFFF and value_int_data
  // turns it back into -1. A boolean is stored as 0 or 1.
  value->d = type == HE_T_BOOL ? uint64_t(data != 0) : uint64_t(uint32_t(data));
  return HE_V_OK;
}

uint32_t value_float_data(const HeValue *value, double *out)
{
  if (!value || !out)
    return HE_V_BAD_PARAMETER;
  if (value->t != HE_T_FLOAT)
    return HE_V_INCOMPATIBLE_TYPE;
  *out = bits_double(value->d);
  return HE_V_OK;
}

uint32_t value_float_data_set(HeValue *value, double data, uint32_t type, uint32_t units)
{
  if (!value || type != HE_T_FLOAT)
    return HE_V_BAD_PARAMETER;
  value_clear(value);
  value->t = HE_T_FLOAT;
  value->u = units;
  value->d = double_bits(data);
  return HE_V_OK;
}

uint32_t value_string_data(const HeValue *value, const char16_t **chars, uint32_t *length)
{
  if (!value || !chars)
    return HE_V_BAD_PARAMETER;
  if (value->t != HE_T_STRING)
    return HE_V_INCOMPATIBLE_TYPE;
  // The caller gets a pointer into the value's own block, which ends with the next clear or set.
  const StringBlock *b = block_of(value);
  *chars = b->chars;
  if (length)
    *length = b->length;
  return HE_V_OK;
}

uint32_t value_string_data_set(HeValue *value, const char16_t *chars, uint32_t length, uint32_t units)
{
  if (!value || (!chars && length))
    return HE_V_BAD_PARAMETER;
  auto *b = static_cast<StringBlock *>(malloc(sizeof(StringBlock) + size_t(length) * sizeof(char16_t)));
  if (!b)
    return HE_V_BAD_PARAMETER;
  b->length = length;
  if (length)
    memcpy(b->chars, chars, size_t(length) * sizeof(char16_t));
  b->chars[length] = 0;
  // Cleared only now, so chars may point into this value's old string, and a failed allocation
  // leaves the old content in place.
  value_clear(value);
  value->t = HE_T_STRING;
  value->u = units;
  value->d = uint64_t(uintptr_t(b));
  return HE_V_OK;
}

void value_store(const Value &v, HeValue *out)
{
  // Leaves out undefined with zero units, which is what the default case builds on.
  value_clear(out);
  switch (v.type)
  {
    case HE_T_BOOL:
    case HE_T_INT: value_int_data_set(out, v.i, v.type, v.units); break;
    case HE_T_FLOAT: value_float_data_set(out, v.f, HE_T_FLOAT, v.units); break;
    case HE_T_STRING: value_string_data_set(out, v.s.data(), uint32_t(v.s.size()), v.units); break;
    default: out->t = v.type == HE_T_NULL ? HE_T_NULL : HE_T_UNDEFINED;
  }
}

bool value_load(const HeValue *in, Value &out)
{
  // Reset before any check, so a failed load leaves no earlier content behind.
  out = Value();
  if (!in)
    return false;
  out.units = in->u;
  switch (in->t)
  {
    case HE_T_UNDEFINED:
    case HE_T_NULL: out.type = in->t; return true;
    case HE_T_BOOL:
    case HE_T_INT:
      out.type = in->t;
      value_int_data(in, &out.i);
      return true;
    case HE_T_FLOAT:
      out.type = HE_T_FLOAT;
      value_float_data(in, &out.f);
      return true;
    case HE_T_STRING:
    {
      const char16_t *chars = nullptr;
      uint32_t len = 0;
      value_string_data(in, &chars, &len);
      out.type = HE_T_STRING;
      // Copies by length, so zeros inside the string survive.
      out.s.assign(chars, len);
      return true;
    }
    default: return false;
  }
}
} // namespace htmlengine
