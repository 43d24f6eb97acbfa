/*
 * Checks the conversions between Euler angles, matrices, quaternions, axis-angle pairs and
 * directions by comparing two independent routes to one rotation. The helpers build reference
 * matrices straight from sines and cosines, and the tests feed the same angles to the library and
 * compare results within a tolerance. Quaternions are compared up to sign unless a test pins the
 * sign itself. Exact comparisons are kept for special inputs such as identity, zero and NaN, where
 * the library promises a fixed answer. The tests share just the constant angle table and the
 * helpers, so they can run in any order.
 */
#include <math/tmv_rotation.h>
#include <gtest/gtest.h>

namespace
{
// Elementary rotations written out independently: each column is the image of an axis.
TMatrix rot_y(float h)
{
  // A positive heading turns X towards -Z: with h = HALFPI the first column becomes about (0, 0,
  // -1).
  return TMatrix(Point3(cosf(h), 0, -sinf(h)), Point3(0, 1, 0), Point3(sinf(h), 0, cosf(h)), Point3(0, 0, 0));
}
TMatrix rot_z(float a)
{
  return TMatrix(Point3(cosf(a), sinf(a), 0), Point3(-sinf(a), cosf(a), 0), Point3(0, 0, 1), Point3(0, 0, 0));
}
TMatrix rot_x(float b)
{
  return TMatrix(Point3(1, 0, 0), Point3(0, cosf(b), sinf(b)), Point3(0, -sinf(b), cosf(b)), Point3(0, 0, 0));
}
// Matrices act on column vectors, so the rightmost factor works first: bank about X, then attitude
// about Z, then heading about Y. Swapping factors would describe a different rotation and break
// the comparisons with euler_to_quat.
TMatrix euler_matrix(float h, float a, float b) { return rot_y(h) * rot_z(a) * rot_x(b); }

void expect_near(const Point3 &a, const Point3 &b, float eps)
{
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

void expect_near(const TMatrix &a, const TMatrix &b, float eps)
{
  for (int i = 0; i < 4; i++)
    expect_near(a.col[i], b.col[i], eps);
}

// q and -q are the same rotation.
void expect_same_rotation(const Quat &a, const Quat &b, float eps)
{
  // A negative dot product means the two quaternions lie on opposite sides of the sphere, so b is
  // flipped before the components are compared.
  const float s = dot(a, b) < 0 ? -1.0f : 1.0f;
  EXPECT_NEAR(a.x, s * b.x, eps);
  EXPECT_NEAR(a.y, s * b.y, eps);
  EXPECT_NEAR(a.z, s * b.z, eps);
  EXPECT_NEAR(a.w, s * b.w, eps);
}

struct Euler
{
  float h, a, b;
};
// Attitudes stay inside plus or minus HALFPI, and heading and bank inside plus or minus PI,
// because outside those ranges another triple describes the same rotation and the angles would not
// come back as given. The values 1.4 and -1.5 come close to the poles on purpose of range, yet do
// not reach them.
const Euler ANGLES[] = {{0, 0, 0}, {0.3f, 0, 0}, {0, 0.4f, 0}, {0, 0, -0.5f}, {1.2f, -0.7f, 2.5f}, {-2.9f, 1.4f, -3.0f},
  {3.0f, -1.5f, 0.1f}, {-0.01f, 0.02f, 3.1f}};
} // namespace

TEST(Rotation, EulerAnglesRoundTripThroughMatricesAndQuaternions)
{
  for (const Euler &e : ANGLES)
  {
    SCOPED_TRACE(testing::Message() << e.h << " " << e.a << " " << e.b);
    const TMatrix m = euler_matrix(e.h, e.a, e.b);
    Quat q;
    euler_to_quat(e.h, e.a, e.b, q);
    expect_near(makeTM(q), m, 2e-6f);
    // The vector is about 5.4 long, which scales the rounding error, hence a wider tolerance than
    // for the unit columns.
    expect_near(q * Point3(0.3f, -2, 5), m * Point3(0.3f, -2, 5), 1e-5f);

    // The same rotation composed from the single-axis quaternions.
    Quat qh, qa, qb, qab;
    euler_heading_to_quat(e.h, qh);
    euler_attitude_to_quat(e.a, qa);
    euler_bank_to_quat(e.b, qb);
    euler_attitude_bank_to_quat(e.a, e.b, qab);
    // Quaternion products follow the same order as euler_matrix, with the rightmost factor applied
    // first.
    expect_same_rotation(qh * qa * qb, q, 1e-6f);
    expect_same_rotation(qa * qb, qab, 1e-6f);

    float h, a, b;
    quat_to_euler(q, h, a, b);
    expect_near(Point3(h, a, b), Point3(e.h, e.a, e.b), 2e-5f);
    quat_to_euler_fast(q, h, a, b);
    expect_near(Point3(h, a, b), Point3(e.h, e.a, e.b), 2e-5f);
    // Scaled axes and a translation do not change the angles.
    TMatrix scaled(m.col[0] * 3, m.col[1] * 0.5f, m.col[2] * 7, Point3(5, 6, 7));
    matrix_to_euler(scaled, h, a, b);
    expect_near(Point3(h, a, b), Point3(e.h, e.a, e.b), 2e-5f);

    // The matrix constructor may settle on either sign, so this comparison is by rotation and not
    // by component.
    expect_same_rotation(Quat(m), q, 2e-6f);
  }
}

TEST(Rotation, PolesPutTheWholeTurnIntoHeading)
{
  // Attitude exactly 90 degrees: x*y + z*w = sin(a/2)cos(a/2) = 0.5.
  Quat q;
  euler_to_quat(0.3f, HALFPI, 0, q);
  float h, a, b;
  quat_to_euler(q, h, a, b);
  EXPECT_FLOAT_EQ(a, HALFPI);
  EXPECT_EQ(b, 0.0f);
  EXPECT_NEAR(h, 0.3f, 1e-6f);
  // A pure attitude of -90 degrees: z*w = -0.7071 * 0.7071 = -0.5, the opposite pole. There is no
  // heading in it, so h must be exactly 0.
  quat_to_euler(Quat(0, 0, sinf(-HALFPI / 2), cosf(-HALFPI / 2)), h, a, b);
  EXPECT_FLOAT_EQ(a, -HALFPI);
  EXPECT_EQ(b, 0.0f);
  EXPECT_EQ(h, 0.0f);

  // A pole rotation with bank is reported with bank folded into heading: the rotation is the same.
  const TMatrix m = euler_matrix(0.4f, HALFPI, 0.2f);
  // At the upper pole bank turns about the same vertical axis as heading, so the two add up: 0.4 +
  // 0.2 = 0.6. At the lower pole they subtract, 0.4 - 0.2 = 0.2. Comparing rebuilt matrices covers
  // both cases without fixing the split.
  matrix_to_euler(m, h, a, b);
  EXPECT_EQ(b, 0.0f);
  expect_near(euler_matrix(h, a, b), m, 1e-5f);
  matrix_to_euler(euler_matrix(0.4f, -HALFPI, 0.2f), h, a, b);
  expect_near(euler_matrix(h, a, b), euler_matrix(0.4f, -HALFPI, 0.2f), 1e-5f);
  // Exactly at the poles (X axis straight up or down) the heading is that of the Z axis at both of them.
  for (float pole : {1.0f, -1.0f})
  {
    // The attitude turn is written with exact 0 and 1, since cosf(HALFPI) is not quite zero and
    // would miss the exact pole. Heading leaves the vertical X axis alone, and the Z column
    // becomes (sin 0.3, 0, cos 0.3), from which 0.3 can be read back.
    const TMatrix att(Point3(0, pole, 0), Point3(-pole, 0, 0), Point3(0, 0, 1), Point3(0, 0, 0));
    matrix_to_euler(rot_y(0.3f) * att, h, a, b);
    EXPECT_NEAR(h, 0.3f, 1e-6f);
    EXPECT_EQ(a, pole * HALFPI);
    EXPECT_EQ(b, 0.0f);
  }
}

TEST(Rotation, DegenerateInputGivesZeroAnglesNotNaN)
{
  // Starting from 1 shows that the first call really writes its outputs, as untouched variables
  // would fail the comparison with zero.
  float h = 1, a = 1, b = 1;
  quat_to_euler(Quat(), h, a, b);
  EXPECT_EQ(Point3(h, a, b), Point3(0, 0, 0));
  matrix_to_euler(TMatrix::IDENT, h, a, b);
  EXPECT_EQ(Point3(h, a, b), Point3(0, 0, 0));
  matrix_to_euler(TMatrix::ZERO, h, a, b);
  EXPECT_EQ(Point3(h, a, b), Point3(0, 0, 0));
  quat_to_euler(Quat(0, 0, 0, 0), h, a, b);
  EXPECT_EQ(Point3(h, a, b), Point3(0, 0, 0));
  // A NaN matrix does not reach atan2 through the or-0 rule: heading and bank stay 0.
  TMatrix nan = TMatrix::IDENT;
  nan.col[0] = Point3(realQNaN, realQNaN, realQNaN);
  matrix_to_euler(nan, h, a, b);
  EXPECT_EQ(h, 0.0f);
}

TEST(Rotation, DirToQuatTurnsTheForwardAxisOntoTheDirection)
{
  // The set mixes unit and longer vectors, the reverse of the forward axis, and straight up and
  // down, where the direction alone does not determine a heading.
  const Point3 dirs[] = {Point3(1, 0, 0), Point3(0, 0, 1), Point3(-3, 0, 0), Point3(1, 2, 3), Point3(-0.2f, -5, 0.1f),
    Point3(0, 1, 0), Point3(0, -2, 0), Point3(4, 0, -4)};
  for (const Point3 &d : dirs)
  {
    SCOPED_TRACE(testing::Message() << d.x << " " << d.y << " " << d.z);
    const Quat q = dir_to_quat(d);
    EXPECT_NEAR(q.lengthSq(), 1.0f, 1e-6f);
    expect_near(q * Point3(1, 0, 0), normalize(d), 1e-6f);
    // No bank: the rotated Z axis stays horizontal.
    EXPECT_NEAR((q * Point3(0, 0, 1)).y, 0.0f, 1e-6f);
  }
  EXPECT_EQ(dir_to_quat(Point3(1, 0, 0)), Quat(0, 0, 0, 1));
  // Turning X onto +Z takes a heading of -90 degrees, so y is sin(-45 degrees) = -0.7071.
  const Quat qz = dir_to_quat(Point3(0, 0, 1));
  EXPECT_NEAR(qz.y, -0.7071068f, 2e-7f);
  EXPECT_NEAR(qz.w, 0.7071068f, 2e-7f);
  // A direction without usable length, zero or NaN, yields the identity, so callers get a valid
  // rotation.
  EXPECT_EQ(dir_to_quat(Point3(0, 0, 0)), Quat(0, 0, 0, 1));
  EXPECT_EQ(dir_to_quat(Point3(realQNaN, 0, 0)), Quat(0, 0, 0, 1));
}

TEST(Rotation, DirAndUpBuildTheRightHandedBasisWithPositiveX)
{
  // The up vector need not be perpendicular to dir, as in the second case; it just must not be
  // parallel to it, or the plane tested below would not exist.
  const struct
  {
    Point3 dir, up;
  } cases[] = {{Point3(1, 0, 0), Point3(0, 1, 0)}, {normalize(Point3(1, 2, 3)), Point3(0, 1, 0)},
    {normalize(Point3(-1, 0, -1)), Point3(0, 1, 0)}, {Point3(0, 0, -1), normalize(Point3(1, 1, 0))},
    {normalize(Point3(0.3f, -0.9f, 0.1f)), Point3(0, 0, 1)}};
  for (const auto &c : cases)
  {
    const Quat q = dir_and_up_to_quat(c.dir, c.up);
    // Of the two quaternions for one rotation, the function returns the one whose x is not
    // negative.
    EXPECT_GE(q.x, 0.0f);
    EXPECT_NEAR(q.lengthSq(), 1.0f, 1e-5f);
    // Between points, * is the dot product and % the cross product, which the checks below rely
    // on.
    const Point3 x = q * Point3(1, 0, 0), y = q * Point3(0, 1, 0);
    expect_near(x, c.dir, 1e-5f);
    // Y lies in the plane of dir and up, towards up.
    EXPECT_NEAR(y * (c.dir % c.up), 0.0f, 1e-5f);
    EXPECT_GT(y * c.up, 0.0f);
  }
  EXPECT_EQ(dir_and_up_to_quat(Point3(1, 0, 0), Point3(0, 1, 0)), Quat(0, 0, 0, 1));
}

TEST(Rotation, AxisAngleRoundTripAndDegenerateQuaternions)
{
  const Point3 axis = normalize(Point3(1, -2, 0.5f));
  for (float angle : {0.1f, 1.0f, 2.5f, -1.0f})
  {
    // The axis is passed four times too long to show that its length does not affect the rotation.
    const Quat q = axis_angle_to_quat(axis * 4, angle);
    expect_near(makeTM(q) * Point3(1, 2, 3), makeTM(axis, angle) * Point3(1, 2, 3), 1e-5f);
    Point3 ax;
    float an;
    quat_to_axis_angle(q * 3, ax, an); // not normalised
    // The angle comes back non-negative, with the direction of turning carried by the axis: -1.0
    // about axis returns as 1.0 about -axis.
    EXPECT_NEAR(an, fabsf(angle), 1e-5f);
    expect_near(ax, angle < 0 ? -axis : axis, 1e-4f);
  }
  EXPECT_EQ(axis_angle_to_quat(Point3(0, 0, 0), 1.0f).x, 0.0f);

  Point3 ax(9, 9, 9);
  float an = 0;
  // The expected angles agree with 2*acos(w): w = 0 gives PI, w = 1 gives 0 and w = -1 gives
  // TWOPI, although the last two are the same rotation.
  quat_to_axis_angle(Quat(0, 0, 0, 0), ax, an);
  EXPECT_EQ(an, PI);
  EXPECT_EQ(ax, Point3(0, 0, 0));
  quat_to_axis_angle(Quat(), ax, an);
  EXPECT_EQ(an, 0.0f);
  EXPECT_EQ(ax, Point3(1, 0, 0));
  quat_to_axis_angle(Quat(0, 0, 0, -1), ax, an);
  EXPECT_EQ(an, TWOPI);
  // A NaN component shows up in the axis, while the angle stays finite.
  quat_to_axis_angle(Quat(realQNaN, 0, 0, 1), ax, an);
  EXPECT_EQ(an, PI);
  EXPECT_TRUE(isnan(ax.x));
}

TEST(Rotation, QuaternionLibrary)
{
  // Matrix to quaternion, with a mirrored matrix read as the unmirrored one.
  const TMatrix y90(Point3(0, 0, -1), Point3(0, 1, 0), Point3(1, 0, 0), Point3(0, 0, 0));
  const Quat q(y90);
  EXPECT_NEAR(q.y, 0.7071068f, 1e-6f);
  EXPECT_NEAR(q.w, 0.7071068f, 1e-6f);
  expect_near(q * Point3(1, 0, 0), Point3(0, 0, -1), 1e-6f);
  TMatrix mirrored = y90;
  // Negating one column makes the determinant -1, which no quaternion can represent.
  mirrored.col[2] = -mirrored.col[2];
  EXPECT_EQ(Quat(mirrored), q);
  EXPECT_EQ(Quat(TMatrix::IDENT), Quat(0, 0, 0, 1));
  TMatrix nan = TMatrix::IDENT;
  nan.col[1].x = realQNaN;
  // One NaN element gives the zero quaternion, so a failed conversion can be recognised by its
  // zero length.
  EXPECT_EQ(Quat(nan), Quat(0, 0, 0, 0));

  EXPECT_EQ(Quat(0, 0, 0, 2).normalized(), Quat(0, 0, 0, 1));
  EXPECT_EQ(Quat(0, 0, 0, 0).normalized(), Quat(0, 0, 0, 0));
  // makeTM does not normalise: for w = 2 the diagonal term is 2*w*w - 1 = 7. quat_to_matrix
  // divides the length out and gets 1. The zero quaternion is a case of its own, since the formula
  // would give -1 there and not the identity.
  EXPECT_EQ(makeTM(Quat(0, 0, 0, 2)).m[1][1], 7.0f);
  EXPECT_EQ(quat_to_matrix(Quat(0, 0, 0, 2)).m[1][1], 1.0f);
  EXPECT_EQ(makeTM(Quat(0, 0, 0, 0)), TMatrix::IDENT);
  EXPECT_EQ(makeTM(Point3(0, 0, 0), 1), TMatrix::IDENT);
  expect_near(makeTM(Point3(0, 2, 0), HALFPI) * Point3(1, 0, 0), Point3(0, 0, -1), 1e-6f);

  // For opposite vectors every perpendicular axis gives a valid half turn, so these two lines pin
  // which one is chosen. A half turn has w = cos(90 degrees) = 0.
  EXPECT_EQ(quat_rotation_arc(Point3(1, 0, 0), Point3(-1, 0, 0)), Quat(0, 1, 0, 0));
  EXPECT_EQ(quat_rotation_arc(Point3(0, 0, 1), Point3(0, 0, -1)), Quat(0, -1, 0, 0));
  expect_same_rotation(quat_rotation_arc(Point3(1, 0, 0), Point3(0, 1, 0)), Quat(0, 0, 0.7071068f, 0.7071068f), 1e-6f);
  const Point3 from(1, 2, -1), to(-3, 0.5f, 2);
  expect_near(quat_rotation_arc(from, to) * normalize(from), normalize(to), 1e-5f);
  // With a zero vector the dot product is 0, leaving w = sqrt((1 + 0) / 2) = 0.7071, which is not
  // unit length.
  EXPECT_EQ(quat_rotation_arc(Point3(0, 0, 0), to), Quat(0, 0, 0, 0.70710677f));

  Quat a, b;
  euler_to_quat(0.2f, 0.1f, 0, a);
  euler_to_quat(1.4f, 0.1f, 0, b);
  EXPECT_EQ(qinterp(a, a, 0.3f), a);
  // Both ends share the attitude and differ in heading alone, so halfway lies at heading (0.2 +
  // 1.4) / 2 = 0.8.
  expect_same_rotation(qinterp(a, b, 0.5f), [] {
    Quat m;
    euler_to_quat(0.8f, 0.1f, 0, m);
    return m;
  }(), 1e-5f);
  EXPECT_EQ(qinterp(a, -a, 0.5f), -a);
  // The shorter way round: -b is the same rotation as b.
  expect_same_rotation(qinterp(a, -b, 0.5f), qinterp(a, b, 0.5f), 1e-6f);
}

TEST(Rotation, SinCosPolynomialFollowsTheLibraryFunctions)
{
  // The range spans more than six full turns either way, so the reduction of large angles is
  // tested along with the polynomial.
  for (float v = -40.0f; v <= 40.0f; v += 0.0173f)
  {
    float s, c;
    sincos(v, s, c);
    // The reference is evaluated in double for the same float argument, so the difference is the
    // error of sincos itself. ASSERT stops at the first bad value and avoids thousands of repeated
    // failures.
    ASSERT_NEAR(s, sin(double(v)), 4e-7) << v;
    ASSERT_NEAR(c, cos(double(v)), 4e-7) << v;
  }
  float s, c;
  sincos(realQNaN, s, c);
  EXPECT_TRUE(isnan(s) && isnan(c));
  sincos(INFINITY, s, c);
  EXPECT_TRUE(isnan(s) && isnan(c));
}

TEST(Rotation, AxisAnglesDirectionsAndSphericalAngles)
{
  EXPECT_NEAR(get_axis_angle(rot_x(0.7f), 1), 0.7f, 1e-6f);
  // The second argument picks the axis, 1 for X, 2 for Y and 3 for Z, and the result is unsigned:
  // -0.5 comes back as 0.5.
  EXPECT_NEAR(get_axis_angle(rot_y(-0.5f), 2), 0.5f, 1e-6f);
  EXPECT_NEAR(get_axis_angle(rot_z(2.0f) * TMatrix(Point3(3, 0, 0), Point3(0, 3, 0), Point3(0, 0, 3), Point3(0, 0, 0)), 3),
    2.0f, 1e-6f);
  // A matrix whose first projection degenerates falls back to the other column.
  TMatrix m = rot_x(0.6f);
  m.col[2] = Point3(1, 0, 0);
  EXPECT_NEAR(get_axis_angle(m, 1), 0.6f, 1e-6f);
  // Axis numbers outside 1 to 3 give 0 and do not read past the matrix columns.
  EXPECT_EQ(get_axis_angle(rot_x(0.7f), 0), 0.0f);
  EXPECT_EQ(get_axis_angle(rot_x(0.7f), 4), 0.0f);
  EXPECT_EQ(get_axis_angle(TMatrix::ZERO, 1), 0.0f);

  EXPECT_NEAR(vectors_angle(Point3(2, 0, 0), Point3(0, 3, 0)), HALFPI, 1e-6f);
  EXPECT_NEAR(vectors_angle(Point3(1, 1, 0), Point3(-1, -1, 0)), PI, 1e-6f);
  EXPECT_EQ(vectors_angle(Point3(1, 1, 0), Point3(0, 0, 0)), 0.0f);

  // Straight up has no azimuth, so the first angle is set to 0, and a zero vector is treated as
  // straight up.
  EXPECT_EQ(dir_to_sph_ang(Point3(0, 1, 0)), Point2(0, PI));
  EXPECT_EQ(dir_to_sph_ang(Point3(0, 0, 0)), Point2(0, PI));
  EXPECT_EQ(dir_to_sph_ang(Point3(1, 0, 0)).x, 0.0f);
  // The angles hold no length, so the round trip returns the normalised direction.
  for (const Point3 &d : {Point3(1, 2, 3), Point3(-1, 0.5f, 2), Point3(2, -1, -3), Point3(-2, 0.1f, -0.5f)})
    expect_near(sph_ang_to_dir(dir_to_sph_ang(d)), normalize(d), 1e-6f);
}
