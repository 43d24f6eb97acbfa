/*
 * Checks the angle helpers in radians and degrees: turning sense, membership and overlap of
 * sectors, conversion between directions and yaw/pitch in an arbitrary basis, clamping around a
 * direction, and range mapping. Most cases sit on a boundary or cross the wrap at a full circle,
 * where plain comparisons of angles fail. The basis tests turn angles into a direction first and
 * then feed it to the inverse or the clamp, so they depend on both conversions agreeing. The tests
 * share no state.
 */
#include <math/tmv_angles.h>
#include <gtest/gtest.h>

TEST(Angles, ClockwiseDirection)
{
  // A growing angle counts as clockwise, and so do no turn at all and a half turn either way. From
  // 3 to -3 the raw difference is -6, which wraps to about +0.28, so it is clockwise.
  const struct
  {
    float from, to;
    bool cw;
  } cases[] = {{0, PI, true}, {0, -PI, true}, {0.1f, 0, false}, {0, 0.1f, true}, {3.0f, -3.0f, true},
    {-3.0f, 3.0f, false}, {0, 0, true}, {1, 1 + PI - 2e-6f, true}};
  for (const auto &c : cases)
    EXPECT_EQ(is_direction_clockwise(c.from, c.to), c.cw) << c.from << " -> " << c.to;
  EXPECT_TRUE(is_direction_clockwise_deg(0, 180));
  EXPECT_TRUE(is_direction_clockwise_deg(170, -170));
  EXPECT_FALSE(is_direction_clockwise_deg(-170, 170));
}

TEST(Angles, SectorsAndTheirOverlap)
{
  // Both bounds are exclusive.
  EXPECT_FALSE(is_angle_in_sector(1, Point2(1, 2)));
  EXPECT_FALSE(is_angle_in_sector(2, Point2(1, 2)));
  EXPECT_TRUE(is_angle_in_sector(1.5f, Point2(1, 2)));
  // A wrapping sector.
  EXPECT_TRUE(is_angle_in_sector(6, Point2(5, 1)));
  EXPECT_TRUE(is_angle_in_sector(0.5f, Point2(5, 1)));
  EXPECT_FALSE(is_angle_in_sector(3, Point2(5, 1)));
  EXPECT_TRUE(is_angle_in_sector_deg(350, Point2(300, 10)));
  EXPECT_FALSE(is_angle_in_sector_deg(90, Point2(300, 10)));

  // Sectors with equal bounds, or with starts only 1e-6 apart, are expected to report no
  // intersection, although a sector nested inside another does intersect.
  EXPECT_FALSE(is_sector_intersects_sector(Point2(1, 2), Point2(1, 2)));
  EXPECT_FALSE(is_sector_intersects_sector(Point2(1, 2), Point2(1 + 1e-6f, 2)));
  EXPECT_TRUE(is_sector_intersects_sector(Point2(1, 2), Point2(1.5f, 3)));
  EXPECT_TRUE(is_sector_intersects_sector(Point2(1, 3), Point2(1.5f, 2))); // one inside the other
  EXPECT_FALSE(is_sector_intersects_sector(Point2(1, 2), Point2(2.5f, 3)));
  EXPECT_TRUE(is_sector_intersects_sector(Point2(5, 1), Point2(0.5f, 2)));
  EXPECT_TRUE(is_sector_intersects_sector_deg(Point2(350, 20), Point2(10, 40)));
  EXPECT_FALSE(is_sector_intersects_sector_deg(Point2(10, 20), Point2(30, 40)));
}

