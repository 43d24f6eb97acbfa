// The operators: arithmetic with its numeric paths, concatenation and metamethods, negation, the bitwise
// operators, ordering and equality, truth, string conversion and the increment forms.
#include "sqarray.h"
#include "sqclass.h"
#include "sqtable.h"
#include "sqvm.h"
#include <debug/tmv_fatal.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

namespace
{
// Carries out the script operators on tagged values for the VM. The bits of both type tags are
// combined so that one test picks the float or the integer path; what fits neither goes on to
// string joining, a metamethod or an error. Comparisons reduce to a three-way number first, which
// is then turned into the result of the operator asked for. Operators return false after raising
// an error, and a caller must then not use the result. Metamethods run script code, so values
// needed afterwards are held in local copies.
inline SQUnsignedInteger32 tags_or(const tagSQObject &a, const tagSQObject &b)
{
  return SQUnsignedInteger32(sq_type(a)) | SQUnsignedInteger32(sq_type(b));
}
// Masking out the integer bit lets float with float and float with integer through. Two integers
// fail, because the float bit is missing.
inline bool float_path(SQUnsignedInteger32 u) { return (u & ~SQUnsignedInteger32(_RT_INTEGER)) == OT_FLOAT; }
// A number (or null, counting as zero) as a float.
inline SQFloat as_float(const tagSQObject &o)
{
  return sq_type(o) == OT_FLOAT ? _float(o) : (sq_type(o) == OT_INTEGER ? SQFloat(_integer(o)) : 0.0f);
}
inline SQInteger as_int(const tagSQObject &o) { return sq_type(o) == OT_INTEGER ? _integer(o) : 0; }
// Equal, or unordered (a NaN on either side).
inline bool float_eq(SQFloat a, SQFloat b) { return a == b || isnan(a) || isnan(b); }

// Sums are done unsigned and converted back, since signed overflow is undefined in C++. The
// largest integer plus 1 wraps to the smallest.
inline SQInteger wrap(SQUnsignedInteger v) { return SQInteger(v); }

// The arithmetic metamethod of an operator character.
bool arith_mm(SQInteger op, SQMetaMethod &mm)
{
  switch (op)
  {
    case '+': mm = MT_ADD; return true;
    case '-': mm = MT_SUB; return true;
    case '*': mm = MT_MUL; return true;
    case '/': mm = MT_DIV; return true;
    case '%': mm = MT_MODULO; return true;
    default: return false;
  }
}

// The delegate is tested before the lookup, so an object without one answers false and closure
// stays as it was.
inline bool delegable_with_mm(SQVM *v, const SQObjectPtr &o, SQMetaMethod mm, SQObjectPtr &closure)
{
  switch (sq_type(o))
  {
    case OT_TABLE:
    case OT_USERDATA:
    case OT_INSTANCE: return _delegable(o)->_delegate && _delegable(o)->GetMetaMethod(v, mm, closure);
    default: return false;
  }
}

// Byte strings: the first unequal byte decides, then the length.
SQInteger string_cmp(const SQString *a, const SQString *b)
{
  const SQInteger n = a->_len < b->_len ? a->_len : b->_len;
  for (SQInteger i = 0; i < n; i++)
    if (a->_val[i] != b->_val[i])
      return SQInteger(uint8_t(a->_val[i])) - SQInteger(uint8_t(b->_val[i]));
  if (a->_len == b->_len)
    return 0;
  // As the C library answers for texts without zero bytes: the longer one's next byte.
  if (a->_len < b->_len)
    return b->_val[n] ? -SQInteger(uint8_t(b->_val[n])) : -1;
  return a->_val[n] ? SQInteger(uint8_t(a->_val[n])) : 1;
}

// A NaN on either side answers -1, whichever way round the operands are. The mixed form below
// answers 0 for it instead.
inline SQInteger float_cmp(SQFloat a, SQFloat b)
{
  if (a < b || isnan(a) || isnan(b))
    return -1;
  return a == b ? 0 : 1;
}
// Mixed integer and float: by value, equal-or-unordered as 0.
inline SQInteger mixed_cmp(SQFloat a, SQFloat b)
{
  if (float_eq(a, b))
    return 0;
  return b <= a ? 1 : -1;
}

// Turns a three-way result into 0 or 1 for the operator. Only the sign counts for the orderings:
// -99 gives 1 for CMP_L and 0 for CMP_G, while CMP_3W passes the number through.
bool cmp_result(SQInteger op, SQInteger r, SQInteger &out)
{
  switch (op)
  {
    case CMP_G: out = r > 0; return true;
    case CMP_GE: out = r >= 0; return true;
    case CMP_L: out = r < 0; return true;
    case CMP_LE: out = r <= 0; return true;
    case CMP_3W: out = r; return true;
    default: G_ASSERT(!"invalid comparison operator"); return false;
  }
}
// The 32-bit result of the jumps: only whether it is zero matters there, so a three-way result keeps its
// sign and never truncates to zero.
inline SQInt32 res32(SQInteger r) { return r > 0 ? 1 : (r < 0 ? -1 : 0); }
} // namespace

