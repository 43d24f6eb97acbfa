// The native module "tamro.math": the engine's vectors, colours, affine matrix and quaternion as script
// classes whose instances embed their value, the 2D Catmull-Rom spline builder, and the rotation and
// remapping functions. Every operation that makes a value pushes a new instance holding a copy.
#include "sqbindTamroMathOps.h"
#include <bindNivloEx/sqbindTamroMath.h>
#include <debug/tmv_fatal.h>
#include <math/tmv_catmullRomSpline.h>
#include <math/tmv_color.h>
#include <math/tmv_ipoint2.h>
#include <math/tmv_ipoint3.h>
#include <math/tmv_ipoint4.h>
#include <math/tmv_point2.h>
#include <math/tmv_rotation.h>
#include <sqmodules/sqmodules.h>

using CatmullRomSplineBuilder2D = CatmullRomSplineBuilder<Point2>;

// The text forms ("_tostring") of the classes that have their own.
namespace Sqbind
{
namespace
{
// The common front of the text forms below: format runs on a checked value and its result, the
// count of pushed values, is passed on. For a wrong `this` the error is already raised by
// checked_instance, so SQ_ERROR is returned without a second message.
template <class T, class F>
SQInteger format_checked(HSRAVODIZVM vm, F &&format)
{
  const T *v = bindnivlo::mathops::checked_instance<T>(vm, 1);
  return v ? format(*v) : SQ_ERROR;
}
} // namespace

// C++ requires an explicit specialisation to be declared before the first use that would
// instantiate the general template, so these stand ahead of the class bindings. A new one belongs
// here too.
template <>
struct InstanceToString<Point2>
{
  static SQInteger Format(HSRAVODIZVM vm)
  {
    return format_checked<Point2>(vm, [vm](const Point2 &p) {
      // %g keeps six significant digits, so 1234567 prints as 1.23457e+06. The text is for
      // reading; __getstate is the form that keeps the exact value.
      return bindnivlo::mathops::push_text(vm, "Point2(%g, %g)", double(p.x), double(p.y));
    });
  }
};
template <>
struct InstanceToString<Point3>
{
  static SQInteger Format(HSRAVODIZVM vm)
  {
    return format_checked<Point3>(vm, [vm](const Point3 &p) {
      return bindnivlo::mathops::push_text(vm, "Point3(%g, %g, %g)", double(p.x), double(p.y), double(p.z));
    });
  }
};
template <>
struct InstanceToString<Point4>
{
  static SQInteger Format(HSRAVODIZVM vm)
  {
    return format_checked<Point4>(vm, [vm](const Point4 &p) {
      return bindnivlo::mathops::push_text(vm, "Point4(%g, %g, %g, %g)", double(p.x), double(p.y), double(p.z),
        double(p.w));
    });
  }
};
template <>
struct InstanceToString<DPoint3>
{
  static SQInteger Format(HSRAVODIZVM vm)
  {
    return format_checked<DPoint3>(vm, [vm](const DPoint3 &p) {
      return bindnivlo::mathops::push_text(vm, "DPoint3(%lg, %lg, %lg)", p.x, p.y, p.z);
    });
  }
};
template <>
struct InstanceToString<IPoint2>
{
  static SQInteger Format(HSRAVODIZVM vm)
  {
    return format_checked<IPoint2>(vm,
      [vm](const IPoint2 &p) { return bindnivlo::mathops::push_text(vm, "IPoint2(%d, %d)", p.x, p.y); });
  }
};
template <>
struct InstanceToString<IPoint3>
{
  static SQInteger Format(HSRAVODIZVM vm)
  {
    return format_checked<IPoint3>(vm,
      [vm](const IPoint3 &p) { return bindnivlo::mathops::push_text(vm, "IPoint3(%d, %d, %d)", p.x, p.y, p.z); });
  }
};
template <>
struct InstanceToString<IPoint4>
{
  static SQInteger Format(HSRAVODIZVM vm)
  {
    return format_checked<IPoint4>(vm, [vm](const IPoint4 &p) {
      return bindnivlo::mathops::push_text(vm, "IPoint4(%d, %d, %d, %d)", p.x, p.y, p.z, p.w);
    });
  }
};
template <>
struct InstanceToString<Color3>
{
  static SQInteger Format(HSRAVODIZVM vm)
  {
    return format_checked<Color3>(vm, [vm](const Color3 &c) {
      return bindnivlo::mathops::push_text(vm, "Color3(%g, %g, %g)", double(c.r), double(c.g), double(c.b));
    });
  }
};
template <>
struct InstanceToString<Color4>
{
  static SQInteger Format(HSRAVODIZVM vm)
  {
    return format_checked<Color4>(vm, [vm](const Color4 &c) {
      return bindnivlo::mathops::push_text(vm, "Color4(%g, %g, %g, %g)", double(c.r), double(c.g), double(c.b),
        double(c.a));
    });
  }
};
template <>
struct InstanceToString<TMatrix>
{
  static SQInteger Format(HSRAVODIZVM vm)
  {
    return format_checked<TMatrix>(vm, [vm](const TMatrix &tm) {
      // The first three triples are printed with nine significant digits, which is enough to get
      // the same float back from the text; the last one has the six digits of plain %g. The
      // identity gives "TMatrix([1, 0, 0] [0, 1, 0] [0, 0, 1] [0, 0, 0])".
      const float(&m)[4][3] = tm.m;
      return bindnivlo::mathops::push_text(vm,
        "TMatrix([%.9g, %.9g, %.9g] [%.9g, %.9g, %.9g] [%.9g, %.9g, %.9g] [%g, %g, %g])", double(m[0][0]),
        double(m[0][1]), double(m[0][2]), double(m[1][0]), double(m[1][1]), double(m[1][2]), double(m[2][0]),
        double(m[2][1]), double(m[2][2]), double(m[3][0]), double(m[3][1]), double(m[3][2]));
    });
  }
};
template <>
struct InstanceToString<Quat>
{
  static SQInteger Format(HSRAVODIZVM vm)
  {
    return format_checked<Quat>(vm, [vm](const Quat &q) {
      return bindnivlo::mathops::push_text(vm, "Quat(%g, %g, %g, %g)", double(q.x), double(q.y), double(q.z),
        double(q.w));
    });
  }
};
} // namespace Sqbind

