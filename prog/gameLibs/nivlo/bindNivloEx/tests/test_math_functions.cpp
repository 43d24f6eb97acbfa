// The free functions of "tamro.math": rotation conversions, interpolation, rotation matrices, remapping and
// angle wrapping, on their edge cases and against the same formulas in double precision.
#include "math_fixture.h"
#include <math.h>
#include <array>

// Runs small scripts that call the free math functions and checks their answers in two ways.
// Answers that come out exactly, and error messages, are compared as rendered text. Answers that
// carry rounding come back as a list of numbers and are held, within an absolute tolerance,
// against values written out here or worked out in double precision. The snippets that read a
// result back expect the script to have named it q or m.
class TamroMathFunctions : public MathFixture
{
protected:
  void expectNear(const std::string &src, const std::vector<double> &want, double tol)
  {
    // A tolerance of 0 asks for exact equality. The size check must stop here because the loop
    // indexes want by the size of got; it leaves only this helper, and the calling test goes on.
    const std::vector<double> got = floats(src);
    ASSERT_EQ(got.size(), want.size()) << src;
    for (size_t i = 0; i < got.size(); i++)
      EXPECT_NEAR(got[i], want[i], tol) << src << " [" << i << "]";
  }
};

namespace
{
const char *const QUAT = "[q.x, q.y, q.z, q.w]";
// Needs the result in a script variable m. The order is the three axes and then the translation,
// and the expected lists below follow it.
const char *const ROWS = "[m[0].x, m[0].y, m[0].z, m[1].x, m[1].y, m[1].z, m[2].x, m[2].y, m[2].z, m[3].x, m[3].y, m[3].z]";

using D4 = std::array<double, 4>;

// Heading h, attitude a and bank b are halved because a quaternion holds half the angle: h = PI /
// 2 alone gives y = w = sin(PI / 4) = 0.7071068 and x = z = 0.
D4 euler_to_quat_d(double h, double a, double b)
{
  const double sh = sin(h / 2), ch = cos(h / 2), sa = sin(a / 2), ca = cos(a / 2), sb = sin(b / 2), cb = cos(b / 2);
  return {sh * sa * cb + ch * ca * sb, sh * ca * cb + ch * sa * sb, ch * sa * cb - sh * ca * sb,
    ch * ca * cb - sh * sa * sb};
}

std::vector<double> v4(const D4 &q) { return {q[0], q[1], q[2], q[3]}; }

// Nine significant digits are enough to restore a float exactly, so the script parses the same
// value the C++ side computed with.
std::string num(double v)
{
  char buf[32];
  snprintf(buf, sizeof(buf), "%.9g", v);
  return buf;
}
} // namespace

