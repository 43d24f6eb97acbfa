// Member reads and writes of an instance: field values, native fields in the inline user-data block and
// the class's methods.
#include "sqclass.h"
#include <string.h>

// idx is a packed value from the class's member table and must be valid for this class: its type
// bits choose the store, the masked rest is the position in it. Field values lie in the instance,
// while methods are read from the class and so are shared by its instances.
void SQInstance::GetMember(SQInteger idx, SQObjectPtr &dest) const
{
  const SQUnsignedInteger32 i = SQUnsignedInteger32(idx & SQ_MEMBER_IDX_MASK);
  switch (idx & SQ_MEMBER_TYPE_MASK)
  {
    case SQ_MEMBER_TYPE_FIELD: dest = sq_realval(_values[i]); break;
    case SQ_MEMBER_TYPE_NATIVE_FIELD: GetNativeField(i, dest); break;
    default: dest = _class->_methods[i].val; break;
  }
}

void SQInstance::GetNativeField(unsigned index, SQObjectPtr &out) const
{
  const SQNativeFieldDesc &d = _class->_nativefields[index];
  // The offset counts bytes, so values are copied out with memcpy, which asks for no alignment of
  // the address.
  const char *p = UserDataBlock() + d.offset;
  switch (d.type)
  {
    case SQ_NATIVE_FIELD_FLOAT32:
    {
      float f;
      memcpy(&f, p, sizeof(f));
      out = SQFloat(f);
      break;
    }
    case SQ_NATIVE_FIELD_FLOAT64:
    {
      double f;
      memcpy(&f, p, sizeof(f));
      out = SQFloat(f);
      break;
    }
    case SQ_NATIVE_FIELD_INT32:
    {
      int32_t n;
      memcpy(&n, p, sizeof(n));
      out = SQInteger(n);
      break;
    }
    case SQ_NATIVE_FIELD_INT64:
    {
      int64_t n;
      memcpy(&n, p, sizeof(n));
      out = SQInteger(n);
      break;
    }
    case SQ_NATIVE_FIELD_BOOL:
    {
      // The bool carries the byte as stored, so a native writer's 2 reads back as a true whose payload is 2.
      SQObjectPtr b(*p != 0);
      b._unVal.nInteger = SQInteger(uint8_t(*p));
      out = std::move(b);
      break;
    }
    default: break;
  }
}

bool SQInstance::SetNativeField(unsigned index, const SQObjectPtr &val)
{
  const SQNativeFieldDesc &d = _class->_nativefields[index];
  char *p = UserDataBlock() + d.offset;
  const bool isint = sq_type(val) == OT_INTEGER, isfloat = sq_type(val) == OT_FLOAT;
  switch (d.type)
  {
    case SQ_NATIVE_FIELD_FLOAT32:
    case SQ_NATIVE_FIELD_FLOAT64:
    {
      if (!isint && !isfloat)
        return false;
      if (d.type == SQ_NATIVE_FIELD_FLOAT32)
      {
        const float f = isfloat ? _float(val) : float(_integer(val));
        memcpy(p, &f, sizeof(f));
      }
      else
      {
        const double f = isfloat ? double(_float(val)) : double(_integer(val));
        memcpy(p, &f, sizeof(f));
      }
      return true;
    }
    case SQ_NATIVE_FIELD_INT32:
    case SQ_NATIVE_FIELD_INT64:
    {
      if (!isint && !isfloat)
        return false;
      const SQInteger n = sq_numeric_to_integer(val);
      if (d.type == SQ_NATIVE_FIELD_INT32)
      {
        // The low 32 bits are kept and the rest is dropped without an error: 4294967301, which is
        // 2^32 + 5, is stored as 5, and 2147483648 reads back as -2147483648.
        const int32_t low = int32_t(uint32_t(SQUnsignedInteger(n)));
        memcpy(p, &low, sizeof(low));
      }
      else
        memcpy(p, &n, sizeof(n));
      return true;
    }
    case SQ_NATIVE_FIELD_BOOL:
      // The whole payload is compared with zero, so the integer 256 is stored as 1 although its
      // low byte is 0. A float is refused here, while the numeric fields above refuse a bool.
      if (sq_type(val) != OT_BOOL && !isint)
        return false;
      *p = _rawval(val) != 0 ? 1 : 0;
      return true;
    default: return true;
  }
}

// False means that nothing was written: the key has no integer index in the class, it names a
// method, or a native field refused the type of the value.
bool SQInstance::Set(const SQObjectPtr &key, const SQObjectPtr &val)
{
  SQObjectPtr idx;
  if (!_class->_members->Get(key, idx) || sq_type(idx) != OT_INTEGER)
    return false;
  const SQUnsignedInteger32 i = SQUnsignedInteger32(_member_idx(idx));
  if (_isfield(idx))
  {
    _values[i] = val;
    return true;
  }
  if (_isnativefield(idx))
    return SetNativeField(i, val);
  return false;
}
