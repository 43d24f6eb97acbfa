// 4x4 determinant and inversion by cofactors in double precision, and the reflection matrix of a plane.
#include <debug/tmv_fatal.h>
#include <math/tmv_geometry.h>

namespace
{
// Below this |determinant| a matrix counts as singular (the double nearest the float 1e-15).
constexpr double SINGULAR_DET = 1.0000000036274937e-15;

// The adjugate (transposed cofactors) of m and its determinant, in double.
template <typename T>
double adjugate44(const T (&m)[4][4], double (&adj)[4][4])
{
  // The double copy also separates the input from the results, so inverse44_impl may write its
  // output over its input.
  double a[4][4];
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      a[i][j] = double(m[i][j]);
  // 2x2 minors of the top two and bottom two rows.
  const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1], s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  const double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3], s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  const double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3], s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3], c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  const double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2], c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  const double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2], c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];

  // Entry [i][j] is the cofactor of a[j][i]. The first two columns combine a top row with the
  // bottom minors c, the last two a bottom row with the top minors s.
  adj[0][0] = a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3;
  adj[0][1] = -a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3;
  adj[0][2] = a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3;
  adj[0][3] = -a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3;
  adj[1][0] = -a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1;
  adj[1][1] = a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1;
  adj[1][2] = -a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1;
  adj[1][3] = a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1;
  adj[2][0] = a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0;
  adj[2][1] = -a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0;
  adj[2][2] = a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0;
  adj[2][3] = -a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0;
  adj[3][0] = -a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0;
  adj[3][1] = a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0;
  adj[3][2] = -a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0;
  adj[3][3] = a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0;
  // Each top minor is multiplied by the bottom minor of the two remaining columns, so the indices
  // add up to 5. For the identity only s0 * c5 is nonzero, giving 1.
  return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

template <typename T, typename D>
bool inverse44_impl(const T (&m)[4][4], T (&out)[4][4], D &det)
{
  double adj[4][4];
  const double d = adjugate44(m, adj);
  // Written as a negation so that a NaN determinant is refused too. The limit is absolute: scaling
  // three axes by 1e-6 gives 1e-18 and counts as singular. On failure neither out nor det is
  // touched.
  if (!(fabs(d) >= SINGULAR_DET))
    return false;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      out[i][j] = T(adj[i][j] / d);
  det = D(d);
  return true;
}
} // namespace

float det4x4(const TMatrix4 &m)
{
  double adj[4][4];
  return float(adjugate44(m.m, adj));
}

bool is_invertible(const TMatrix4 &m)
{
  double adj[4][4];
  return fabs(adjugate44(m.m, adj)) > 1e-15;
}

bool inverse44(const TMatrix4 &m, TMatrix4 &out, float &det) { return inverse44_impl(m.m, out.m, det); }

bool inverse44(const TMatrix4D &m, TMatrix4D &out, double &det) { return inverse44_impl(m.m, out.m, det); }

TMatrix4 inverse44(const TMatrix4 &m)
{
  TMatrix4 r;
  float det;
  const bool invertible = inverse44(m, r, det);
  G_ASSERTF(invertible, "Singular matrix, no inverse!");
  // If execution continues past the assertion, the caller gets the identity, because r was not
  // filled in.
  return invertible ? r : TMatrix4::IDENT;
}

// Built for row vectors, with the translation in the last row; the plane normal must have unit
// length. For the plane y = 1, n is (0, 1, 0) and d is -1, so a point at y = 3 goes to -3 + 2 =
// -1.
TMatrix4 matrix_reflect(const Plane3 &p)
{
  const Point3 &n = p.n;
  const float d2 = -2 * p.d;
  return TMatrix4(1 - 2 * n.x * n.x, -2 * n.x * n.y, -2 * n.x * n.z, 0, //
    -2 * n.y * n.x, 1 - 2 * n.y * n.y, -2 * n.y * n.z, 0,               //
    -2 * n.z * n.x, -2 * n.z * n.y, 1 - 2 * n.z * n.z, 0,               //
    d2 * n.x, d2 * n.y, d2 * n.z, 1);
}