TEST_F(TamroMathFunctions, EulerAnglesAndDirections)
{
  const double H = M_PI / 2;
  expectNear(std::string("let q = euler_to_quat(Point3(PI / 2, 0, 0))\nreturn ") + QUAT, {0, 0.7071068, 0, 0.7071068},
    1e-6);
  expectNear("let e = quat_to_euler(euler_to_quat(Point3(PI / 2, 0, 0)))\nreturn [e.x, e.y, e.z]", {H, 0, 0}, 1e-6);
  // Taking the x axis to +z is a turn of -90 degrees about y, hence the negative y component.
  expectNear(std::string("let q = dir_to_quat(Point3(0, 0, 1))\nreturn ") + QUAT, {0, -0.7071068, 0, 0.7071068}, 1e-6);
  expectNear("let p = dir_to_quat(Point3(0, 0, 1)) * Point3(1, 0, 0)\nreturn [p.x, p.y, p.z]", {0, 0, 1}, 1e-6);
  // A zero vector has no direction, and the answer is the identity rather than NaN.
  EXPECT_EQ(eval("dir_to_quat(Point3(0, 0, 0))"), "\"Quat(0, 0, 0, 1)\"");
  // Any length turns the x axis onto the direction.
  expectNear("let p = dir_to_quat(Point3(3, 4, -12)) * Point3(13, 0, 0)\nreturn [p.x, p.y, p.z]", {3, 4, -12}, 1e-5);

  // Against the formulas in double precision, away from and at the poles.
  const double angles[][3] = {{0.3, -0.2, 1.1}, {-2.5, 1.2, 0.4}, {3.0, -1.5, -2.9}, {0.7, 0, 0}, {0, 0.9, 0}};
  // The angles are rounded to float before the reference is computed, so both sides start from
  // equal input. Angles read back get a wider tolerance: attitude -1.5 is 0.07 from the pole,
  // where an error in its sine grows about 14 times (1 / cos 1.5) in the angle.
  for (const auto &a : angles)
  {
    const std::string p = "Point3(" + num(float(a[0])) + ", " + num(float(a[1])) + ", " + num(float(a[2])) + ")";
    const D4 q = euler_to_quat_d(float(a[0]), float(a[1]), float(a[2]));
    expectNear("let q = euler_to_quat(" + p + ")\nreturn " + QUAT, v4(q), 1e-6);
    // quat_to_euler gives the angles back (attitude within [-PI/2, PI/2]).
    expectNear("let e = quat_to_euler(euler_to_quat(" + p + "))\nreturn [e.x, e.y, e.z]", {a[0], a[1], a[2]}, 2e-5);
    // matrix_to_euler of the same rotation, and of the matrix with its axes scaled.
    expectNear("let e = matrix_to_euler(make_tm_quat(euler_to_quat(" + p + ")) * 3)\nreturn [e.x, e.y, e.z]",
      {a[0], a[1], a[2]}, 2e-5);
  }
  // At a pole bank is 0 and the heading holds the whole turn.
  expectNear("let e = quat_to_euler(euler_to_quat(Point3(0.4, PI / 2, 0.3)))\nreturn [e.x, e.y, e.z]", {0.7, H, 0},
    1e-5);
  // At the lower pole heading and bank turn against each other, so the heading is 0.4 - 0.3 = 0.1;
  // at the upper pole above they add up to 0.7.
  expectNear("let e = matrix_to_euler(make_tm_quat(euler_to_quat(Point3(0.4, -PI / 2, 0.3))))\nreturn [e.x, e.y, e.z]",
    {0.1, -H, 0}, 1e-3);
}

TEST_F(TamroMathFunctions, RotationMatrices)
{
  auto diag = [](const char *m) { return std::string("let m = ") + m + "\nreturn [m[0].x, m[1].y, m[2].z]"; };
  // The two conversions differ when the quaternion is not of unit length. Here the diagonal is 1 -
  // 2 * (y * y + z * z), which has no w and stays 1; make_tm_quat uses 2 * (x * x + w * w) - 1 = 2
  // * 4 - 1 = 7.
  expectNear(diag("quat_to_matrix(Quat(0, 0, 0, 2))"), {1, 1, 1}, 0);
  expectNear(diag("make_tm_quat(Quat(0, 0, 0, 2))"), {7, 7, 7}, 0);
  // The formula alone would put -1 on the diagonal, so the zero quaternion is a case of its own
  // that gives the identity.
  EXPECT_EQ(eval("make_tm_quat(Quat(0, 0, 0, 0)).isEqual(TMatrix())"), "true");
  EXPECT_EQ(eval("make_tm_axis(Point3(0, 0, 0), 1).isEqual(TMatrix())"), "true");
  // The axis has length 2, yet the result is a plain quarter turn: the axis is normalized first.
  expectNear("let p = make_tm_axis(Point3(0, 2, 0), PI / 2) * Point3(1, 0, 0)\nreturn [p.x, p.y, p.z]", {0, 0, -1}, 1e-6);

  // quat_to_matrix, make_tm_quat and make_tm_axis against their formulas.
  const double x = 0.1, y = 0.7, z = -0.3, w = 0.6;
  expectNear(std::string("let m = quat_to_matrix(Quat(0.1, 0.7, -0.3, 0.6))\nreturn ") + ROWS,
    {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 2 * (x * y - w * z), 1 - 2 * (z * z + x * x),
      2 * (y * z + w * x), 2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0, 0, 0},
    1e-6);
  // This quaternion has squared length 0.95, so the diagonal tells the two functions apart: m[0].x
  // is 2 * (0.01 + 0.36) - 1 = -0.26 here and 1 - 2 * (0.49 + 0.09) = -0.16 above. The other
  // elements agree.
  expectNear(std::string("let m = make_tm_quat(Quat(0.1, 0.7, -0.3, 0.6))\nreturn ") + ROWS,
    {2 * (x * x + w * w) - 1, 2 * (x * y + z * w), 2 * (x * z - y * w), 2 * (x * y - z * w), 2 * (y * y + w * w) - 1,
      2 * (y * z + w * x), 2 * (x * z + y * w), 2 * (y * z - w * x), 2 * (z * z + w * w) - 1, 0, 0, 0},
    1e-6);
  const double l = sqrt(1 + 4 + 9), ax = 1 / l, ay = -2 / l, az = 3 / l, s = sin(0.8), c = cos(0.8), t = 1 - c;
  expectNear(std::string("let m = make_tm_axis(Point3(1, -2, 3), 0.8)\nreturn ") + ROWS,
    {ax * ax * t + c, ax * ay * t + az * s, ax * az * t - ay * s, ax * ay * t - az * s, ay * ay * t + c,
      ay * az * t + ax * s, ax * az * t + ay * s, ay * az * t - ax * s, az * az * t + c, 0, 0, 0},
    1e-6);
  // The same rotation as the quaternion (axis sin(angle / 2), cos(angle / 2)).
  EXPECT_EQ(eval("let a = make_tm_axis(Point3(1, -2, 3), 0.8)\nlet n = Point3(1, -2, 3)\nn.normalize()\n"
                 "let q = n * sin(0.4)\nlet b = make_tm_quat(Quat(q.x, q.y, q.z, cos(0.4)))\nlet d = a - b\n"
                 "return [d[0].length(), d[1].length(), d[2].length()].reduce(@(x, y) x > y ? x : y) < 1e-6"),
    "true");
}

