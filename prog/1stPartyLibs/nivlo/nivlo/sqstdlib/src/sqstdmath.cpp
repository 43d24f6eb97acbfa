// The math library's functions and constants.
#include <sqstdlib/sqstdmath.h>
#include <sqstdlib/sqstdstream.h>
#include <math.h>
#include <sqstate.h>
#include <sqvm.h>

namespace
{
constexpr SQFloat TWO_POW_23 = 8388608.0f;
// Must agree with the mask in math_rand, since scripts see it as RAND_MAX.
constexpr SQInteger RAND_MAX_VALUE = 0x7FFFFFFF;

// The result of sq_getfloat is not checked; the callers rely on the declarations in mathlib_funcs,
// which type these arguments as number.
SQFloat farg(HSRAVODIZVM v, SQInteger idx)
{
  SQFloat f = 0;
  sq_getfloat(v, idx, &f);
  return f;
}

SQInteger push_float(HSRAVODIZVM v, SQFloat f)
{
  sq_pushfloat(v, f);
  return 1;
}

// Turns a float function into a native, one instantiation per function. Stack slot 1 is `this`, so
// the first argument is in slot 2.
template <SQFloat (*F)(SQFloat)>
SQInteger unary(HSRAVODIZVM v)
{
  return push_float(v, F(farg(v, 2)));
}

template <SQFloat (*F)(SQFloat, SQFloat)>
SQInteger binary(HSRAVODIZVM v)
{
  return push_float(v, F(farg(v, 2), farg(v, 3)));
}

SQFloat f_sqrt(SQFloat x) { return sqrtf(x); }
SQFloat f_sin(SQFloat x) { return sinf(x); }
SQFloat f_cos(SQFloat x) { return cosf(x); }
// Input just outside the domain, such as 1.0000001 after rounding, gives the value at the nearer
// end instead of NaN. A NaN fails both comparisons and reaches asinf.
SQFloat f_asin(SQFloat x) { return x < -1.0f ? -1.5707964f : x > 1.0f ? 1.5707964f : asinf(x); }
SQFloat f_acos(SQFloat x) { return x < -1.0f ? 3.1415927f : x > 1.0f ? 0.0f : acosf(x); }
SQFloat f_log(SQFloat x) { return logf(x); }
SQFloat f_log10(SQFloat x) { return log10f(x); }
SQFloat f_tan(SQFloat x) { return tanf(x); }
SQFloat f_atan(SQFloat x) { return atanf(x); }
SQFloat f_atan2(SQFloat y, SQFloat x) { return atan2f(y, x); }
SQFloat f_pow(SQFloat x, SQFloat y) { return powf(x, y); }
SQFloat f_exp(SQFloat x) { return expf(x); }
SQFloat f_fabs(SQFloat x) { return fabsf(x); }

// Values of 2^23 and beyond (and NaN and the infinities) have no fraction: they stay as they are.
bool has_fraction_range(SQFloat x) { return fabsf(x) < TWO_POW_23; }

// The cast truncates toward zero, which is already the floor for positive values; negative ones
// may need one step down: -2.5 becomes -2, and as -2.5 is less than -2 the result is -3. The range
// test must come first, because casting a NaN or a float too large for the integer type is
// undefined.
SQFloat f_floor(SQFloat x)
{
  if (!has_fraction_range(x))
    return x;
  const SQFloat t = SQFloat(SQInteger(x));
  return x < t ? t - 1.0f : t;
}

// The mirror of f_floor: 2.5 truncates to 2 and is raised to 3, while -2.5 truncates to -2, which
// is already its ceiling.
SQFloat f_ceil(SQFloat x)
{
  if (!has_fraction_range(x))
    return x;
  const SQFloat t = SQFloat(SQInteger(x));
  return x > t ? t + 1.0f : t;
}

SQFloat f_round(SQFloat x)
{
  if (!has_fraction_range(x))
    return x;
  // The addend is the largest float below 0.5. Adding 0.5 itself to 0.49999997 would round up to
  // 1.0 and give 1 instead of 0. Exact halves still go away from zero, because their sum rounds up
  // in float: 2.5 gives 3 and, with the sign put back, -2.5 gives -3.
  const SQFloat r = SQFloat(SQInteger(fabsf(x) + 0.49999997f));
  return x < 0 ? -r : r;
}

SQInteger math_srand(HSRAVODIZVM v)
{
  SQInteger seed = 0;
  if (SQ_FAILED(sq_getinteger(v, 2, &seed)))
    return sq_throwerror(v, "invalid param");
  // Only the low 32 bits of the seed count, so 4294967301 gives the same sequence as 5. The state
  // belongs to the VM's shared state, not to this call's VM alone.
  _thread_ss(v)->_rand_state = SQUnsignedInteger32(seed);
  return 0;
}

SQInteger math_rand(HSRAVODIZVM v)
{
  SQUnsignedInteger32 &state = _thread_ss(v)->_rand_state;
  // A linear congruential step, modulo 2^32 through unsigned wrap-around. The low bits of such a
  // generator repeat quickly, so the upper half is folded into them before the mask drops the top
  // bit. After srand(0) the state becomes 1013904223 and the call returns 1013894961.
  state = state * 1664525u + 1013904223u;
  sq_pushinteger(v, SQInteger((state ^ (state >> 16)) & 0x7FFFFFFFu));
  return 1;
}

SQInteger math_abs(HSRAVODIZVM v)
{
  // The result keeps the argument's type: a float stays a float and an integer is never passed
  // through one, which would lose digits of large values.
  if (sq_gettype(v, 2) == OT_FLOAT)
    return push_float(v, fabsf(farg(v, 2)));
  SQInteger i = 0;
  sq_getinteger(v, 2, &i);
  // The most negative integer has no positive counterpart: it stays as it is rather than overflowing.
  sq_pushinteger(v, i < 0 ? SQInteger(0 - SQUnsignedInteger(i)) : i);
  return 1;
}

// -1, 0 or 1 as a compares with b; false when they cannot be compared.
bool compare(HSRAVODIZVM v, SQInteger a, SQInteger b, SQInteger &res)
{
  HSQOBJECT oa{}, ob{};
  sq_getstackobj(v, a, &oa);
  sq_getstackobj(v, b, &ob);
  return sq_cmpraw(v, &oa, &ob, &res);
}

// SIGN turns one comparison into both functions: 1 keeps the larger value, -1 the smaller. best is
// a stack index, not a number, so the winning argument is returned with its own type. The test is
// strict, so among equal arguments the first wins.
template <int SIGN>
SQInteger min_max(HSRAVODIZVM v)
{
  const SQInteger top = sq_gettop(v);
  SQInteger best = 2;
  for (SQInteger i = 3; i <= top; i++)
  {
    const SQObjectType t = sq_gettype(v, i);
    if (!(t & SQOBJECT_NUMERIC))
    {
      // Stack slots count `this`, so slot 4 is reported as argument 3.
      v->Raise_ParamTypeError(i - 1, _RT_INTEGER | _RT_FLOAT, t, SIGN > 0 ? "max" : "min");
      return SQ_ERROR;
    }
    SQInteger res = 0;
    if (!compare(v, i, best, res))
      return sq_throwerror(v, "Internal error, comparison failed");
    if (res * SIGN > 0)
      best = i;
  }
  sq_push(v, best);
  return 1;
}

// The bounds are compared before the value, so a reversed range is an error whatever x is. The
// chosen argument is pushed as it stands, with its own type: clamp(5, 0, 3) finds 5 above 3 and
// pushes slot 4.
SQInteger math_clamp(HSRAVODIZVM v)
{
  SQInteger res = 0;
  if (!compare(v, 3, 4, res))
    return sq_throwerror(v, "Internal error, comparison failed");
  if (res > 0)
    return sq_throwerror(v, "Invalid clamp range: min>max");
  if (!compare(v, 2, 3, res))
    return sq_throwerror(v, "Internal error, comparison failed");
  if (res < 0)
  {
    sq_push(v, 3);
    return 1;
  }
  if (!compare(v, 2, 4, res))
    return sq_throwerror(v, "Internal error, comparison failed");
  sq_push(v, res > 0 ? 4 : 2);
  return 1;
}

// Depth 1 hashes a container by its type alone, so [1] and [2] get the same value here; deep_hash
// with a depth of 2 or more also takes in their elements.
SQInteger math_hash(HSRAVODIZVM v)
{
  SQInteger h = 0;
  if (SQ_FAILED(sqstd_hash_value(v, 2, 1, &h)))
    return SQ_ERROR;
  sq_pushinteger(v, h);
  return 1;
}

SQInteger math_deep_hash(HSRAVODIZVM v)
{
  SQInteger depth = 200;
  if (sq_gettop(v) > 2 && SQ_FAILED(sq_getinteger(v, 3, &depth)))
    return sq_throwerror(v, "invalid param");
  // The hasher expects a depth of at least 1 for the top value, so smaller depths are refused
  // here.
  if (depth < 1)
    return sq_throwerror(v, "hashing depth must be >= 1");
  SQInteger h = 0;
  if (SQ_FAILED(sqstd_hash_value(v, 2, depth, &h)))
    return SQ_ERROR;
  sq_pushinteger(v, h);
  return 1;
}

// The declaration strings carry the argument types and counts that the natives above rely on.
// srand and rand are not marked pure, because both change the generator's state. The null row ends
// the list.
const SQRegFunctionFromStr mathlib_funcs[] = {
  {unary<f_sqrt>, "pure fastcall sqrt(x: number): number", "Returns the square root of x"},
  {unary<f_sin>, "pure fastcall sin(x: number): number", "Returns the sine of x (in radians)"},
  {unary<f_cos>, "pure fastcall cos(x: number): number", "Returns the cosine of x (in radians)"},
  {unary<f_asin>, "pure fastcall asin(x: number): number", "Returns the arcsine of x"},
  {unary<f_acos>, "pure fastcall acos(x: number): number", "Returns the arccosine of x"},
  {unary<f_log>, "pure fastcall log(x: number): number", "Returns the natural logarithm of x"},
  {unary<f_log10>, "pure fastcall log10(x: number): number", "Returns the base-10 logarithm of x"},
  {unary<f_tan>, "pure fastcall tan(x: number): number", "Returns the tangent of x (in radians)"},
  {unary<f_atan>, "pure fastcall atan(x: number): number", "Returns the arctangent of x"},
  {binary<f_atan2>, "pure fastcall atan2(y: number, x: number): number",
    "Returns the arctangent of y/x using the signs to determine the quadrant"},
  {binary<f_pow>, "pure fastcall pow(x: number, y: number): number", "Returns x raised to the power y"},
  {unary<f_floor>, "pure fastcall floor(x: number): number", "Rounds x downward to the nearest integer"},
  {unary<f_ceil>, "pure fastcall ceil(x: number): number", "Rounds x upward to the nearest integer"},
  {unary<f_round>, "pure fastcall round(x: number): number", "Rounds x to the nearest integer"},
  {unary<f_exp>, "pure fastcall exp(x: number): number", "Returns e raised to the power of x"},
  {math_srand, "fastcall srand(seed: int)", "Sets the seed for rand()"},
  {math_rand, "fastcall rand(): int", "Returns a random integer in range 0..RAND_MAX"},
  {unary<f_fabs>, "pure fastcall fabs(x: number): float", "Returns the absolute value of float(x)"},
  {math_abs, "pure fastcall abs(x: number): number", "Returns the absolute value of x"},
  {min_max<-1>, "pure fastcall min(x: number, y: number, ...: number): number",
    "Returns the minimum value from the arguments"},
  {min_max<1>, "pure fastcall max(x: number, y: number, ...: number): number",
    "Returns the maximum value from the arguments"},
  {math_clamp, "pure fastcall clamp(x: number, min: number, max: number): number", "Clamps x to the range [min, max]"},
  {math_hash, "pure hash(obj): int", "Returns a hash value for the given object"},
  {math_deep_hash, "pure deep_hash(obj, [depth: int]): int",
    "Returns a hash value for the given object, hashing nested objects up to the specified depth"},
  {nullptr, nullptr, nullptr}};

// Expects the target table on top of the stack and leaves it there. The overload taken decides
// whether scripts see an integer or a float.
void add_constant(HSRAVODIZVM v, const char *name, SQInteger i)
{
  sq_pushstring(v, name, -1);
  sq_pushinteger(v, i);
  sq_newslot(v, -3, SQFalse);
}

void add_constant(HSRAVODIZVM v, const char *name, SQFloat f)
{
  sq_pushstring(v, name, -1);
  sq_pushfloat(v, f);
  sq_newslot(v, -3, SQFalse);
}
} // namespace

SQRESULT sqstd_register_mathlib(HSRAVODIZVM v)
{
  sqstd_register_functions(v, mathlib_funcs);
  // Added to the state rather than assigned, unlike srand, which sets it outright; a script that
  // needs a repeatable sequence must call srand after registration.
  _thread_ss(v)->_rand_state += sq_generate_seed();
  add_constant(v, "RAND_MAX", RAND_MAX_VALUE);
  // The cast selects the float overload; a plain double would be ambiguous between the two.
  add_constant(v, "PI", SQFloat(3.14159265358979323846));
  add_constant(v, "FLT_MAX", 3.4028235e38f);
  add_constant(v, "FLT_MIN", 1.1754944e-38f);
  return 0;
}