namespace bindnivlo
{
using namespace mathops;

namespace
{
// The type of one stored component, from which math_flt_vector_ctor picks its buffer. It must
// match the fields of T, because the buffer is copied over the value byte by byte: DPoint3 is 3
// doubles, 24 bytes, and would fail the size assertion in vector_ctor with float.
template <class T>
struct Components
{
  using type = float;
};
template <>
struct Components<DPoint3>
{
  using type = double;
};

// Components in field order from the arguments from 2 on; false when one of them is not a number (the
// constructor's type mask admits an instance in the first slot).
template <class C>
bool read_components(HSRAVODIZVM vm, C *out, int n)
{
  for (int i = 0; i < n; i++)
  {
    // Argument i is at slot 2 + i, since slot 1 is `this`. On failure the components before i are
    // already written to out, so callers that check the result drop the whole buffer.
    if (!is_number(vm, 2 + i))
      return false;
    // Integers take the low 32 bits and drop fractions toward zero: 4294967297 becomes 1 and -1.7
    // becomes -1. No range error is raised.
    if constexpr (std::is_same_v<C, int32_t>)
      out[i] = read_int32(vm, 2 + i);
    else
      out[i] = C(float(Sqbind::detail::getAsFloat(vm, 2 + i)));
  }
  return true;
}

const char *const ALL_NUMBERS = "All components must be numbers";

// The vector constructors: no argument (zero), an instance of the class (a copy) or N components.
template <class T, class C, int N>
SQInteger vector_ctor(HSRAVODIZVM vm)
{
  static_assert(sizeof(T) == sizeof(C) * N, "a value of N components");
  const SQInteger argc = sq_gettop(vm) - 1;
  // A single argument is taken as a copy source, not as a component, because N is at least 2 in
  // the classes bound here. So Point3(5) fails as a copy, and Point3(1, 2) fails here with "2
  // provided, 0, 1 or 3 expected".
  if (argc != 0 && argc != 1 && argc != N)
    return sqstd_throwerrorf(vm, "Invalid arguments count: %d provided, 0, 1 or %d expected", int(argc), N);
  T value{};
  if (argc == 1)
  {
    const T *src = instance_or_null<T>(vm, 2);
    if (!src)
      return sq_throwerror(vm, "Invalid type passed to copy ctor");
    value = *src;
  }
  else if (argc == N)
  {
    C comps[N];
    if (!read_components(vm, comps, N))
      return sq_throwerror(vm, ALL_NUMBERS);
    // Relies on T being nothing but its N components in argument order, which the assertion above
    // checks by size alone. The cast to void * keeps compilers from warning about a raw write to a
    // class type.
    memcpy(static_cast<void *>(&value), comps, sizeof(T));
  }
  return construct_value(vm, value);
}
} // namespace

// The float or double kind, as Components<T> says. It only fixes the component type; counting,
// copying and errors are in vector_ctor.
template <class T, int N>
SQInteger math_flt_vector_ctor(HSRAVODIZVM vm)
{
  return vector_ctor<T, typename Components<T>::type, N>(vm);
}

template <class T, int N>
SQInteger math_int_vector_ctor(HSRAVODIZVM vm)
{
  return vector_ctor<T, int32_t, N>(vm);
}

SQInteger e3dcolor_ctor(HSRAVODIZVM vm)
{
  const SQInteger argc = sq_gettop(vm) - 1;
  E3DCOLOR value(0u);
  if (argc == 1)
  {
    // One number is the whole packed colour. Its low 32 bits are taken, so 4294967295 and -1 both
    // give 0xFFFFFFFF.
    if (is_number(vm, 2))
      value.u = uint32_t(read_int32(vm, 2));
    else if (const E3DCOLOR *src = instance_or_null<E3DCOLOR>(vm, 2))
      value = *src;
    else
      return sq_throwerror(vm, "Invalid argument for copy ctor");
  }
  else if (argc == 3 || argc == 4)
  {
    // The preset 255 is left in place when three components are given, so E3DCOLOR(10, 20, 30) is
    // opaque, while a call without arguments gives 0 in all four channels.
    int32_t c[4] = {0, 0, 0, 255};
    if (!read_components(vm, c, int(argc)))
      return sq_throwerror(vm, ALL_NUMBERS);
    // Channels are narrowed to a byte and not clamped: 300 becomes 44 and -1 becomes 255.
    value = E3DCOLOR(uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), uint8_t(c[3]));
  }
  else if (argc != 0)
    return sq_throwerror(vm, "Wrong ctor arguments count");
  return construct_value(vm, value);
}

