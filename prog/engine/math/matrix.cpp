// Matrix products, determinants, inversion of the affine transform and axis-angle rotation matrices.
#include <math/tmv_matrix.h>
#include <string.h>

namespace
{
// out must not be a or b, since entries are written while both inputs are still being read; the
// operators pass a fresh local.
template <typename T>
void mul44(const T (&a)[4][4], const T (&b)[4][4], T (&out)[4][4])
{
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
}

// Exact comparison without tolerance: a NaN makes a matrix unequal even to itself, while 0 and -0
// match.
template <typename T>
bool equal44(const T (&a)[4][4], const T (&b)[4][4])
{
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      if (a[i][j] != b[i][j])
        return false;
  return true;
}

inline float det3(const Point3 &x, const Point3 &y, const Point3 &z) { return x * (y % z); }
} // namespace

bool Matrix3::operator==(const Matrix3 &b) const
{
  for (int i = 0; i < 3; i++)
    if (!(getcol(i) == b.getcol(i)))
      return false;
  return true;
}

float Matrix3::det() const { return det3(getcol(0), getcol(1), getcol(2)); }

float TMatrix::det() const { return det3(col[0], col[1], col[2]); }

// Keeps the direction of the first column, turns the second perpendicular to it and rebuilds the
// third as their cross product. Columns (2, 0, 0) and (1, 1, 0) become the x and y unit vectors,
// with z third. The translation is left alone.
void TMatrix::orthonormalize()
{
  // n(v) for v long enough; the first one through the fast inverse square root like Point3::normalize.
  auto unit = [](const Point3 &v, bool exact, Point3 &out) {
    float l2 = v.lengthSq();
    if (!(l2 > NORMALIZE_MIN_LEN_SQ))
      return false;
    out = exact ? v / sqrtf(l2) : v * inv_sqrt(l2);
    return true;
  };
  const Point3 zero(0, 0, 0);
  // Parallel or zero leading columns define no plane, so the three axes are cleared.
  if (!unit(col[0] % col[1], false, col[2]))
  {
    col[0] = col[1] = col[2] = zero;
    return;
  }
  if (!unit(col[2] % col[0], true, col[1]))
  {
    col[0] = col[1] = zero;
    return;
  }
  if (!unit(col[1] % col[2], true, col[0]))
    col[0] = zero;
}

TMatrix inverse(const TMatrix &tm)
{
  const float d = tm.det();
  // A NaN determinant fails this test as well, so callers must be ready for a zero matrix.
  if (!(fabsf(d) > 9.99999996e-13f))
    return TMatrix::ZERO;
  // Rows of the inverse are the cross products of the other two columns over the determinant.
  const Point3 rx = (tm.col[1] % tm.col[2]) / d;
  const Point3 ry = (tm.col[2] % tm.col[0]) / d;
  const Point3 rz = (tm.col[0] % tm.col[1]) / d;
  TMatrix r(Point3(rx.x, ry.x, rz.x), Point3(rx.y, ry.y, rz.y), Point3(rx.z, ry.z, rz.z), Point3(0, 0, 0));
  // Undoing y = R * x + t gives x = inverse(R) * y - inverse(R) * t; a pure shift by (1, 2, 3)
  // yields (-1, -2, -3).
  r.col[3] = -(r % tm.col[3]);
  return r;
}

// The axis may have any nonzero length. A quarter turn about z gives the first column (0, 1, 0),
// so x turns towards y.
TMatrix makeTM(const Point3 &axis, float angle)
{
  if (axis.lengthSq() == 0)
    return TMatrix::IDENT;
  const Point3 n = normalize(axis);
  const float s = sinf(angle), c = cosf(angle), t = 1 - c;
  const float x = n.x, y = n.y, z = n.z;
  return TMatrix(Point3(x * x * t + c, x * y * t + z * s, x * z * t - y * s),
    Point3(x * y * t - z * s, y * y * t + c, y * z * t + x * s), Point3(x * z * t + y * s, y * z * t - x * s, z * z * t + c),
    Point3(0, 0, 0));
}

TMatrix4::TMatrix4(const TMatrix &tm)
{
  for (int i = 0; i < 4; i++)
  {
    m[i][0] = tm.m[i][0];
    m[i][1] = tm.m[i][1];
    m[i][2] = tm.m[i][2];
    m[i][3] = i == 3 ? 1.0f : 0.0f;
  }
}

// With the row-vector product below, v * (a * b) equals (v * a) * b, so the left matrix acts
// first.
TMatrix4 TMatrix4::operator*(const TMatrix4 &b) const
{
  TMatrix4 r;
  mul44(m, b.m, r.m);
  return r;
}

bool TMatrix4::operator==(const TMatrix4 &b) const { return equal44(m, b.m); }

Point4 operator*(const Point4 &v, const TMatrix4 &m)
{
  Point4 r;
  for (int j = 0; j < 4; j++)
    r[j] = v.x * m.m[0][j] + v.y * m.m[1][j] + v.z * m.m[2][j] + v.w * m.m[3][j];
  return r;
}

TMatrix4D TMatrix4D::operator*(const TMatrix4D &b) const
{
  TMatrix4D r;
  mul44(m, b.m, r.m);
  return r;
}

bool TMatrix4D::operator==(const TMatrix4D &b) const { return equal44(m, b.m); }