// Tries floats, then integers, then string joining, then a metamethod. In the numeric paths the
// result is built in r and stored last, so target may be the same object as a or b and keeps its
// value on an error.
bool SQVM::ARITH_OP(SQUnsignedInteger op, SQObjectPtr &target, const SQObjectPtr &a, const SQObjectPtr &b)
{
  const SQUnsignedInteger32 u = tags_or(a, b);
  if (float_path(u))
  {
    const SQFloat fa = as_float(a), fb = as_float(b);
    SQFloat r;
    switch (op)
    {
      case '+': r = fa + fb; break;
      case '-': r = fa - fb; break;
      case '*': r = fa * fb; break;
      case '/':
        // float_eq also holds for a NaN, so a NaN divisor takes this branch as well as 0.0 and
        // -0.0.
        if (float_eq(fb, 0.0f))
        {
          Raise_Error("float division by zero");
          return false;
        }
        r = fa / fb;
        break;
      case '%':
        if (float_eq(fb, 0.0f))
        {
          Raise_Error("float modulo by zero");
          return false;
        }
        r = fmodf(fa, fb);
        break;
      default: G_ASSERT(!"invalid arithmetic operator"); Raise_Error("invalid arith op %c", int(op)); return false;
    }
    target = r;
    return true;
  }
  if (u == OT_INTEGER)
  {
    const SQInteger ia = _integer(a), ib = _integer(b);
    SQInteger r;
    switch (op)
    {
      case '+': r = wrap(SQUnsignedInteger(ia) + SQUnsignedInteger(ib)); break;
      case '-': r = wrap(SQUnsignedInteger(ia) - SQUnsignedInteger(ib)); break;
      case '*': r = wrap(SQUnsignedInteger(ia) * SQUnsignedInteger(ib)); break;
      case '/':
        if (ib == 0)
        {
          Raise_Error("integer division by zero");
          return false;
        }
        // The true quotient, 2^63, is one more than the largest integer, and the division would
        // trap on common processors.
        if (ib == -1 && ia == INT64_MIN)
        {
          Raise_Error("integer overflow");
          return false;
        }
        r = ia / ib;
        break;
      case '%':
        if (ib == 0)
        {
          Raise_Error("integer modulo by zero");
          return false;
        }
        // -2^63 % -1 would trap: any remainder by -1 is 0.
        r = ib == -1 ? 0 : ia % ib;
        break;
      default: G_ASSERT(!"invalid arithmetic operator"); Raise_Error("invalid arith op %c", int(op)); return false;
    }
    target = r;
    return true;
  }
  // Only + joins strings, and one string operand on either side is enough. It comes before the
  // metamethod lookup, so a table added to a string is converted to text and its add metamethod is
  // not consulted.
  if (op == '+' && (sq_type(a) == OT_STRING || sq_type(b) == OT_STRING))
    return StringCat(a, b, target);
  return ArithMetaMethod(SQInteger(op), a, b, target);
}