TEST_F(TamroMathFunctions, RotationArcAndInterpolation)
{
  // A zero direction has dot product 0 and no axis, which leaves w = sqrt(1 / 2) and a result
  // below unit length. For q and -q at 0.5 the answer carries the sign of the second argument. The
  // counts in the argument errors are one higher than the arguments written, as the call's
  // environment object is counted too.
  runCases({
    {"quat_rotation_arc(Point3(1, 0, 0), Point3(-1, 0, 0)).isEqual(Quat(0, 1, 0, 0))", "true"},
    {"quat_rotation_arc(Point3(0, 0, 1), Point3(0, 0, -1))", "\"Quat(0, -1, 0, 0)\""},
    {"quat_rotation_arc(Point3(0, 0, 0), Point3(0, 1, 0))", "\"Quat(0, 0, 0, 0.707107)\""},
    {"qinterp(Quat(0, 0.6, 0, 0.8), Quat(0, 0.6, 0, 0.8), 0.3)", "\"Quat(0, 0.6, 0, 0.8)\""},
    // Not unit length: the two are apart, so the spherical form applies and the result is not normalized.
    {"qinterp(Quat(0.1, 0.2, 0.3, 0.9), Quat(0.1, 0.2, 0.3, 0.9), 0.3)", "\"Quat(0.10107, 0.202139, 0.303209, 0.909628)\""},
    {"qinterp(Quat(0, 0, 0, 1), Quat(0, 0, 0, -1), 0.5)", "\"Quat(0, 0, 0, -1)\""},
    {"qinterp(Quat(0, 0.6, 0, 0.8), -Quat(0, 0.6, 0, 0.8), 0.5)", "\"Quat(0, -0.6, 0, -0.8)\""},
    {"qinterp(Quat(), Quat())", "error: wrong number of parameters passed to native closure 'qinterp' (3 passed, 4 required)"},
    {"qinterp(Quat(), Point3(), 0.5)", "error: Wrong argument type, expected 'Quat', got 'Point3'"},
    {"euler_to_quat(Quat())", "error: Wrong argument type, expected 'Point3', got 'Quat'"},
    {"make_tm_axis(Point3(), \"1\")", "error: Wrong argument type, expected 'float', got 'string'"},
  });
  expectNear("let q = quat_rotation_arc(Point3(1, 0, 0), Point3(0, 1, 0))\nreturn [q.x, q.y, q.z, q.w]",
    {0, 0, 0.7071068, 0.7071068}, 1e-6);
  // The opposite of a direction near the z axis turns about an axis across it, (0, -a.z, a.y).
  expectNear("let q = quat_rotation_arc(Point3(0, 0.6, 0.8), Point3(0, -0.6, -0.8))\nreturn [q.x, q.y, q.z, q.w]",
    {0, -0.8, 0.6, 0}, 1e-6);
  // A general arc turns the one direction onto the other.
  expectNear("let q = quat_rotation_arc(Point3(2, 1, -1), Point3(-1, 3, 0.5))\nlet p = q * Point3(2, 1, -1)\n"
             "p.normalize()\nreturn [p.x, p.y, p.z]",
    {-1 / sqrt(10.25), 3 / sqrt(10.25), 0.5 / sqrt(10.25)}, 1e-5);

  // Spherical interpolation against the formula in double precision, the shorter way round.
  const double a[4] = {0.1, 0.7, -0.3, 0.6}, b[4] = {-0.5, -0.1, 0.4, -0.7};
  // About -0.66, so this pair takes the branch that negates b. Neither quaternion has unit length,
  // and the product is used as it is, without dividing by the lengths.
  const double cosine = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  for (double t : {0.0, 0.25, 0.5, 1.0})
  {
    // At t = 0 the weights are 1 and 0 and the result is a; at t = 1 they are 0 and 1 and the
    // result is -b, the same rotation as b with its sign turned.
    const double theta = acos(fabs(cosine)), k0 = sin((1 - t) * theta) / sin(theta), k1 = sin(t * theta) / sin(theta);
    std::vector<double> want;
    for (int i = 0; i < 4; i++)
      want.push_back(k0 * a[i] + k1 * (cosine < 0 ? -b[i] : b[i]));
    expectNear("let q = qinterp(Quat(0.1, 0.7, -0.3, 0.6), Quat(-0.5, -0.1, 0.4, -0.7), " + num(t) +
                 ")\nreturn [q.x, q.y, q.z, q.w]",
      want, 1e-5);
  }
}