TEST(Angles, BasisAwareAnglesRoundTrip)
{
  // In each basis up and fwd are unit length and perpendicular. The last is aligned with no
  // coordinate axis, so mixed-up components would show.
  struct Basis
  {
    Point3 up, fwd;
  } bases[] = {{Point3(0, 1, 0), Point3(1, 0, 0)}, {Point3(0, 0, 1), Point3(0, 1, 0)},
    {normalize(Point3(1, 1, 0)), normalize(Point3(1, -1, 1))}};
  for (const Basis &b : bases)
    for (const Point2 &ang : {Point2(0, 0), Point2(0.5f, 0.3f), Point2(-2.0f, -1.2f), Point2(3.0f, 0.1f)})
    {
      const Point3 d = basis_aware_angles_to_dir(ang, b.up, b.fwd);
      EXPECT_NEAR(d.length(), 1.0f, 1e-5f);
      EXPECT_NEAR(d * b.up, sinf(ang.y), 1e-5f);
      const Point2 back = basis_aware_dir_to_angles(d, b.up, b.fwd);
      EXPECT_NEAR(back.x, ang.x, 2e-4f);
      EXPECT_NEAR(back.y, ang.y, 2e-4f);
    }
  // Along up or against it the yaw is undefined, and exactly 0 is expected.
  EXPECT_EQ(basis_aware_dir_to_angles(Point3(0, 1, 0), Point3(0, 1, 0), Point3(1, 0, 0)), Point2(0, HALFPI));
  EXPECT_EQ(basis_aware_dir_to_angles(Point3(0, -1, 0), Point3(0, 1, 0), Point3(1, 0, 0)), Point2(0, -HALFPI));
  // Yaw is positive when fwd turns about up the right-handed way.
  EXPECT_NEAR(basis_aware_dir_to_angles(Point3(0, 0, -1), Point3(0, 1, 0), Point3(1, 0, 0)).x, HALFPI, 1e-5f);
}

TEST(Angles, ClampKeepsAnglesInsideTheLimitsAroundTheDirection)
{
  const Point3 up(0, 1, 0), fwd(1, 0, 0);
  const Point3 dir = basis_aware_angles_to_dir(Point2(0.5f, 0.2f), up, fwd);
  // 10 degrees above and 20 below in yaw; 5 above and 100 (capped to 90) below in pitch.
  const Point4 lim(10, -20, 5, 100);
  // The second limit is written -20 and the fourth +100, yet both count as distances below the
  // direction, so the expected bounds use magnitudes.
  const float d10 = 10 * DEG_TO_RAD, d20 = 20 * DEG_TO_RAD, d5 = 5 * DEG_TO_RAD;
  const Point2 inside(0.5f + 0.1f, 0.2f - 0.5f);
  Point2 r = basis_aware_clamp_angles_by_dir(inside, lim, dir, up, fwd);
  EXPECT_EQ(r, inside);
  r = basis_aware_clamp_angles_by_dir(Point2(1.5f, 1.0f), lim, dir, up, fwd);
  EXPECT_NEAR(r.x, 0.5f + d10, 2e-4f);
  EXPECT_NEAR(r.y, 0.2f + d5, 2e-4f);
  r = basis_aware_clamp_angles_by_dir(Point2(-1.0f, -1.5f), lim, dir, up, fwd);
  EXPECT_NEAR(r.x, 0.5f - d20, 2e-4f);
  EXPECT_NEAR(r.y, 0.2f - HALFPI, 1e-4f); // the 100 degrees below are capped at 90
  // Outside on the far side of the circle: the nearer bound is taken across the wrap.
  r = basis_aware_clamp_angles_by_dir(Point2(0.5f + PI + 0.1f, 0.2f), lim, dir, up, fwd);
  // The yaw is about 3.07 past the upper bound but only 2.69 from the lower one across the wrap.
  EXPECT_NEAR(r.x, 0.5f - d20, 2e-4f);
  r = basis_aware_clamp_angles_by_dir(Point2(0.5f + PI - 0.1f, 0.2f), lim, dir, up, fwd);
  // Now the upper bound is nearer, by about 2.87 against 2.89.
  EXPECT_NEAR(r.x, 0.5f + d10, 2e-4f);

  EXPECT_FLOAT_EQ(norm_s_ang(4), -2.2831855f);
  EXPECT_FLOAT_EQ(norm_s_ang(-4), 2.2831855f);
  EXPECT_EQ(norm_s_ang(PI), PI);
  EXPECT_EQ(cvt(5, 0, 10, 100, 200), 150.0f);
  // A reversed source range still maps its midpoint to the middle of the target.
  EXPECT_EQ(cvt(5, 10, 0, 100, 200), 150.0f);
  EXPECT_EQ(cvt(-1, 0, 10, 100, 200), 100.0f);
  // With an empty source range there is no ratio to take: a value at the bound gives the first
  // output, one above it the second.
  EXPECT_EQ(cvt(2, 2, 2, 7, 9), 7.0f);
  EXPECT_EQ(cvt(3, 2, 2, 7, 9), 9.0f);
}
