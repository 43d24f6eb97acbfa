#include <debug/tmv_fatal.h>
#include <math/tmv_geometry.h>
#include <gtest/gtest.h>
#include <string>

namespace
{
TMatrix4 sample_matrix()
{
  return TMatrix4(2, 0.5f, 0, 1, -1, 3, 0.25f, 0, 0, 1, 4, -2, 5, -3, 1, 1);
}

std::string g_assert_text;
bool record_assert(bool, const char *, int, const char *, const char *, const char *fmt, const TamroSafeArg *, int)
{
  g_assert_text = fmt ? fmt : "";
  return false;
}

// Squared distance from p to the triangle by sampling it densely: an independent check of the closest point.
float sampled_dist_sq(const Point3 &c0, const Point3 &c1, const Point3 &c2, const Point3 &p)
{
  float best = MAX_REAL;
  const int n = 400;
  for (int i = 0; i <= n; i++)
    for (int j = 0; i + j <= n; j++)
      best = fminf(best, (c0 + (c1 - c0) * (float(i) / n) + (c2 - c0) * (float(j) / n) - p).lengthSq());
  return best;
}
} // namespace

TEST(Inverse44, InverseTimesMatrixIsIdentity)
{
  const TMatrix4 m = sample_matrix();
  TMatrix4 inv;
  float det = 0;
  ASSERT_TRUE(inverse44(m, inv, det));
  EXPECT_FLOAT_EQ(det, det4x4(m));
  const TMatrix4 p = m * inv;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      EXPECT_NEAR(p.m[i][j], i == j ? 1.0f : 0.0f, 1e-5f);

  TMatrix4D md, invd;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      md.m[i][j] = m.m[i][j];
  double detd = 0;
  ASSERT_TRUE(inverse44(md, invd, detd));
  const TMatrix4D pd = invd * md;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      EXPECT_NEAR(pd.m[i][j], i == j ? 1.0 : 0.0, 1e-12);
  EXPECT_NEAR(detd, det, 1e-4);

  EXPECT_FLOAT_EQ(det4x4(TMatrix4(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 5)), 120.0f);
  EXPECT_FLOAT_EQ(det4x4(TMatrix4(0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)), -1.0f);
  ASSERT_TRUE(inverse44(TMatrix4::IDENT, inv, det));
  EXPECT_EQ(inv, TMatrix4::IDENT);
  EXPECT_EQ(det, 1.0f);
}

TEST(Inverse44, SingularMatrixLeavesTheOutputUntouched)
{
  TMatrix4 out = sample_matrix();
  float det = 42;
  EXPECT_FALSE(inverse44(TMatrix4::ZERO, out, det));
  EXPECT_EQ(out, sample_matrix());
  EXPECT_EQ(det, 42.0f);
  EXPECT_FALSE(is_invertible(TMatrix4::ZERO));
  EXPECT_TRUE(is_invertible(sample_matrix()));
  // Two equal rows.
  TMatrix4 twin = sample_matrix();
  for (int j = 0; j < 4; j++)
    twin.m[2][j] = twin.m[0][j];
  EXPECT_FALSE(inverse44(twin, out, det));
  TMatrix4 nan = sample_matrix();
  nan.m[1][1] = realQNaN;
  EXPECT_FALSE(inverse44(nan, out, det));
  TMatrix4D outd = TMatrix4D::IDENT;
  double detd = 7;
  EXPECT_FALSE(inverse44(TMatrix4D::ZERO, outd, detd));
  EXPECT_EQ(outd, TMatrix4D::IDENT);
  EXPECT_EQ(detd, 7.0);

  const auto prev = tsg_assertion_handler;
  tsg_assertion_handler = record_assert;
  g_assert_text.clear();
  const TMatrix4 r = inverse44(TMatrix4::ZERO);
  tsg_assertion_handler = prev;
  EXPECT_EQ(r, TMatrix4::IDENT);
  EXPECT_EQ(g_assert_text, "Singular matrix, no inverse!");
}

TEST(Geometry, ReflectionInAPlane)
{
  const TMatrix4 ry = matrix_reflect(Plane3(Point3(0, 1, 0), 0));
  const Point4 p = Point4(1, 2, 3, 1) * ry;
  EXPECT_EQ(p, Point4(1, -2, 3, 1));
  // The plane x = 2 (n = (1, 0, 0), d = -2) maps x to 4 - x.
  const Point4 q = Point4(5, 1, 1, 1) * matrix_reflect(Plane3(Point3(1, 0, 0), -2));
  EXPECT_EQ(q, Point4(-1, 1, 1, 1));
}

TEST(Geometry, TriangleSphereMatchesTheSampledDistance)
{
  const Point3 c0(0, 0, 0), c1(4, 0, 0), c2(1, 3, 0);
  const Point3 probes[] = {Point3(1, 1, 2), Point3(-2, -1, 0.5f), Point3(6, -1, 1), Point3(2, 5, -1), Point3(3, 2, 0.3f),
    Point3(-1, 2, 0), Point3(2, -2, 0), Point3(0.5f, 4, 1), Point3(1.5f, 1, 0)};
  for (const Point3 &p : probes)
  {
    const float d2 = sampled_dist_sq(c0, c1, c2, p);
    const float r = sqrtf(d2);
    SCOPED_TRACE(testing::Message() << p.x << " " << p.y << " " << p.z << " d=" << r);
    EXPECT_TRUE(test_triangle_sphere_intersection(c0, c1, c2, BSphere3(p, r + 0.02f)));
    if (d2 > 0.01f)
    {
      EXPECT_FALSE(test_triangle_sphere_intersection(c0, c1, c2, BSphere3(p, r - 0.02f)));
    }
  }
  // A sphere that just touches does not intersect.
  const Point3 corners[3] = {c0, c1, c2};
  BSphere3 touch(Point3(1, 1, 2), 2);
  EXPECT_FALSE(test_triangle_sphere_intersection(corners, touch));
  touch.r2 = 4.0001f;
  EXPECT_TRUE(test_triangle_sphere_intersection(corners, touch));
  // A degenerate triangle (all corners equal) is a point.
  EXPECT_TRUE(test_triangle_sphere_intersection(c1, c1, c1, BSphere3(Point3(4, 0, 1), 1.01f)));
  EXPECT_FALSE(test_triangle_sphere_intersection(c1, c1, c1, BSphere3(Point3(4, 0, 1), 0.99f)));
}