bool SQVM::ArithMetaMethod(SQInteger op, const SQObjectPtr &a, const SQObjectPtr &b, SQObjectPtr &target)
{
  SQMetaMethod mm;
  SQObjectPtr closure;
  // Only the left operand is asked for a metamethod. The order of the tests matters, because mm is
  // set only when arith_mm returns true.
  if (arith_mm(op, mm) && delegable_with_mm(this, a, mm, closure))
  {
    Push(a);
    Push(b);
    return CallMetaMethod(closure, mm, 2, target);
  }
  Raise_Error("arith op %c between '%s' and '%s'", int(op), GetTypeName(a), GetTypeName(b));
  return false;
}

bool SQVM::NEG_OP(SQObjectPtr &target, const SQObjectPtr &a)
{
  switch (sq_type(a))
  {
    // Subtracting as unsigned avoids signed overflow; the smallest integer negates to itself.
    case OT_INTEGER: target = SQInteger(0u - SQUnsignedInteger(_integer(a))); return true;
    case OT_FLOAT: target = -_float(a); return true;
    default: break;
  }
  SQObjectPtr closure;
  if (delegable_with_mm(this, a, MT_UNM, closure))
  {
    Push(a);
    // The result arrives in _temp_reg and is swapped in afterwards, so target is untouched if the
    // metamethod fails.
    if (!CallMetaMethod(closure, MT_UNM, 1, _temp_reg))
      return false;
    std::swap(target, _temp_reg);
    return true;
  }
  Raise_Error("attempt to negate a %s", GetTypeName(a));
  return false;
}

// Works on integers only and has no metamethod fallback. A negative shift count shifts the other
// way by its magnitude.
bool SQVM::BW_OP(SQUnsignedInteger op, SQObjectPtr &target, const SQObjectPtr &a, const SQObjectPtr &b)
{
  if (tags_or(a, b) != OT_INTEGER)
  {
    Raise_Error("bitwise op between '%s' and '%s'", GetTypeName(a), GetTypeName(b));
    return false;
  }
  const SQInteger i1 = as_int(a), n = as_int(b);
  // The magnitude unsigned: -2^63 has one.
  const SQUnsignedInteger m = n < 0 ? 0u - SQUnsignedInteger(n) : SQUnsignedInteger(n);
  // What is left of an integer once all its bits are shifted out to the right: copies of its sign.
  const SQInteger fill = i1 < 0 ? -1 : 0;
  // C++ leaves shifts by 64 or more undefined, so both helpers answer those counts themselves. The
  // left shift is done unsigned, so that bits may pass through the sign position.
  auto shl = [&](SQUnsignedInteger k) { return k >= 64 ? SQInteger(0) : SQInteger(SQUnsignedInteger(i1) << k); };
  auto sar = [&](SQUnsignedInteger k) { return k >= 64 ? fill : SQInteger(i1 >> k); };
  SQInteger r;
  switch (op)
  {
    case BW_AND: r = i1 & n; break;
    case BW_OR: r = i1 | n; break;
    case BW_XOR: r = i1 ^ n; break;
    // 8 shifted left by -2 becomes an arithmetic right shift by 2 and gives 2.
    case BW_SHIFTL: r = n >= 0 ? shl(m) : sar(m); break;
    case BW_SHIFTR: r = m >= 64 ? fill : (n >= 0 ? sar(m) : shl(m)); break;
    // Zeros enter from the left whatever the sign, so -1 shifted by 60 gives 15, where the signed
    // shift would give -1.
    case BW_USHIFTR:
      if (m >= 64)
        r = 0;
      else
        r = n >= 0 ? SQInteger(SQUnsignedInteger(i1) >> m) : shl(m);
      break;
    default: G_ASSERT(!"invalid bitwise operator"); Raise_Error("invalid bitwise op %d", int(op)); return false;
  }
  target = r;
  return true;
}

