// TMatrix and Quat of "tamro.math": construction (the matrix-to-quaternion conversion among it), products,
// rows, inversion, orthonormalization, normalization, text and state; the products and conversions are
// checked against the same formulas computed in double precision.
#include "math_fixture.h"
#include <math.h>
#include <array>

// Feeds matrices and quaternions to the script classes as source text and compares what comes back
// with a small model of the same operations in double precision. In the model a matrix is twelve
// numbers, three axes and then the translation, and every helper relies on that order. One shared
// list of sample matrices drives the conversion, product and inverse checks. Exact results, error
// messages, text and saved state are compared as rendered text instead.
class TamroMathMatrix : public MathFixture
{
protected:
  // A script expression of a matrix with the twelve floats in storage order.
  static std::string matrix_src(const std::array<double, 12> &m)
  {
    // Twelve numbers of at most 16 characters each, plus well under 200 characters of script, fit
    // into the buffer.
    char buf[512];
    // Wrapping the statements in a function that is called at once makes them an expression, so
    // two matrices can stand on either side of an operator, and the inner m does not clash with an
    // m in the surrounding script.
    snprintf(buf, sizeof(buf),
      "(function() { let m = TMatrix()\n m.setcol(0, %.9g, %.9g, %.9g)\n m.setcol(1, %.9g, %.9g, %.9g)\n"
      " m.setcol(2, %.9g, %.9g, %.9g)\n m.setcol(3, %.9g, %.9g, %.9g)\n return m })()",
      m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11]);
    return buf;
  }

  // The tolerance grows with the expected value: with tol 1e-5 an expected 0 allows 1e-5 and an
  // expected -30 allows 3.1e-4.
  void expectNear(const std::vector<double> &got, const std::vector<double> &want, double tol, const char *what)
  {
    // Stops this helper before the loop could read past the end of the shorter list.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); i++)
      EXPECT_NEAR(got[i], want[i], tol * (1 + fabs(want[i]))) << what << " [" << i << "]";
  }
};

