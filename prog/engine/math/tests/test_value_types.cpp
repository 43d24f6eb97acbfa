/*
 * Pins the basic contracts of the math value types: constants, memory layout, operators, and
 * results for degenerate input. Raw layouts are checked by copying bytes out with memcpy, because
 * other code may depend on component order. The arithmetic tests establish which operator means
 * what, for example that * on points is a dot product while on colours it works per channel. Each
 * test builds its own values and shares nothing but the bit-pattern helpers.
 */
#include <math/tmv_bounds.h>
#include <math/tmv_color.h>
#include <math/tmv_ipoint3.h>
#include <math/tmv_ipoint4.h>
#include <math/tmv_plane.h>
#include <math/tmv_quat.h>
#include <gtest/gtest.h>
#include <string.h>
#include <limits.h>

// Copying through memcpy reads the representation without breaking the aliasing rules. The
// overloads let float and double constants be compared bit for bit, which NaN needs because it
// never equals itself.
static uint32_t bits(float f)
{
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

static uint64_t bits(double f)
{
  uint64_t u;
  memcpy(&u, &f, 8);
  return u;
}

TEST(MathValueTypes, ConstantsHaveTheirExactValues)
{
  EXPECT_EQ(Point3::ZERO, Point3(0, 0, 0));
  EXPECT_EQ(Point4::ONE, Point4(1, 1, 1, 1));
  EXPECT_EQ(IPoint2::ONE, IPoint2(1, 1));
  EXPECT_EQ(IPoint4::ZERO, IPoint4(0, 0, 0, 0));
  EXPECT_EQ(TMatrix::IDENT * Point3(1, 2, 3), Point3(1, 2, 3));
  EXPECT_EQ(TMatrix::ZERO * Point3(1, 2, 3), Point3(0, 0, 0));
  EXPECT_EQ(BBox3::IDENT.lim[0], Point3(-0.5f, -0.5f, -0.5f));
  EXPECT_EQ(BBox3::IDENT.lim[1], Point3(0.5f, 0.5f, 0.5f));
  EXPECT_EQ(TMatrix4::IDENT.m[3][3], 1.0f);
  EXPECT_EQ(TMatrix4D::IDENT.m[2][2], 1.0);
  EXPECT_EQ(Matrix3::IDENT * Point3(4, 5, 6), Point3(4, 5, 6));
  EXPECT_EQ(bits(realQNaN), 0xFFFFFFFFu);
  // The signalling NaN differs from the quiet one in the top mantissa bit, which is clear here.
  EXPECT_EQ(bits(realSNaN), 0xFFBFFFFFu);
  EXPECT_EQ(bits(doubleQNaN), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(bits(doubleSNaN), 0xFFF7FFFFFFFFFFFFull);
  EXPECT_EQ(bits(PI), bits(3.1415927f));
  EXPECT_EQ(bits(HALFPI), bits(1.5707964f));
  EXPECT_EQ(bits(TWOPI), bits(6.2831855f));
}

TEST(MathValueTypes, StorageLayoutIsTheRawComponentOrder)
{
  // Value-initialised values are zero.
  EXPECT_EQ(Point2{}, Point2(0, 0));
  EXPECT_EQ(IPoint3{}, IPoint3(0, 0, 0));

  E3DCOLOR c(255, 16, 32, 128);
  // The word is laid out as alpha, red, green, blue from the top byte down: 128, 255, 16, 32
  // become 80, FF, 10, 20 in hexadecimal.
  EXPECT_EQ(c.u, 0x80FF1020u);
  unsigned char raw[4];
  memcpy(raw, &c, 4);
  EXPECT_EQ(raw[0], 32); // blue in the low byte
  EXPECT_EQ(raw[2], 255);
  EXPECT_EQ(c.r, 255);
  EXPECT_EQ(c.a, 128);
  // The channels and the word share storage, so writing one channel changes just its byte of c.u.
  c.g = 0x77;
  EXPECT_EQ(c.u, 0x80FF7720u);

  TMatrix tm(Point3(1, 2, 3), Point3(4, 5, 6), Point3(7, 8, 9), Point3(10, 11, 12));
  float f[12];
  memcpy(f, &tm, sizeof(f));
  for (int i = 0; i < 12; i++)
    EXPECT_EQ(f[i], float(i + 1));
  // The first index is the column and the second the component: column 3 is (10, 11, 12), so
  // [3][1] is 11.
  EXPECT_EQ(tm.m[3][1], 11.0f);
  EXPECT_EQ(tm.getcol(2), Point3(7, 8, 9));

  DPoint3 d(1.5, -2, 3);
  double dd[3];
  memcpy(dd, &d, sizeof(dd));
  EXPECT_EQ(bits(dd[0]), bits(1.5));
  EXPECT_EQ(dd[2], 3.0);

  BSphere3 s(Point3(1, 2, 3), 3);
  // The sphere stores its squared radius next to the radius, so code that changes one must keep
  // the other in step.
  EXPECT_EQ(s.r2, 9.0f);
}

TEST(MathValueTypes, SafeArgCarriesTheColourWordZeroExtended)
{
  // The colour has its top bit set, so a sign-extending conversion to 64 bits would give a
  // negative number and fail the check below.
  TamroSafeArg a(E3DCOLOR(0xFF0000FFu));
  EXPECT_EQ(a.varType, uint32_t(TamroSafeArg::TYPE_E3DCOLOR));
  EXPECT_EQ(a.value.i, int64_t(0xFF0000FFu));
  TamroSafeArg p(Point3(1, 2, 3));
  EXPECT_EQ(p.varType, uint32_t(TamroSafeArg::TYPE_POINT3));
}

TEST(MathValueTypes, VectorArithmetic)
{
  Point3 a(1, 2, 3), b(4, -5, 6);
  EXPECT_EQ(a + b, Point3(5, -3, 9));
  EXPECT_EQ(a - b, Point3(-3, 7, -3));
  EXPECT_EQ(a * b, 4 - 10 + 18.0f);
  // The cross product works out as (27, 6, -13).
  EXPECT_EQ(a % b, Point3(2 * 6 - 3 * -5, 3 * 4 - 1 * 6, 1 * -5 - 2 * 4));
  EXPECT_EQ(2 * a, Point3(2, 4, 6));
  EXPECT_FLOAT_EQ(Point3(3, 0, 4).length(), 5);
  EXPECT_FLOAT_EQ(normalize(Point3(3, 0, 4)).z, 0.8f);
  // Too short to normalise: zero, not NaN or infinity.
  EXPECT_EQ(normalize(Point3(1e-20f, 0, 0)), Point3(0, 0, 0));
  EXPECT_EQ(normalize(Point3(0, 0, 0)), Point3(0, 0, 0));
  EXPECT_EQ(normalize(Point2(0, 0)), Point2(0, 0));
  // Squared, this is 1e-38, far from underflow in double, so the expected zero also holds for
  // lengths a double could still represent.
  DPoint3 dp(1e-19, 0, 0);
  dp.normalize();
  EXPECT_EQ(dp, DPoint3(0, 0, 0));
  EXPECT_EQ(Point4(1, 2, 3, 4) * Point4(1, 1, 1, 1), 10.0f);
  // The cross product uses x, y and z and sets w to 0, so the 7 and 9 must not show up in the
  // result.
  EXPECT_EQ(Point4(1, 0, 0, 7) % Point4(0, 1, 0, 9), Point4(0, 0, 1, 0));
  // Integer vectors wrap in 32 bits.
  EXPECT_EQ(-IPoint2(INT_MIN, 1), IPoint2(INT_MIN, -1));
  EXPECT_EQ(IPoint3(INT_MAX, 0, 0) + IPoint3(1, 0, 0), IPoint3(INT_MIN, 0, 0));
  EXPECT_EQ(Color4(1, 2, 3, 4) * Color4(2, 2, 2, 0.5f), Color4(2, 4, 6, 2));
}

TEST(MathValueTypes, MatrixProductsAndInverse)
{
  const TMatrix a(Point3(0, 0, -1), Point3(0, 1, 0), Point3(1, 0, 0), Point3(10, 0, 0)); // 90 degrees about Y
  const TMatrix b(Point3(2, 0, 0), Point3(0, 2, 0), Point3(0, 0, 2), Point3(1, 2, 3));
  const Point3 p(1, 2, 3);
  // The product applies b first.
  EXPECT_EQ((a * b) * p, a * (b * p));
  // Between transforms, % multiplies the axes and drops the translation; with a point it rotates
  // without translating, so the offset of 10 in a has no effect below.
  EXPECT_EQ((a % b).getcol(3), Point3(0, 0, 0));
  EXPECT_EQ(a % Point3(1, 0, 0), Point3(0, 0, -1));

  const TMatrix ia = inverse(a), ib = inverse(b);
  for (const TMatrix *m : {&a, &b})
  {
    const TMatrix inv = m == &a ? ia : ib;
    Point3 back = inv * (*m * p);
    EXPECT_NEAR(back.x, p.x, 1e-5f);
    EXPECT_NEAR(back.y, p.y, 1e-5f);
    EXPECT_NEAR(back.z, p.z, 1e-5f);
  }
  const TMatrix s2(Point3(2, 0, 0), Point3(0, 2, 0), Point3(0, 0, 2), Point3(2, 0, 0));
  // The inverse scale is 0.5 and the inverse translation is -(0.5 * 2) = -1.
  EXPECT_EQ(inverse(s2), TMatrix(Point3(0.5f, 0, 0), Point3(0, 0.5f, 0), Point3(0, 0, 0.5f), Point3(-1, 0, 0)));
  EXPECT_EQ(inverse(TMatrix::IDENT), TMatrix::IDENT);
  // A singular transform has no inverse: zero, never infinities.
  TMatrix flat = TMatrix::IDENT;
  // The third axis now repeats the first, which makes the determinant 0.
  flat.setcol(2, Point3(1, 0, 0));
  EXPECT_EQ(inverse(flat), TMatrix::ZERO);

  const TMatrix4 a4(a), b4(b);
  // Row vectors: v * (A4 * B4) applies A first, then B, the same as b * a for TMatrix.
  const Point4 v = Point4(p, 1) * (b4 * a4);
  // In numbers: b takes (1, 2, 3) to (3, 6, 9), then a turns and shifts it to (19, 6, -3).
  EXPECT_EQ(Point3(v.x, v.y, v.z), a * (b * p));
  EXPECT_EQ(v.w, 1.0f);
}

TEST(MathValueTypes, OrthonormalizeRebuildsARightHandedBasis)
{
  // The third column is deliberately unrelated to the first two. Since those lie in the XY plane,
  // the rebuilt one must come out as +Z, while the translation is left alone.
  TMatrix m(Point3(2, 0.1f, 0), Point3(0.2f, 3, 0), Point3(5, 5, 5), Point3(7, 8, 9));
  m.orthonormalize();
  EXPECT_NEAR(m.det(), 1.0f, 1e-5f);
  EXPECT_NEAR(m.col[0] * m.col[1], 0.0f, 1e-6f);
  EXPECT_NEAR(m.col[2].z, 1.0f, 1e-6f);
  EXPECT_EQ(m.col[3], Point3(7, 8, 9));

  // Parallel X and Y axes span no plane, so the whole basis is zeroed and the translation
  // survives.
  TMatrix par(Point3(1, 0, 0), Point3(2, 0, 0), Point3(0, 0, 1), Point3(1, 1, 1));
  par.orthonormalize();
  EXPECT_EQ(par, TMatrix(Point3::ZERO, Point3::ZERO, Point3::ZERO, Point3(1, 1, 1)));
}

TEST(MathValueTypes, BoxesGrowFromEmpty)
{
  BBox3 box;
  EXPECT_TRUE(box.isEmpty());
  EXPECT_FALSE(box.contains(Point3(0, 0, 0)));
  box += Point3(1, 2, 3);
  EXPECT_FALSE(box.isEmpty());
  box += Point3(-1, 5, 0);
  EXPECT_EQ(box.lim[0], Point3(-1, 2, 0));
  EXPECT_EQ(box.lim[1], Point3(1, 5, 3));
  EXPECT_TRUE(box.contains(Point3(1, 5, 3)));
  EXPECT_EQ(box.center(), Point3(0, 3.5f, 1.5f));
  // Adding an empty box must not change the limits, or merging bounds that hold nothing would
  // corrupt the result.
  box += BBox3();
  EXPECT_EQ(box.width(), Point3(2, 3, 3));

  IBBox2 ib;
  EXPECT_TRUE(ib.isEmpty());
  ib += IPoint2(3, -4);
  EXPECT_EQ(ib, IBBox2(IPoint2(3, -4), IPoint2(3, -4)));
  // One inverted axis is enough to count as empty: x runs from 1 to 0 although y is in order.
  EXPECT_TRUE(BBox2(Point2(1, 0), Point2(0, 1)).isEmpty());

  // The plane is given by a normal and a point on it. The normal has length 2, so without
  // normalising the distance would read 2 and not 1.
  Plane3 pl(Point3(0, 2, 0), Point3(0, 3, 0));
  pl.normalize();
  EXPECT_FLOAT_EQ(pl.distance(Point3(5, 4, 5)), 1.0f);
}