SQInteger color4_ctor(HSRAVODIZVM vm)
{
  const SQInteger argc = sq_gettop(vm) - 1;
  Color4 value(0, 0, 0, 0);
  if (argc == 1)
  {
    const Color4 *src = instance_or_null<Color4>(vm, 2);
    if (!src)
      return sq_throwerror(vm, "Invalid argument for copy ctor");
    value = *src;
  }
  else if (argc == 3 || argc == 4)
  {
    // With three components the alpha stays at the preset 1, whereas Color4() has alpha 0. Two
    // components, or more than four, end in the count error below.
    float c[4] = {0, 0, 0, 1};
    if (!read_components(vm, c, int(argc)))
      return sq_throwerror(vm, ALL_NUMBERS);
    value = Color4(c[0], c[1], c[2], c[3]);
  }
  else if (argc != 0)
    return sq_throwerror(vm, "Wrong ctor arguments count");
  return construct_value(vm, value);
}

// set(r, g, b[, a]): the declaration has checked the numbers; the result is null.
template <class T, int N>
SQInteger color_set(HSRAVODIZVM vm)
{
  T *self = checked_instance<T>(vm, 1);
  if (!self)
    return SQ_ERROR;
  // The copy below reads sizeof(T) bytes from this buffer, so T must be exactly N floats. The two
  // uses pair Color3 with 3 and Color4 with 4. The value is changed in place and no new instance
  // is made.
  float c[N];
  read_components(vm, c, N);
  memcpy(static_cast<void *>(self), c, sizeof(T));
  return 0;
}

SQInteger c3_set(HSRAVODIZVM vm) { return color_set<Color3, 3>(vm); }
SQInteger c4_set(HSRAVODIZVM vm) { return color_set<Color4, 4>(vm); }

SQInteger tmatrix_ctor(HSRAVODIZVM vm)
{
  const SQInteger argc = sq_gettop(vm) - 1;
  if (argc > 1)
    return sqstd_throwerrorf(vm, "Invalid arguments count: %d provided, 0 or 1 expected", int(argc));
  // Without an argument the matrix is the identity and not zero, so a new TMatrix leaves what it
  // multiplies unchanged.
  TMatrix value = TMatrix::IDENT;
  if (argc == 1)
  {
    const TMatrix *src = instance_or_null<TMatrix>(vm, 2);
    if (!src)
      return sq_throwerror(vm, "Expected source matrix to copy from as argument");
    value = *src;
  }
  return construct_value(vm, value);
}

SQInteger quat_ctor(HSRAVODIZVM vm)
{
  const SQInteger argc = sq_gettop(vm) - 1;
  Quat value;
  if (argc == 1)
  {
    // A matrix is converted to its rotation, a quaternion is copied. instance_or_null raises no
    // error, which lets the second type be tried after the first has failed; with checked_instance
    // an error would already be pending.
    if (const TMatrix *tm = instance_or_null<TMatrix>(vm, 2))
      value = Quat(*tm);
    else if (const Quat *src = instance_or_null<Quat>(vm, 2))
      value = *src;
    else
      return sq_throwerror(vm, "Expected source TMatrix or Quat as argument");
  }
  else if (argc == 4)
  {
    float c[4];
    if (!read_components(vm, c, 4))
      return sq_throwerror(vm, ALL_NUMBERS);
    value = Quat(c[0], c[1], c[2], c[3]);
  }
  else if (argc != 0)
    return sqstd_throwerrorf(vm, "Invalid arguments count: %d provided, 0, 1 or %d expected", int(argc), 4);
  return construct_value(vm, value);
}