namespace
{
using M12 = std::array<double, 12>;
using Q4 = std::array<double, 4>;

// The rotation matrix of a quaternion with 2(c^2 + w^2) - 1 on the diagonal, rows m[0] .. m[2].
std::array<double, 9> rotation_of(const Q4 &q)
{
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  // The nine values lie in the same order as the first nine of an M12, so both can be compared
  // index by index.
  return {2 * (x * x + w * w) - 1, 2 * (x * y + z * w), 2 * (x * z - y * w), 2 * (x * y - z * w),
    2 * (y * y + w * w) - 1, 2 * (y * z + w * x), 2 * (x * z + y * w), 2 * (y * z - w * x), 2 * (z * z + w * w) - 1};
}

// The triple product of the three axes; the translation plays no part. A negative value means the
// matrix mirrors, and 0 means it has no inverse.
double det3(const M12 &m)
{
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// The best-fitting signs of the diagonal magnitudes, in the order the conversion tries them.
Q4 quat_of(M12 m)
{
  // No quaternion can express a mirroring, so the third axis is flipped to make a rotation of it.
  // The matrix was passed by value, and the caller's copy keeps its sign.
  if (det3(m) < 0)
    for (int i = 6; i < 9; i++)
      m[i] = -m[i];
  // For a rotation, m[0] - m[4] - m[8] equals 4 * x * x - 1, so this gives the size of x without
  // its sign. Other matrices can go below -1: the sheared sample has 2 - 1.5 - 3 = -2.5, and 0 is
  // used where the root would be NaN.
  auto mag = [](double t) { return t > -1 ? sqrt(t + 1) / 2 : 0.0; };
  const double X = mag(m[0] - m[4] - m[8]), Y = mag(m[4] - m[0] - m[8]), Z = mag(m[8] - (m[4] + m[0])),
               W = mag(m[8] + m[4] + m[0]);
  Q4 best = {0, 0, 0, 0};
  // The largest float. An error that is NaN never compares below it, which leaves the zero
  // quaternion as the answer.
  double bestErr = 3.4028235e38;
  const double zw[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
  // q and -q describe one rotation and tie exactly, so this order decides which is returned: x
  // positive comes first, then y, z and w. The sample made from (-0.8, 0.1, 0.5, 0.2) therefore
  // comes back with the signs +, -, -, -.
  for (double sx : {1.0, -1.0})
    for (double sy : {1.0, -1.0})
      for (const auto &s : zw)
      {
        const Q4 c = {sx * X, sy * Y, s[0] * Z, s[1] * W};
        const std::array<double, 9> r = rotation_of(c);
        double err = 0;
        // Only the elements off the diagonal are compared. The diagonal is built from squares and
        // is the same for every choice of signs.
        for (int i : {1, 2, 3, 5, 6, 7})
          err += (r[i] - m[i]) * (r[i] - m[i]);
        // Strictly less, so the first of two equal candidates stays.
        if (err < bestErr)
        {
          bestErr = err;
          best = c;
        }
      }
  return best;
}

// B applied first, then A.
M12 product(const M12 &a, const M12 &b)
{
  M12 r{};
  // The axes of b, j = 0 .. 2, are only turned and scaled by a. Its translation, j = 3, is a point
  // and also picks up a's translation: a shift by 10 applied twice gives 20.
  for (int j = 0; j < 4; j++)
    for (int c = 0; c < 3; c++)
      r[j * 3 + c] = b[j * 3] * a[c] + b[j * 3 + 1] * a[3 + c] + b[j * 3 + 2] * a[6 + c] + (j == 3 ? a[9 + c] : 0);
  return r;
}

M12 inverse_of(const M12 &m)
{
  // Must not be 0, since each element is divided by it. The samples keep to this; the sheared one
  // has 9.40625.
  const double d = det3(m);
  // Rows of the inverse of the column matrix [m0 m1 m2] are the cross products of the other two columns.
  auto cross = [&m, d](int a, int b, int k) {
    const double *u = &m[a * 3], *v = &m[b * 3];
    // Component k of the cross product u x v, divided by the determinant.
    return (k == 0 ? u[1] * v[2] - u[2] * v[1] : k == 1 ? u[2] * v[0] - u[0] * v[2] : u[0] * v[1] - u[1] * v[0]) / d;
  };
  M12 r{};
  // Taking the other two axes in cyclic order, (1, 2), (2, 0), (0, 1), gives the right signs
  // without a separate sign table. Each product fills a row across the three stored axes, hence
  // the index k * 3 + row.
  for (int row = 0; row < 3; row++)
    for (int k = 0; k < 3; k++)
      r[k * 3 + row] = cross((row + 1) % 3, (row + 2) % 3, k);
  // Has to follow the loop above, as it sends the translation through the finished inverse axes
  // and negates it. A scale of 2 with translation (2, 0, 0) gives -(2 * 0.5) = -1.
  for (int c = 0; c < 3; c++)
    r[9 + c] = -(m[9] * r[c] + m[10] * r[3 + c] + m[11] * r[6 + c]);
  return r;
}

std::vector<double> as_vector(const M12 &m) { return std::vector<double>(m.begin(), m.end()); }

// Rotations (from unit quaternions), a scaled and sheared matrix and a mirrored one.
const std::vector<M12> &sample_matrices()
{
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::vector<M12> list = [] {
    std::vector<M12> out;
    for (Q4 q : {Q4{0.1, 0.7, -0.3, 0.6}, Q4{-0.8, 0.1, 0.5, 0.2}, Q4{0.3, -0.3, 0.3, -0.85}, Q4{0, 0, 0.99, 0.1}})
    {
      // The four quaternions are not quite of unit length (the first has squared length 0.95), and
      // rotation_of yields a true rotation only for a unit one.
      const double n = sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
      for (double &c : q)
        c /= n;
      const std::array<double, 9> r = rotation_of(q);
      out.push_back({r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], 1.5, -2, 3});
    }
    out.push_back({2, 0.5, 0, -0.25, 1.5, 0.125, 0.5, 0, 3, 10, 20, -30});
    // Determinant -1: this sample exercises the flip of the third axis in the conversion.
    out.push_back({0, 0, -1, 0, 1, 0, -1, 0, 0, 0, 0, 0});
    return out;
  }();
  return list;
}
} // namespace

TEST_F(TamroMathMatrix, Constructors)
{
  // A copied matrix is independent: changing a[3] afterwards leaves b[3] alone. Wrong arguments
  // are caught at different stages with different messages: Quat("q") fails the check of parameter
  // types, while Quat(1) passes it, a number being allowed in the form with four, and is refused
  // by the constructor.
  runCases({
    {"TMatrix()", "\"TMatrix([1, 0, 0] [0, 1, 0] [0, 0, 1] [0, 0, 0])\""},
    {"let a = TMatrix()\na[3] = Point3(1, 2, 3)\nlet b = TMatrix(a)\na[3] = Point3()\nreturn b[3]", "\"Point3(1, 2, 3)\""},
    {"TMatrix(5)", "error: parameter 1 of 'constructor' has an invalid type 'integer' ; expected: 'instance'"},
    {"TMatrix(Quat())", "error: Expected source matrix to copy from as argument"},
    {"TMatrix(TMatrix(), TMatrix())", "error: Invalid arguments count: 2 provided, 0 or 1 expected"},
    {"Quat()", "\"Quat(0, 0, 0, 1)\""},
    {"Quat(TMatrix())", "\"Quat(0, 0, 0, 1)\""},
    {"Quat(Quat(1, 2, 3, 4))", "\"Quat(1, 2, 3, 4)\""},
    {"Quat(1, 2, 3)", "error: Invalid arguments count: 3 provided, 0, 1 or 4 expected"},
    {"Quat(1, 2, 3, 4, 5)", "error: Invalid arguments count: 5 provided, 0, 1 or 4 expected"},
    {"Quat(Point3(), 0, 0, 0)", "error: All components must be numbers"},
    {"Quat(Point3())", "error: Expected source TMatrix or Quat as argument"},
    {"Quat(1)", "error: Expected source TMatrix or Quat as argument"},
    {"Quat(\"q\")", "error: parameter 1 of 'constructor' has an invalid type 'string' ; expected: 'integer|float|instance'"},
  });
}

TEST_F(TamroMathMatrix, MatrixToQuaternion)
{
  // 90 degrees about the y axis.
  const std::string turn = "let tm = TMatrix()\ntm[0] = Point3(0, 0, -1)\ntm[2] = Point3(1, 0, 0)\n";
  expectNear(floats(turn + "let q = Quat(tm)\nreturn [q.x, q.y, q.z, q.w]"), {0, 0.7071068, 0, 0.7071068}, 1e-6, "q");
  // The x axis must land on the matrix's first axis, which shows that the quaternion turns the
  // same way as the matrix and not the opposite way.
  expectNear(floats(turn + "let p = Quat(tm) * Point3(1, 0, 0)\nreturn [p.x, p.y, p.z]"), {0, 0, -1}, 1e-6, "rotated");
  // Mirrored: the same rotation with its z axis flipped.
  EXPECT_EQ(eval(turn + "let m = TMatrix(tm)\nm[2] = -tm[2]\nreturn Quat(m).isEqual(Quat(tm))"), "true");
  // A matrix holding NaN fits no candidate: the zero quaternion, no error.
  EXPECT_EQ(eval("let m = TMatrix()\nlet inf = 1e30 * 1e30\nm[1] = Point3(inf - inf, 0, 0)\nreturn Quat(m)"),
    "\"Quat(0, 0, 0, 0)\"");
  // The components are compared directly, not up to a common sign, so quat_of must try its
  // candidates in the same order as the conversion under test.
  for (const M12 &m : sample_matrices())
    expectNear(floats("let q = Quat(" + matrix_src(m) + ")\nreturn [q.x, q.y, q.z, q.w]"),
      {quat_of(m)[0], quat_of(m)[1], quat_of(m)[2], quat_of(m)[3]}, 2e-6, "Quat(tm)");
}

TEST_F(TamroMathMatrix, ProductsAgainstDoublePrecision)
{
  const std::vector<M12> &ms = sample_matrices();
  // The first axis is read through getcol and the others by index, so both ways of reading are
  // exercised.
  const std::string all = "[m.getcol(0).x, m.getcol(0).y, m.getcol(0).z, m[1].x, m[1].y, m[1].z, m[2].x, m[2].y, "
                          "m[2].z, m[3].x, m[3].y, m[3].z]";
  // Neighbouring samples form the pairs, so the mirrored matrix at the end of the list serves only
  // as the right operand and is not inverted here.
  for (size_t i = 0; i + 1 < ms.size(); i++)
  {
    const M12 &a = ms[i], &b = ms[i + 1];
    expectNear(floats("let m = " + matrix_src(a) + " * " + matrix_src(b) + "\nreturn " + all),
      as_vector(product(a, b)), 1e-5, "A * B");
    // % gives the same axes as * but drops the translation altogether, including what the left
    // matrix would add.
    M12 rot = product(a, b);
    rot[9] = rot[10] = rot[11] = 0;
    expectNear(floats("let m = " + matrix_src(a) + " % " + matrix_src(b) + "\nreturn " + all), as_vector(rot), 1e-5,
      "A % B");
    const double p[3] = {0.5, -4, 2.25};
    std::vector<double> want(3);
    for (int c = 0; c < 3; c++)
      want[size_t(c)] = p[0] * a[c] + p[1] * a[3 + c] + p[2] * a[6 + c] + a[9 + c];
    expectNear(floats("let v = " + matrix_src(a) + " * Point3(0.5, -4, 2.25)\nreturn [v.x, v.y, v.z]"), want, 1e-5,
      "A * p");
    expectNear(floats("let m = " + matrix_src(a) + ".inverse()\nreturn " + all), as_vector(inverse_of(a)), 1e-5,
      "inverse");
    // The inverse undoes the transform.
    expectNear(floats("let a = " + matrix_src(a) + "\nlet v = a.inverse() * (a * Point3(0.5, -4, 2.25))\n"
                                                 "return [v.x, v.y, v.z]"),
      {0.5, -4, 2.25}, 1e-5, "A^-1 * A * p");
  }
  // Quaternion products and rotations against the same formulas.
  const Q4 a = {0.1, 0.7, -0.3, 0.6}, b = {-0.8, 0.1, 0.5, 0.2};
  // The order of the factors matters: swapping a and b changes the sign of the cross terms, such
  // as a[1] * b[2] - a[2] * b[1] in x.
  const Q4 h = {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
    a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
  expectNear(floats("let q = Quat(0.1, 0.7, -0.3, 0.6) * Quat(-0.8, 0.1, 0.5, 0.2)\nreturn [q.x, q.y, q.z, q.w]"),
    {h[0], h[1], h[2], h[3]}, 1e-6, "Hamilton");
  // The quaternion has squared length 0.95, so this checks more than a rotation: the product with
  // a point has to follow the form with 2 * (c * c + w * w) - 1 on the diagonal and does not
  // normalize first.
  const std::array<double, 9> r = rotation_of(a);
  expectNear(floats("let v = Quat(0.1, 0.7, -0.3, 0.6) * Point3(1, 2, 3)\nreturn [v.x, v.y, v.z]"),
    {r[0] + 2 * r[3] + 3 * r[6], r[1] + 2 * r[4] + 3 * r[7], r[2] + 2 * r[5] + 3 * r[8]}, 1e-6, "q * p");
}

TEST_F(TamroMathMatrix, Operators)
{
  const std::string shifted = "let m = TMatrix()\nm[3] = Point3(10, 0, 0)\n";
  // A number scales all four rows, the translation too, so m * 2 moves by 20. Negating gives -0
  // for the zero elements, and the text shows it. A Quat accepts only instances as a multiplier,
  // so a number fails the type check, while an instance of the wrong class gets the message about
  // the multiplier.
  runCases({
    {"TMatrix() * Point3(1, 2, 3)", "\"Point3(1, 2, 3)\""},
    {shifted + "return m * Point3(1, 2, 3)", "\"Point3(11, 2, 3)\""},
    {shifted + "return (m % m)[3]", "\"Point3(0, 0, 0)\""},
    {shifted + "return (m * m)[3]", "\"Point3(20, 0, 0)\""},
    {shifted + "return (m * 2)[3]", "\"Point3(20, 0, 0)\""},
    {shifted + "return (m * 2)[1]", "\"Point3(0, 2, 0)\""},
    {shifted + "return (m + m)[0]", "\"Point3(2, 0, 0)\""},
    {shifted + "return (m - m)[3]", "\"Point3(0, 0, 0)\""},
    {shifted + "return (-m)[3]", "\"Point3(-10, -0, -0)\""},
    {"TMatrix() * Point2(1, 1)", "error: Invalid multiplier type"},
    {"TMatrix() + Point3()", "error: Wrong argument type, expected 'TMatrix', got 'Point3'"},
    {"TMatrix() % Quat()", "error: Wrong argument type, expected 'TMatrix', got 'Quat'"},
    {"TMatrix().isEqual(TMatrix())", "true"},
    {shifted + "return m.isEqual(TMatrix())", "false"},
    {"-Quat(1, 2, 3, 4)", "\"Quat(-1, -2, -3, -4)\""},
    {"Quat() * 2", "error: parameter 1 of '_mul' has an invalid type 'integer' ; expected: 'instance'"},
    {"Quat() * Point2(1, 1)", "error: Invalid multiplier type"},
    {"Quat() * TMatrix()", "error: Invalid multiplier type"},
    {"Quat(1, 2, 3, 4).isEqual(Quat(1, 2, 3, 4))", "true"},
    {"Quat() + Quat()", "error: arith op + between 'instance' and 'instance'"},
  });
}

TEST_F(TamroMathMatrix, Rows)
{
  const std::string m = "let m = TMatrix()\nm[3] = Point3(7, 8, 9)\n";
  // getcol takes a float and cuts it down, 1.9 to 1, whereas setcol insists on an integer. Writing
  // by index reports the same kinds of error as setcol, wrapped in a text that names the '_set'
  // metamethod. Three loose numbers and one Point3 are the two accepted forms; mixing them or
  // giving another count raises one common message.
  runCases({
    {m + "return m.getcol(3)", "\"Point3(7, 8, 9)\""},
    {m + "return m.getcol(1.9)", "\"Point3(0, 1, 0)\""},
    {m + "return m[1]", "\"Point3(0, 1, 0)\""},
    {m + "return m.getcol(4)", "error: <not a string>"},
    {m + "return m.getcol(-1)", "error: <not a string>"},
    {m + "return m.getcol(\"a\")", "error: <not a string>"},
    {m + "return m.x", "error: the index 'x' (type='string') does not exist"},
    {m + "return m[4]", "error: the index '4' (type='integer') does not exist"},
    {m + "m.setcol(0, 1, 2, 3)\nlet n = TMatrix()\nn.setcol(0, Point3(1, 2, 3))\nn[3] = Point3(7, 8, 9)\n"
         "return m.isEqual(n)",
      "true"},
    {m + "let r = m.setcol(2, 4, 5.5, 6)\nreturn [r, m[2].y]", "[null, 5.5f]"},
    {m + "m[0] = 5\nreturn m", "error: Error in '_set' metamethod: Wrong argument type, expected 'Point3', got 'integer'"},
    {m + "m.setcol(0, Quat())\nreturn m", "error: Wrong argument type, expected 'Point3', got 'Quat'"},
    {m + "m.setcol(0, 1, 2)\nreturn m", "error: setcol: a Point3 or three numbers expected"},
    {m + "m.setcol(0, 1, 2, \"3\")\nreturn m", "error: setcol: a Point3 or three numbers expected"},
    {m + "m.setcol(0, 1, 2, 3, 4)\nreturn m", "error: setcol: a Point3 or three numbers expected"},
    {m + "m.setcol(0, Point3(), 2, 3)\nreturn m", "error: setcol: a Point3 or three numbers expected"},
    {m + "m.setcol(4, Point3())\nreturn m", "error: <not a string>"},
    {m + "m.setcol(-1, 1, 2, 3)\nreturn m", "error: <not a string>"},
    {m + "m.setcol(1.9, Point3())\nreturn m", "error: parameter 1 of 'setcol' has an invalid type 'float' ; expected: 'integer'"},
    {m + "m.setcol(\"a\", Point3())\nreturn m", "error: parameter 1 of 'setcol' has an invalid type 'string' ; expected: 'integer'"},
    {m + "m[\"x\"] = Point3()\nreturn m", "error: Error in '_set' metamethod: parameter 1 of '_set' has an invalid type 'string' ; expected: 'integer'"},
  });
}

TEST_F(TamroMathMatrix, InverseAndOrthonormalize)
{
  // The test for a singular matrix is a threshold and not a comparison with 0: scaling by 1e-5
  // leaves a determinant of about 1e-15 and is refused, as is NaN. Orthonormalizing (2, 0, 0), (1,
  // 3, 0), (0, 0, -5) takes the x part out of the second axis and turns the third to +z, so the
  // result no longer mirrors.
  runCases({
    {"TMatrix().inverse().isEqual(TMatrix())", "true"},
    {"let m = TMatrix() * 2\nm[3] = Point3(2, 0, 0)\nreturn m.inverse()",
      "\"TMatrix([0.5, 0, 0] [0, 0.5, 0] [0, 0, 0.5] [-1, -0, -0])\""},
    {"let m = TMatrix()\nm[2] = Point3(1, 1, 0)\nm[1] = Point3(1, 1, 0)\nreturn m.inverse()",
      "error: Matrix is singular, cannot invert"},
    {"(TMatrix() * 1e-5).inverse()", "error: Matrix is singular, cannot invert"},
    {"let inf = 1e30 * 1e30\nlet m = TMatrix()\nm[0] = Point3(inf - inf, 0, 0)\nreturn m.inverse()",
      "error: Matrix is singular, cannot invert"},
    {"TMatrix().inverse(1)", "error: wrong number of parameters passed to native closure 'inverse' (2 passed, 1 required)"},
    // Parallel x and y axes: all three axes become zero, the translation stays.
    {"let m = TMatrix()\nm[1] = Point3(2, 0, 0)\nm[3] = Point3(1, 2, 3)\nlet r = m.orthonormalize()\nreturn [r, "
     "m.tostring()]",
      "[null, \"TMatrix([0, 0, 0] [0, 0, 0] [0, 0, 0] [1, 2, 3])\"]"},
    {"let m = TMatrix()\nm[0] = Point3(2, 0, 0)\nm[1] = Point3(1, 3, 0)\nm[2] = Point3(0, 0, -5)\nm.orthonormalize()\n"
     "return m",
      "\"TMatrix([1, 0, 0] [0, 1, 0] [0, 0, 1] [0, 0, 0])\""},
  });
}

TEST_F(TamroMathMatrix, QuaternionNormalizeReturnsANewValue)
{
  // A length of zero or NaN gives the zero quaternion instead of dividing by it; (0, 3, 0, 4) has
  // length 5.
  runCases({
    {"let q = Quat(0, 0, 0, 2)\nlet n = q.normalize()\nreturn [n.tostring(), q.tostring()]",
      "[\"Quat(0, 0, 0, 1)\", \"Quat(0, 0, 0, 2)\"]"},
    {"Quat(0, 0, 0, 0).normalize()", "\"Quat(0, 0, 0, 0)\""},
    {"let inf = 1e30 * 1e30\nreturn Quat(inf - inf, 0, 0, 1).normalize()", "\"Quat(0, 0, 0, 0)\""},
    {"Quat(0, 3, 0, 4).normalize()", "\"Quat(0, 0.6, 0, 0.8)\""},
  });
}

TEST_F(TamroMathMatrix, TextAndState)
{
  // The axes are written with up to nine significant digits and the translation with six, so 0.1
  // reads 0.100000001 in one and 0.1 in the other. The state is a flat list of floats of 4 bytes
  // each, and its length must match exactly: 12 of them make 48 bytes, 4 make 16.
  runCases({
    {"let m = TMatrix()\nm[0] = Point3(0.1, 1.0/3, 0)\nm[3] = Point3(0.1, 1.0/3, 0)\nreturn m",
      "\"TMatrix([0.100000001, 0.333333343, 0] [0, 1, 0] [0, 0, 1] [0.1, 0.333333, 0])\""},
    {"Quat(0.5, -1, 0, 1e-7).tostring()", "\"Quat(0.5, -1, 0, 1e-07)\""},
    {"TMatrix().__getstate()", "[1f, 0f, 0f, 0f, 1f, 0f, 0f, 0f, 1f, 0f, 0f, 0f]"},
    {"let m = TMatrix()\nm.__setstate([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12])\nreturn m",
      "\"TMatrix([1, 2, 3] [4, 5, 6] [7, 8, 9] [10, 11, 12])\""},
    {"TMatrix().__setstate([1])", "error: raw_float_setstate: invalid data size = 4 bytes, expected 48"},
    {"Quat(1, 2, 3, 4).__getstate()", "[1f, 2f, 3f, 4f]"},
    {"let q = Quat()\nq.__setstate([4, 3, 2, 1])\nreturn q", "\"Quat(4, 3, 2, 1)\""},
    {"Quat().__setstate([1, 2, 3, 4, 5])", "error: raw_float_setstate: invalid data size = 20 bytes, expected 16"},
  });
}