TEST_F(TamroMathFunctions, RemappingAndAngles)
{
  // A source range may run downwards: (5 - 10) / (0 - 10) = 0.5 gives 150. Values outside are
  // clamped to the nearer end, and with an empty range 2 .. 2 the value 2 gives the first end and
  // 3 the second. Wrapping keeps both PI and -PI as they are.
  runCases({
    {"cvt(5, 0, 10, 100, 200)", "150f"},
    {"cvt(5, 10, 0, 100, 200)", "150f"},
    {"cvt(-1, 0, 10, 100, 200)", "100f"},
    {"cvt(11, 0, 10, 100, 200)", "200f"},
    {"cvt(2, 2, 2, 7, 9)", "7f"},
    {"cvt(3, 2, 2, 7, 9)", "9f"},
    {"cvt(1, 2, 3, 4)", "error: wrong number of parameters passed to native closure 'cvt' (5 passed, 6 required)"},
    {"cvt(1, 2, 3, 4, null)", "error: Wrong argument type, expected 'float', got 'null'"},
    {"norm_s_ang(4)", "-2.28319f"},
    {"norm_s_ang(-4)", "2.28319f"},
    {"norm_s_ang(PI) == PI", "true"},
    {"norm_s_ang(-PI) == -PI", "true"},
    {"norm_s_ang(2 * PI)", "0f"},
    {"norm_s_ang(0.5)", "0.5f"},
    {"norm_s_ang(-100)", "0.530968f"},
  });
  // The expected value takes off 159 turns of the float nearest to 2 PI, not of 2 PI itself. Over
  // 159 turns the two differ by about 2.8e-5, far more than the tolerance allows.
  expectNear("return [norm_s_ang(4), norm_s_ang(-4), norm_s_ang(1000)]", {-2.2831855, 2.2831855, 1000 - 159 * double(6.2831855f)},
    1e-6);
}