// Products of a matrix with a matrix, a point or a number, and of a quaternion with a quaternion or a point.
template <class T>
SQInteger op_mul_tm(HSRAVODIZVM vm)
{
  const T *a = checked_instance<T>(vm, 1);
  if (!a)
    return SQ_ERROR;
  // The class of the right operand decides the product and the type of the result: matrix by
  // matrix gives a matrix, matrix by Point3 gives a point. The tests raise no error themselves, so
  // a single message at the end covers whatever matched none of them.
  if (const T *b = instance_or_null<T>(vm, 2))
    return push_result(vm, *a * *b);
  if (const Point3 *p = instance_or_null<Point3>(vm, 2))
    return push_result(vm, *a * *p);
  // The scaling branch is compiled for TMatrix alone. A quaternion times a number therefore ends
  // in "Invalid multiplier type", in line with the declaration that bind_quat gives.
  if constexpr (std::is_same_v<T, TMatrix>)
    if (is_number(vm, 2))
      return push_result(vm, *a * float(Sqbind::detail::getAsFloat(vm, 2)));
  return sq_throwerror(vm, "Invalid multiplier type");
}

namespace
{
// The row index at 2 (a float truncated toward zero, anything else -1); outside 0 to 3 the null value is
// thrown, which the VM reports as a missing member when it came through "_get" or "_set".
bool read_row_index(HSRAVODIZVM vm, int &row)
{
  // The range is tested on the full script integer before it is narrowed to int; the other way
  // round 4294967296 would wrap to 0 and be accepted. 2.9 selects row 2, and a string becomes -1
  // and is refused.
  const SQInteger idx = is_number(vm, 2) ? Sqbind::detail::getAsInt(vm, 2) : -1;
  if (idx < 0 || idx > 3)
  {
    sq_pushnull(vm);
    sq_throwobject(vm);
    return false;
  }
  row = int(idx);
  return true;
}
} // namespace

SQInteger tm_getcol(HSRAVODIZVM vm)
{
  const TMatrix *tm = checked_instance<TMatrix>(vm, 1);
  int row = 0;
  // The test of tm comes first: when `this` is wrong its error is already raised, and
  // read_row_index, which could throw the null value over it, is not run.
  if (!tm || !read_row_index(vm, row))
    return SQ_ERROR;
  // The script gets a copy of the column. Changing a field of tm[3] changes that copy, and the
  // matrix follows only when the point is stored back through setcol or "_set".
  return push_result(vm, tm->getcol(row));
}

// setcol(col, point) or setcol(col, x, y, z).
SQInteger tm_setcol(HSRAVODIZVM vm)
{
  TMatrix *tm = checked_instance<TMatrix>(vm, 1);
  int row = 0;
  if (!tm || !read_row_index(vm, row))
    return SQ_ERROR;
  // The values after `this` and the column index. An assignment such as tm[1] = p comes through
  // "_set" with one value, so it takes the Point3 branch.
  const SQInteger values = sq_gettop(vm) - 2;
  if (values == 1)
  {
    const Point3 *p = checked_instance<Point3>(vm, 3);
    if (!p)
      return SQ_ERROR;
    tm->setcol(row, *p);
    return 0;
  }
  // The three numbers are checked before the first write, so a bad argument leaves the matrix as
  // it was.
  if (values != 3 || !is_number(vm, 3) || !is_number(vm, 4) || !is_number(vm, 5))
    return sq_throwerror(vm, "setcol: a Point3 or three numbers expected");
  tm->setcol(row, float(Sqbind::detail::getAsFloat(vm, 3)), float(Sqbind::detail::getAsFloat(vm, 4)),
    float(Sqbind::detail::getAsFloat(vm, 5)));
  return 0;
}

// The inverse transform; a matrix whose axes do not span space has none, and going on with a made-up one
// would leave the script with a wrong transform.
SQInteger tm_inverse(HSRAVODIZVM vm)
{
  const TMatrix *tm = checked_instance<TMatrix>(vm, 1);
  if (!tm)
    return SQ_ERROR;
  // The comparison is negated so that a NaN determinant is refused too. The limit is absolute and
  // the determinant falls with the cube of a uniform scale: 0.001 gives about 1e-9 and passes,
  // 0.00001 gives about 1e-15 and is refused.
  if (!(fabsf(tm->det()) > 9.99999996e-13f))
    return sq_throwerror(vm, "Matrix is singular, cannot invert");
  return push_result(vm, inverse(*tm));
}