// Gives a negative, zero or positive res, or raises an error when the two have no order. Only the
// sign is meaningful, since strings and _cmp metamethods can return other magnitudes.
bool SQVM::ObjCmp(const SQObjectPtr &a, const SQObjectPtr &b, SQInteger &res)
{
  const SQObjectType ta = sq_type(a), tb = sq_type(b);
  if (ta == tb)
  {
    // The same raw value means equal, which settles identical objects without a metamethod. Floats
    // are left out because a NaN has to reach float_cmp even when its bits match.
    if (ta != OT_FLOAT && _rawval(a) == _rawval(b))
    {
      res = 0;
      return true;
    }
    switch (ta)
    {
      case OT_STRING: res = string_cmp(_string(a), _string(b)); return true;
      // Equal integers were answered above, so only less or greater remains.
      case OT_INTEGER: res = _integer(a) < _integer(b) ? -1 : 1; return true;
      case OT_BOOL: res = _rawval(a) < _rawval(b) ? -1 : 1; return true;
      case OT_FLOAT: res = float_cmp(_float(a), _float(b)); return true;
      case OT_TABLE:
      case OT_USERDATA:
      case OT_INSTANCE:
      {
        SQObjectPtr closure;
        // Only the left operand's _cmp is consulted. Without one, two distinct objects have no
        // order and the comparison raises an error.
        if (delegable_with_mm(this, a, MT_CMP, closure))
        {
          Push(a);
          Push(b);
          SQObjectPtr r;
          if (!CallMetaMethod(closure, MT_CMP, 2, r))
            return false;
          if (sq_type(r) != OT_INTEGER)
          {
            Raise_Error("_cmp must return an integer");
            return false;
          }
          res = _integer(r);
          return true;
        }
        break;
      }
      default: break;
    }
    Raise_CompareError(a, b);
    return false;
  }
  if (sq_isnumeric(a) && sq_isnumeric(b))
  {
    // Both sides become floats, so large integers that differ only in their low digits can compare
    // as equal to the same float.
    res = mixed_cmp(as_float(a), as_float(b));
    return true;
  }
  // Null sorts below a value of any other type, whichever side it is on; two nulls were handled by
  // the same-type branch.
  if (ta == OT_NULL)
  {
    res = -1;
    return true;
  }
  if (tb == OT_NULL)
  {
    res = 1;
    return true;
  }
  Raise_CompareError(a, b);
  return false;
}

// Compares with a plain integer under the rules of ObjCmp, and builds an object for it only to
// report an error.
bool SQVM::ObjCmpI(const SQObjectPtr &a, SQInteger b, SQInteger &res)
{
  switch (sq_type(a))
  {
    case OT_INTEGER: res = _integer(a) == b ? 0 : (_integer(a) < b ? -1 : 1); return true;
    case OT_FLOAT: res = mixed_cmp(_float(a), SQFloat(b)); return true;
    case OT_NULL: res = -1; return true;
    default: Raise_CompareError(a, SQObjectPtr(b)); return false;
  }
}

// The float counterpart of ObjCmpI. A NaN gives -1 when a is a float but 0 when a is an integer,
// as the two helpers differ.
bool SQVM::ObjCmpF(const SQObjectPtr &a, SQFloat b, SQInteger &res)
{
  switch (sq_type(a))
  {
    case OT_FLOAT: res = float_cmp(_float(a), b); return true;
    case OT_INTEGER: res = mixed_cmp(SQFloat(_integer(a)), b); return true;
    case OT_NULL: res = -1; return true;
    default: Raise_CompareError(a, SQObjectPtr(b)); return false;
  }
}

bool SQVM::CMP_OP(SQInteger op, const SQObjectPtr &a, const SQObjectPtr &b, SQObjectPtr &target)
{
  SQInteger r, out;
  if (!ObjCmp(a, b, r) || !cmp_result(op, r, out))
    return false;
  // A three-way comparison stores an integer. The others store a bool, which is what the != 0 is
  // for.
  if (op == CMP_3W)
    target = out;
  else
    target = out != 0;
  return true;
}

bool SQVM::CMP_OP_RES(SQInteger op, const SQObjectPtr &a, const SQObjectPtr &b, SQInt32 &res)
{
  SQInteger r, out;
  // r is filled by the first call before the second reads it, and the short circuit keeps out from
  // being used when either fails.
  if (!ObjCmp(a, b, r) || !cmp_result(op, r, out))
    return false;
  res = res32(out);
  return true;
}

bool SQVM::CMP_OP_RESI(SQInteger op, const SQObjectPtr &a, SQInteger b, SQInt32 &res)
{
  SQInteger r, out;
  if (!ObjCmpI(a, b, r) || !cmp_result(op, r, out))
    return false;
  res = res32(out);
  return true;
}