TEST(Geometry, SegmentAgainstFiniteCylinder)
{
  // Cylinder of radius 1 along Y from 0 to 4.
  const Point3 a(0, 0, 0), b(0, 4, 0);
  const struct
  {
    Point3 p0, p1;
    bool hit;
  } cases[] = {
    {Point3(-3, 2, 0), Point3(3, 2, 0), true},     // straight through the side
    {Point3(-3, 2, 2), Point3(3, 2, 2), false},    // passes beside it
    {Point3(-3, 5, 0), Point3(3, 5, 0), false},    // above the top cap
    {Point3(-3, 2, 0), Point3(-2, 2, 0), false},   // stops short
    {Point3(2, 2, 0), Point3(5, 2, 0), false},     // starts past it
    {Point3(0.2f, 1, 0), Point3(0.3f, 2, 0.1f), true}, // wholly inside
    {Point3(0.5f, -2, 0), Point3(0.5f, 1, 0), true},   // parallel to the axis, entering through the bottom cap
    {Point3(0.5f, -2, 0), Point3(0.5f, -1, 0), false}, // parallel, below
    {Point3(3, -2, 0), Point3(3, 6, 0), false},        // parallel, outside the radius
    {Point3(0.6f, -1, 0), Point3(-0.4f, 5, 0.2f), true}, // tilted, through both caps without touching the side
    {Point3(-0.5f, 3, 0), Point3(3, 8, 0), true},        // starts inside, leaves through the side above the top
    {Point3(-3, -3.2f, 0), Point3(3, 2.8f, 0), true},    // steep: enters the side below the bottom, leaves above it
    {Point3(-3, 3, 0), Point3(3, 9, 0), false},          // steep, wholly above the top where it meets the side
    {Point3(2, 4.5f, 0), Point3(-2, 3.5f, 0), true},     // tilted across the side near the top
  };
  for (const auto &c : cases)
    EXPECT_EQ(test_segment_cylinder_intersection(c.p0, c.p1, a, b, 1.0f), c.hit)
      << c.p0.x << " " << c.p0.y << " " << c.p0.z << " -> " << c.p1.x << " " << c.p1.y << " " << c.p1.z;
}

TEST(Geometry, TriangleAgainstFiniteCylinder)
{
  const Point3 a(0, 0, 0), b(0, 4, 0);
  // An edge crosses the cylinder.
  EXPECT_TRUE(test_triangle_cylinder_intersection(Point3(-3, 2, 0), Point3(3, 2, 0), Point3(0, 2, 5), a, b, 1));
  // A large horizontal triangle around the cylinder: no edge meets it, the axis passes through.
  EXPECT_TRUE(test_triangle_cylinder_intersection(Point3(-10, 2, -10), Point3(10, 2, -10), Point3(0, 2, 10), a, b, 1));
  // The same plane far to the side: the axis crosses the plane but not the triangle.
  EXPECT_FALSE(test_triangle_cylinder_intersection(Point3(20, 2, 20), Point3(22, 2, 20), Point3(21, 2, 22), a, b, 1));
  // Below the bottom cap.
  EXPECT_FALSE(test_triangle_cylinder_intersection(Point3(-10, -1, -10), Point3(10, -1, -10), Point3(0, -1, 10), a, b, 1));
}

TEST(Geometry, PointInProjectedBox)
{
  // Identity projection: the screen position is (x, y).
  const BBox3 box(Point3(0, 0, 1), Point3(2, 1, 3));
  EXPECT_TRUE(is_pt_inscreen_box(Point2(1, 0.5f), box, TMatrix4::IDENT));
  EXPECT_TRUE(is_pt_inscreen_box(Point2(0.1f, 0.9f), box, TMatrix4::IDENT));
  EXPECT_FALSE(is_pt_inscreen_box(Point2(2.5f, 0.5f), box, TMatrix4::IDENT));
  EXPECT_FALSE(is_pt_inscreen_box(Point2(1, -0.1f), box, TMatrix4::IDENT));
  EXPECT_FALSE(is_pt_inscreen_box(Point2(1, 0.5f), BBox3(), TMatrix4::IDENT));
  // Behind the viewer.
  EXPECT_FALSE(is_pt_inscreen_box(Point2(1, 0.5f), BBox3(Point3(0, 0, -3), Point3(2, 1, -1)), TMatrix4::IDENT));

  // A perspective projection (w = z): the box at depth 2..4 of half width 1 projects to about [-0.5, 0.5].
  const TMatrix4 persp(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0);
  const BBox3 far(Point3(-1, -1, 2), Point3(1, 1, 4));
  EXPECT_TRUE(is_pt_inscreen_box(Point2(0.4f, -0.4f), far, persp));
  EXPECT_FALSE(is_pt_inscreen_box(Point2(0.6f, 0), far, persp));
}