SQInteger catmull_rom_2d_ctor(HSRAVODIZVM vm)
{
  const SQInteger argc = sq_gettop(vm) - 1;
  if (argc != 0)
    return sqstd_throwerrorf(vm, "Invalid arguments count: %d provided, 0 expected", int(argc));
  // An empty builder is made and copied into the instance, so the builder type must be copyable.
  return construct_value(vm, CatmullRomSplineBuilder2D());
}

// build(points, [is_closed, tension]): the points are the array's numbers two by two (an odd last one is
// ignored, other values count as 0); a failed build leaves the previous curve.
SQInteger catmull_rom_2d_build(HSRAVODIZVM vm)
{
  CatmullRomSplineBuilder2D *spline = checked_instance<CatmullRomSplineBuilder2D>(vm, 1);
  if (!spline)
    return SQ_ERROR;
  const SQInteger argc = sq_gettop(vm) - 1;
  if (argc < 1 || argc > 3)
    return sqstd_throwerrorf(vm, "Invalid arguments count: %d provided, 1..3 expected", int(argc));
  // Optional arguments are read only when argc shows that they are there. The defaults are an open
  // curve and tension 0.
  const bool closed = argc >= 2 && Sqbind::detail::getAsBool(vm, 3);
  const float tension = argc >= 3 ? float(Sqbind::detail::getAsFloat(vm, 4)) : 0.0f;
  const SQInteger length = sq_getsize(vm, 2);
  // Whole points in the array: 5 numbers give n = 2 and a count of 4, so the fifth is not read.
  const int n = length > 0 ? int(length / 2) : 0;
  // At least one point is read: a shorter array cannot be parsed.
  const int count = n > 0 ? 2 * n : 2;
  IMemAlloc *frame = framemem_ptr();
  // Room for at least two points, so the minimum read of one point fits even when n is 0. Frame
  // memory suits it because the block is given back before this function returns.
  Point2 *pts = static_cast<Point2 *>(frame->alloc(sizeof(Point2) * size_t(n > 2 ? n : 2)));
  // Errors are kept here instead of being returned at once, so that the paths below all reach the
  // one free of pts.
  SQRESULT result = SQ_OK;
  // Writes count floats in a row from pts[0].x, which relies on Point2 being two adjacent floats:
  // the array [1, 2, 3, 4] becomes the points (1, 2) and (3, 4).
  if (SQ_FAILED(sq_ext_get_array_floats(Sqbind::detail::stack_object(vm, 2), 0, count, &pts[0].x)))
    result = sq_throwerror(vm, "Failed to parse points");
  else if (length < 4)
    result = sq_throwerror(vm, "At least 2 points are required");
  else
    spline->build(pts, n, closed, tension);
  frame->free(pts);
  if (SQ_FAILED(result))
    return result;
  // The result is true or a thrown error; the script does not get false for a failed build.
  sq_pushbool(vm, SQTrue);
  return 1;
}