bool SQVM::CMP_OP_RESF(SQInteger op, const SQObjectPtr &a, SQFloat b, SQInt32 &res)
{
  SQInteger r, out;
  if (!ObjCmpF(a, b, r) || !cmp_result(op, r, out))
    return false;
  res = res32(out);
  return true;
}

// Never raises an error or runs a metamethod. Objects are equal only when they are the same
// object, and strings compare by pointer too, which relies on their being interned. 1 equals 1.0,
// but a number never equals a string.
bool SQVM::IsEqual(const SQObjectPtr &a, const SQObjectPtr &b)
{
  if (sq_type(a) == sq_type(b))
    return sq_type(a) == OT_FLOAT ? float_eq(_float(a), _float(b)) : _rawval(a) == _rawval(b);
  if (sq_isnumeric(a) && sq_isnumeric(b))
    return float_eq(as_float(a), as_float(b));
  return false;
}

// Floats need their own test because -0.0 has nonzero bits; 0.0, -0.0 and NaN all count as false.
// For the rest a zero raw value is false, such as null, false or the integer 0, while an object
// has a nonzero pointer and is true.
bool SQVM::IsFalse(const SQObjectPtr &a)
{
  if (sq_type(a) == OT_FLOAT)
    return float_eq(_float(a), 0.0f);
  return _rawval(a) == 0;
}

// Strings come back as they are and simple values are formatted in buf. Other types may supply a
// _tostring metamethod.
bool SQVM::ToString(const SQObjectPtr &o, SQObjectPtr &res)
{
  char buf[48];
  switch (sq_type(o))
  {
    case OT_STRING: res = o; return true;
    case OT_INTEGER: snprintf(buf, sizeof(buf), "%ld", long(_integer(o))); break;
    case OT_FLOAT:
      snprintf(buf, sizeof(buf), "%g", double(_float(o)));
      // Independent of the C locale's decimal separator.
      for (char *p = buf; *p; p++)
        if (*p == ',')
          *p = '.';
      break;
    case OT_BOOL: snprintf(buf, sizeof(buf), "%s", _rawval(o) ? "true" : "false"); break;
    case OT_NULL: snprintf(buf, sizeof(buf), "null"); break;
    default:
    {
      SQObjectPtr closure;
      if (delegable_with_mm(this, o, MT_TOSTRING, closure))
      {
        Push(o);
        SQObjectPtr r;
        if (!CallMetaMethod(closure, MT_TOSTRING, 1, r))
          return false;
        // A metamethod result that isn't a string is dropped and the default text with type name
        // and address is used; only a failed call is an error.
        if (sq_type(r) == OT_STRING)
        {
          res = std::move(r);
          return true;
        }
      }
      snprintf(buf, sizeof(buf), "(%s : 0x%p)", GetTypeName(o), _userpointer(o));
      break;
    }
  }
  // The length -1 has the text measured up to its terminator.
  res = SQObjectPtr(_sharedstate, buf, -1);
  return true;
}

namespace
{
// The two texts joined in the shared state's scratch pad and interned.
__attribute__((noinline)) bool join_through_pad(SQVM *vm, const SQObjectPtr &str, const SQObjectPtr &obj,
  SQObjectPtr &dest)
{
  // These hold references to both texts, so neither can be freed while it is being copied.
  SQObjectPtr a, b;
  if (!vm->ToString(str, a) || !vm->ToString(obj, b))
    return false;
  const SQInteger la = _string(a)->_len, lb = _string(b)->_len;
  // Asked for only after both conversions, because a _tostring metamethod may itself join strings
  // and overwrite the pad. For "ab" and "cde" it asks for 6 bytes and makes a string of length 5.
  char *s = vm->_sharedstate->GetScratchPad(la + lb + 1);
  memcpy(s, _stringval(a), size_t(la));
  memcpy(s + la, _stringval(b), size_t(lb));
  dest = SQObjectPtr(vm->_sharedstate, s, la + lb);
  return true;
}
} // namespace