namespace
{
// Declarations of the metamethods and functions the classes share.
const char *const ADD_DECL = "instance._add(other: instance): instance";
const char *const SUB_DECL = "instance._sub(other: instance): instance";
const char *const MUL_DECL = "instance._mul(other: instance|number): instance";
const char *const MODULO_DECL = "instance._modulo(other: instance): instance";
const char *const UNM_DECL = "instance._unm(): instance";
const char *const IS_EQUAL_DECL = "instance.isEqual(other: any): bool";
// The optional dummy has its counterpart in set_state and get_state, which accept one more
// argument and ignore it. A change to the count must be made in both places.
const char *const SETSTATE_DECL = "instance.__setstate(state: array, [dummy: any]): null";
const char *const GETSTATE_DECL = "instance.__getstate([dummy: any]): array";

// Type masks of the constructors: `this`, then an instance or a number, then numbers.
const char *const MASK_2 = ".x|nn";
const char *const MASK_3 = ".x|nnn";
// The masks check types and leave the count to the constructors. Color3 shares this mask, and its
// fourth argument is turned down by vector_ctor, not by the mask.
const char *const MASK_4 = ".x|nnnn";

// Starts the binding of a class whose instances hold the value in their own storage;
// construct_value then copies into that storage. The returned class is still without members,
// which the caller adds.
template <class T>
Sqbind::Class<T> inline_class(HSRAVODIZVM vm, const char *name, SQFUNCTION ctor, const char *mask)
{
  Sqbind::Class<T> cls(vm, name);
  cls.UseInlineUserdata();
  cls.SravodizCtor(ctor, 0, mask);
  return cls;
}

template <class T>
void bind_add_sub(Sqbind::Class<T> &cls)
{
  // Both operands must be of class T: adding an IPoint3 to a Point3 raises the wrong-type error,
  // with no conversion between the vector classes.
  cls.SravodizFuncDeclString(&op_add<T>, ADD_DECL).SravodizFuncDeclString(&op_sub<T>, SUB_DECL);
}

// isEqual and the saved state of the float or the int32 kind.
template <class T, bool FLOAT_STATE>
void bind_equal_and_state(Sqbind::Class<T> &cls)
{
  cls.SravodizFuncDeclString(&op_is_equal<T>, IS_EQUAL_DECL);
  // The kind decides how the same 32-bit words look to the script, so it is part of the saved
  // format, and changing it for a class makes older states load as wrong values. Integers keep the
  // bits of types that are not floats: DPoint3 becomes six of them, and the colour 0xFFFFFFFF is
  // saved as [-1].
  if constexpr (FLOAT_STATE)
    cls.SravodizFuncDeclString(&raw_float_setstate<T>, SETSTATE_DECL)
      .SravodizFuncDeclString(&raw_float_getstate<T>, GETSTATE_DECL);
  else
    cls.SravodizFuncDeclString(&raw_int32_setstate<T>, SETSTATE_DECL)
      .SravodizFuncDeclString(&raw_int32_getstate<T>, GETSTATE_DECL);
}

template <class T>
void bind_length(Sqbind::Class<T> &cls)
{
  cls.Func("lengthSq", &T::lengthSq).Func("length", &T::length);
}

template <class T>
Sqbind::Class<T> bind_float_point(HSRAVODIZVM vm, const char *name, const char *mask)
{
  // Taken from the size, so T must hold float fields and nothing else: Point2 has 8 bytes and
  // gives 2. N then picks the constructor and the members below.
  constexpr int N = int(sizeof(T) / sizeof(float));
  Sqbind::Class<T> cls = inline_class<T>(vm, name, &math_flt_vector_ctor<T, N>, mask);
  cls.NativeVar("x", &T::x).NativeVar("y", &T::y);
  // Must be if constexpr and not a plain if: Point2 has no z, and naming &T::z would not compile
  // even in a branch that is not taken.
  if constexpr (N >= 3)
    cls.NativeVar("z", &T::z);
  if constexpr (N >= 4)
    cls.NativeVar("w", &T::w);
  bind_length(cls);
  if constexpr (N < 4) // Point4 has no normalize
    cls.Func("normalize", &T::normalize);
  bind_add_sub(cls);
  cls.SravodizFuncDeclString(&op_mul<T>, MUL_DECL);
  if constexpr (N >= 3)
    cls.SravodizFuncDeclString(&op_cross<T>, MODULO_DECL);
  cls.SravodizFuncDeclString(&op_unm<T>, UNM_DECL);
  bind_equal_and_state<T, true>(cls);
  return cls;
}

Sqbind::Class<DPoint3> bind_dpoint3(HSRAVODIZVM vm)
{
  Sqbind::Class<DPoint3> cls = inline_class<DPoint3>(vm, "DPoint3", &math_flt_vector_ctor<DPoint3, 3>, MASK_3);
  cls.NativeVar("x", &DPoint3::x).NativeVar("y", &DPoint3::y).NativeVar("z", &DPoint3::z);
  bind_length(cls);
  cls.Func("normalize", &DPoint3::normalize);
  // The integer state keeps both halves of each double bit for bit. Reading the halves as floats
  // would give unrelated numbers, among them NaNs that need not survive the copying.
  bind_equal_and_state<DPoint3, false>(cls);
  return cls;
}

template <class T>
Sqbind::Class<T> bind_int_point(HSRAVODIZVM vm, const char *name, const char *mask)
{
  // As with the float points, the component count follows from the size. These classes get no
  // product and no length, so a script has to convert to a float point for those.
  constexpr int N = int(sizeof(T) / sizeof(int32_t));
  Sqbind::Class<T> cls = inline_class<T>(vm, name, &math_int_vector_ctor<T, N>, mask);
  cls.NativeVar("x", &T::x).NativeVar("y", &T::y);
  if constexpr (N >= 3)
    cls.NativeVar("z", &T::z);
  if constexpr (N >= 4)
    cls.NativeVar("w", &T::w);
  bind_add_sub(cls);
  cls.SravodizFuncDeclString(&op_unm<T>, UNM_DECL);
  bind_equal_and_state<T, false>(cls);
  return cls;
}

Sqbind::Class<E3DCOLOR> bind_e3dcolor(HSRAVODIZVM vm)
{
  Sqbind::Class<E3DCOLOR> cls = inline_class<E3DCOLOR>(vm, "E3DCOLOR", &e3dcolor_ctor, MASK_4);
  cls.Var("r", &E3DCOLOR::r).Var("g", &E3DCOLOR::g).Var("b", &E3DCOLOR::b).Var("a", &E3DCOLOR::a);
  // u is the packed colour over the same four bytes as the channels, which is why the constructor
  // can set a colour through u alone. A write to u changes r, g, b and a, and the reverse.
  cls.Var("u", &E3DCOLOR::u);
  bind_equal_and_state<E3DCOLOR, false>(cls);
  return cls;
}

// The setter comes with its own declaration, and the two must agree in their number of components:
// color_set ignores the result of read_components and relies on the declaration to have refused
// non-numbers.
template <class T>
Sqbind::Class<T> bind_color(HSRAVODIZVM vm, const char *name, SQFUNCTION ctor, SQFUNCTION set, const char *setDecl)
{
  Sqbind::Class<T> cls = inline_class<T>(vm, name, ctor, MASK_4);
  cls.NativeVar("r", &T::r).NativeVar("g", &T::g).NativeVar("b", &T::b);
  // The size tells the two colour classes apart at compile time; Color3 has no field a that could
  // be named.
  if constexpr (sizeof(T) == sizeof(Color4))
    cls.NativeVar("a", &T::a);
  bind_add_sub(cls);
  cls.SravodizFuncDeclString(&op_mul<T>, MUL_DECL).SravodizFuncDeclString(set, setDecl);
  bind_equal_and_state<T, true>(cls);
  return cls;
}

Sqbind::Class<TMatrix> bind_tmatrix(HSRAVODIZVM vm)
{
  Sqbind::Class<TMatrix> cls = inline_class<TMatrix>(vm, "TMatrix", &tmatrix_ctor, ".x");
  cls.Func("orthonormalize", &TMatrix::orthonormalize);
  cls.SravodizFuncDeclString(&op_mul_tm<TMatrix>, MUL_DECL);
  bind_add_sub(cls);
  // The index forms and the named forms share one function each, so tm[1] = p and tm.setcol(1, p)
  // follow the same rules. "_get" also receives names that are no member of the class, which is
  // why tm_getcol takes an index of any type and has read_row_index sort it out.
  cls.SravodizFuncDeclString(&op_cross<TMatrix>, MODULO_DECL)
    .SravodizFuncDeclString(&tm_setcol, "instance._set(col: int, arg: instance|number, ...): null")
    .SravodizFuncDeclString(&tm_setcol, "instance.setcol(col: int, arg: instance|number, ...): null")
    .SravodizFuncDeclString(&op_unm<TMatrix>, UNM_DECL)
    .SravodizFunc("inverse", &tm_inverse, 1)
    .SravodizFuncDeclString(&tm_getcol, "instance._get(idx: any): instance")
    .SravodizFuncDeclString(&tm_getcol, "instance.getcol(idx: any): instance");
  bind_equal_and_state<TMatrix, true>(cls);
  return cls;
}

Sqbind::Class<Quat> bind_quat(HSRAVODIZVM vm)
{
  Sqbind::Class<Quat> cls = inline_class<Quat>(vm, "Quat", &quat_ctor, MASK_4);
  cls.NativeVar("x", &Quat::x).NativeVar("y", &Quat::y).NativeVar("z", &Quat::z).NativeVar("w", &Quat::w);
  // The declaration admits instances only, unlike MUL_DECL. Sums and differences are not bound for
  // quaternions.
  cls.SravodizFuncDeclString(&op_mul_tm<Quat>, "instance._mul(other: instance): instance")
    .SravodizFuncDeclString(&op_unm<Quat>, UNM_DECL);
  cls.Func("normalize", &Quat::normalized);
  bind_equal_and_state<Quat, true>(cls);
  return cls;
}

// getMonotonicNormal and getRawNormal are second names of the point functions: scripts written against the
// module rely on them giving the point.
Sqbind::Class<CatmullRomSplineBuilder2D> bind_catmull_rom(HSRAVODIZVM vm)
{
  using B = CatmullRomSplineBuilder2D;
  // The mask has `this` and nothing more; points are handed over later through build, which can be
  // called again on the same instance to replace the curve.
  Sqbind::Class<B> cls = inline_class<B>(vm, "CatmullRomSplineBuilder2D", &catmull_rom_2d_ctor, ".");
  cls.SravodizFuncDeclString(&catmull_rom_2d_build,
    "instance.build(points: array, [is_closed: bool, tension: number]): bool");
  cls.Func("getTotalSplineLength", &B::getTotalSplineLength)
    .Func("getMonotonicPoint", &B::getMonotonicPoint)
    .Func("getRawPoint", &B::getRawPoint)
    .Func("getMonotonicNormal", &B::getMonotonicPoint)
    .Func("getRawNormal", &B::getRawPoint);
  return cls;
}

// The free functions over the engine's conversions.
Point3 sq_matrix_to_euler(const TMatrix &tm)
{
  Point3 r;
  // The engine returns the three angles through references. They are put in x, y and z in that
  // order, the order in which sq_euler_to_quat passes them back, so the two can be chained through
  // one Point3.
  matrix_to_euler(tm, r.x, r.y, r.z);
  return r;
}

Quat sq_euler_to_quat(const Point3 &angles)
{
  Quat q;
  euler_to_quat(angles.x, angles.y, angles.z, q);
  return q;
}

Quat sq_dir_to_quat(const Point3 &dir) { return dir_to_quat(dir); }

Point3 sq_quat_to_euler(const Quat &q)
{
  Point3 r;
  quat_to_euler(q, r.x, r.y, r.z);
  return r;
}

TMatrix sq_quat_to_matrix(const Quat &q) { return quat_to_matrix(q); }

void bind_free_functions(Sqbind::Table &exports)
{
  // makeTM is overloaded, so the casts below pick the signature and each overload gets a script
  // name of its own. The other functions are bound under the name of the engine function they
  // call.
  exports.Func("matrix_to_euler", &sq_matrix_to_euler)
    .Func("euler_to_quat", &sq_euler_to_quat)
    .Func("dir_to_quat", &sq_dir_to_quat)
    .Func("quat_to_euler", &sq_quat_to_euler)
    .Func("quat_to_matrix", &sq_quat_to_matrix)
    .Func("quat_rotation_arc", &quat_rotation_arc)
    .Func("qinterp", &qinterp)
    .Func("cvt", &cvt)
    .Func("make_tm_quat", static_cast<TMatrix (*)(const Quat &)>(&makeTM))
    .Func("make_tm_axis", static_cast<TMatrix (*)(const Point3 &, float)>(&makeTM))
    .Func("norm_s_ang", &norm_s_ang);
}
} // namespace

void sqbind_bind_tamro_math(SqModules *module_mgr)
{
  G_ASSERT_TEXT(module_mgr, "module_mgr");
  // Needed where the assertion does not stop the program: with a null manager no VM can be had and
  // nothing is registered.
  if (!module_mgr)
    return;
  HSRAVODIZVM vm = module_mgr->getVM();
  auto point2 = bind_float_point<Point2>(vm, "Point2", MASK_2);
  auto point3 = bind_float_point<Point3>(vm, "Point3", MASK_3);
  auto dpoint3 = bind_dpoint3(vm);
  auto point4 = bind_float_point<Point4>(vm, "Point4", MASK_4);
  auto tmatrix = bind_tmatrix(vm);
  auto quat = bind_quat(vm);
  auto ipoint2 = bind_int_point<IPoint2>(vm, "IPoint2", MASK_2);
  auto ipoint3 = bind_int_point<IPoint3>(vm, "IPoint3", MASK_3);
  auto ipoint4 = bind_int_point<IPoint4>(vm, "IPoint4", MASK_4);
  auto e3dcolor = bind_e3dcolor(vm);
  // Color3 uses the general vector constructor because it takes 0, 1 or 3 arguments. Color4 has
  // its own, since it also accepts three components and fills in the alpha.
  auto color3 = bind_color<Color3>(vm, "Color3", &math_flt_vector_ctor<Color3, 3>, &c3_set,
    "instance.set(r: number, g: number, b: number): any");
  auto color4 = bind_color<Color4>(vm, "Color4", &color4_ctor, &c4_set,
    "instance.set(r: number, g: number, b: number, a: number): any");
  auto spline = bind_catmull_rom(vm);

  // The locals above hold the class objects until they are stored in this table. A class that is
  // bound but not listed below cannot be reached by name from the module.
  Sqbind::Table exports(vm);
  bind_free_functions(exports);
  exports.BindValue("Point2", -1, point2)
    .BindValue("Point3", -1, point3)
    .BindValue("Point4", -1, point4)
    .BindValue("TMatrix", -1, tmatrix)
    .BindValue("IPoint2", -1, ipoint2)
    .BindValue("IPoint3", -1, ipoint3)
    .BindValue("IPoint4", -1, ipoint4)
    .BindValue("DPoint3", -1, dpoint3)
    .BindValue("E3DCOLOR", -1, e3dcolor)
    .BindValue("Color3", -1, color3)
    .BindValue("Color4", -1, color4)
    .BindValue("Quat", -1, quat)
    .BindValue("CatmullRomSplineBuilder2D", -1, spline);
  // Done last, so the module is registered with its functions and classes complete.
  module_mgr->addNativeModule("tamro.math", exports);
}
} // namespace bindnivlo