// Growing in place needs the destination to be the left operand itself, compared by address, and
// both sides to be strings. If AppendInPlace declines, the join through the pad gives the same
// text.
bool SQVM::StringCat(const SQObjectPtr &str, const SQObjectPtr &obj, SQObjectPtr &dest)
{
  // `s = s + t` of two strings: s's string may grow in place.
  if (&dest == &str && sq_type(str) == OT_STRING && sq_type(obj) == OT_STRING &&
      _sharedstate->_stringtable->AppendInPlace(dest, _string(obj)))
    return true;
  return join_through_pad(this, str, obj, dest);
}

// Postfix increment of a local: target receives the old value and a the new one. With a at 5 and
// incr 1, target becomes 5 and a becomes 6.
bool SQVM::PLOCAL_INC(SQInteger op, SQObjectPtr &target, SQObjectPtr &a, const SQObjectPtr &incr)
{
  SQObjectPtr tmp;
  if (!ARITH_OP(SQUnsignedInteger(op), tmp, a, incr))
    return false;
  // Copied before a is overwritten, as the old value would be lost otherwise.
  target = a;
  a = std::move(tmp);
  return true;
}

// Increments a slot of a container. Tables, arrays and instance fields found directly take a short
// path; the rest goes through the VM's general Get and Set. With 5 in the slot and incr 1, the
// slot becomes 6 and target is 5 for postfix or 6 for prefix.
bool SQVM::DerefInc(SQInteger op, SQObjectPtr &target, const SQObjectPtr &selfin, const SQObjectPtr &keyin,
  const SQObjectPtr &incrin, bool postfix)
{
  // target may be one of the operands' registers.
  const SQObjectPtr self = selfin, key = keyin, incr = incrin;
  // Needed up front because the direct paths write into the container without going through Set.
  if (self._flags & SQOBJ_FLAG_IMMUTABLE)
  {
    Raise_Error("trying to modify immutable '%s'", GetTypeName(self));
    return false;
  }
  SQObjectPtr old, res;
  switch (sq_type(self))
  {
    case OT_TABLE:
      if (_table(self)->Get(key, old))
      {
        if (!ARITH_OP(SQUnsignedInteger(op), res, old, incr))
          return false;
        // Stored only once the arithmetic has succeeded, so a failed operation leaves both the
        // slot and target as they were.
        _table(self)->Set(key, res);
        target = postfix ? old : res;
        return true;
      }
      break;
    case OT_ARRAY:
      if (sq_isnumeric(key))
      {
        // As unsigned, a negative index such as -1 is larger than any size, so it falls through to
        // the general path.
        const SQUnsignedInteger n = SQUnsignedInteger(sq_numeric_to_integer(key));
        if (n < SQUnsignedInteger(_array(self)->Size()))
        {
          old = sq_realval(_array(self)->_values[uint32_t(n)]);
          if (!ARITH_OP(SQUnsignedInteger(op), res, old, incr))
            return false;
          _array(self)->_values[uint32_t(n)] = res;
          target = postfix ? old : res;
          return true;
        }
      }
      break;
    case OT_INSTANCE:
    {
      SQInstance *inst = _instance(self);
      SQObjectPtr idx;
      // The class maps a member name to an encoded integer that also tells fields from methods.
      // Methods are left to the general path.
      if (inst->_class->_members->Get(key, idx) && sq_type(idx) == OT_INTEGER && !_ismethod(idx))
      {
        inst->GetMember(_integer(idx), old);
        if (!ARITH_OP(SQUnsignedInteger(op), res, old, incr))
          return false;
        const SQUnsignedInteger32 i = SQUnsignedInteger32(_member_idx(idx));
        // Script fields live in the instance's _values. The others are native fields, whose setter
        // can refuse a value of the wrong type.
        if (_isfield(idx))
          inst->_values[i] = res;
        else if (!inst->SetNativeField(i, res))
        {
          Raise_Error("type mismatch in native field assignment");
          return false;
        }
        target = postfix ? old : res;
        return true;
      }
      break;
    }
    default: break;
  }
  // The three steps run in order and stop at the first failure, so nothing is written back unless
  // the read and the arithmetic both succeeded.
  if (!Get(self, key, old, 0) || !ARITH_OP(SQUnsignedInteger(op), res, old, incr) || !Set(self, key, res))
    return false;
  target = postfix ? old : res;
  return true;
}
