// CatmullRomSplineBuilder2D of "tamro.math": building open and closed curves, points by parameter and by
// length, the refused inputs, and the engine's builder against the curve formula.
#include "math_fixture.h"
#include <math/tmv_catmullRomSpline.h>
#include <math/tmv_point2.h>

// Checks the curve builder in two ways: through scripts, where the text of a build call and the
// statements after it are run and the printed result is compared, and directly in C++, where the
// stored points and sampled lengths are read. In the scripts an expected text that starts with
// "error: " stands for a thrown error. Raw points are looked up by curve parameter, with an equal
// share for each segment, while monotonic points are looked up by the share of the length
// travelled.
class TamroMathSpline : public MathFixture
{};

namespace
{
// A builder over the points of `pts` (flat x, y), with the calls that follow.
std::string with(const char *build, const char *then)
{
  // The result of build is kept in `built`, so a case can return it. If build throws, the text in
  // `then` is not reached, which is why the refused cases can end in a plain "return 0".
  return std::string("let s = CatmullRomSplineBuilder2D()\nlet built = s.") + build + "\n" + then;
}
} // namespace

TEST_F(TamroMathSpline, BuildAndEvaluate)
{
  // A builder without a curve gives zero points and zero length instead of an error. On an open
  // curve the parameter is held to 0..1, so 2 gives the last point and -1 the first. With three
  // points there are two segments, so 0.5 is exactly the second point, and 0.25 is halfway along
  // the first segment. An odd last number is dropped: [0, 0, 1, 1, 5] ends at (1, 1). In the point
  // array a string counts as 0 and true as 1.
  runCases({
    {"let s = CatmullRomSplineBuilder2D()\nreturn [s.getRawPoint(0.5).tostring(), s.getMonotonicPoint(0.5).tostring(), "
     "s.getTotalSplineLength()]",
      "[\"Point2(0, 0)\", \"Point2(0, 0)\", 0f]"},
    {with("build([0, 0, 10, 0])", "return [built, s.getTotalSplineLength()]"), "[true, 10f]"},
    {with("build([0, 0, 10, 0])", "return s.getRawPoint(0.5)"), "\"Point2(5, 0)\""},
    {with("build([0, 0, 10, 0])", "return s.getRawPoint(2)"), "\"Point2(10, 0)\""},
    {with("build([0, 0, 10, 0])", "return s.getRawPoint(-1)"), "\"Point2(0, 0)\""},
    {with("build([0, 0, 10, 0, 10, 10])", "return s.getRawPoint(0.5)"), "\"Point2(10, 0)\""},
    // Tension 1: straight segments between the points.
    {with("build([0, 0, 10, 0, 10, 10], false, 1)", "return [s.getRawPoint(0.25).tostring(), "
                                                     "s.getRawPoint(0.75).tostring(), s.getTotalSplineLength()]"),
      "[\"Point2(5, 0)\", \"Point2(10, 5)\", 20f]"},
    // Closed: two segments through both points and back; the parameter wraps.
    {with("build([0, 0, 10, 0], true)", "return [s.getRawPoint(0).tostring(), s.getRawPoint(0.5).tostring(), "
                                        "s.getRawPoint(1.25).isEqual(s.getRawPoint(0.25)), "
                                        "s.getRawPoint(-0.75).isEqual(s.getRawPoint(0.25))]"),
      "[\"Point2(0, 0)\", \"Point2(10, 0)\", true, true]"},
    {with("build([0, 0, 1, 1, 5])", "return [s.getRawPoint(0).tostring(), s.getRawPoint(1).tostring()]"),
      "[\"Point2(0, 0)\", \"Point2(1, 1)\"]"},
    {with("build([0, 0, \"a\", 1])", "return s.getRawPoint(1)"), "\"Point2(0, 1)\""},
    {with("build([true, 0, 3, 4.5])", "return s.getRawPoint(0)"), "\"Point2(1, 0)\""},
    // The second names give the point too.
    {with("build([0, 0, 10, 0, 10, 10, 0, 20])",
       "return [0.1, 0.5, 0.9].map(@(t) s.getRawNormal(t).isEqual(s.getRawPoint(t)) && "
       "s.getMonotonicNormal(t).isEqual(s.getMonotonicPoint(t)))"),
      "[true, true, true]"},
  });
}

TEST_F(TamroMathSpline, MonotonicPointsFollowTheLength)
{
  // With tension 1 the lengths 10 and 30 add up to 40, so the fraction 0.25 lands at distance 10,
  // the corner (10, 0). The raw parameter of that corner is 0.5, so the case tells the two lookups
  // apart.
  runCases({
    {with("build([0, 0, 10, 0, 10, 10, 0, 20])", "return [s.getMonotonicPoint(0).tostring(), "
                                                 "s.getMonotonicPoint(1).tostring()]"),
      "[\"Point2(0, 0)\", \"Point2(0, 20)\"]"},
    // Straight segments of lengths 10 and 30: a quarter of the length is the end of the first.
    {with("build([0, 0, 10, 0, 10, 30], false, 1)", "let p = s.getMonotonicPoint(0.25)\nreturn [p.x, p.y]"),
      "[10f, 0f]"},
    // All points equal: no length, so the points come by parameter.
    {with("build([3, 4, 3, 4, 3, 4])", "return [s.getTotalSplineLength(), s.getMonotonicPoint(0.5).tostring(), "
                                       "s.getMonotonicPoint(0.5).isEqual(s.getRawPoint(0.5))]"),
      "[0f, \"Point2(3, 4)\", true]"},
  });
  // Evenly spaced fractions give about evenly spaced points along the curve (chords of a bend are a little
  // shorter than its arcs).
  const std::vector<double> d = floats(with("build([0, 0, 10, 0, 10, 10, 0, 20])",
    "let out = []\nlocal prev = s.getMonotonicPoint(0)\nfor (local i = 1; i <= 10; i++) {\n"
    "  let p = s.getMonotonicPoint(i / 10.0)\n  out.append((p - prev).length())\n  prev = p\n}\nreturn out"));
  // The loop below reads d[0], so a script that failed or returned too few numbers has to stop the
  // test here. Ten steps of 0.1 give ten chords.
  ASSERT_EQ(d.size(), 10u);
  for (double step : d)
    EXPECT_NEAR(step, d[0], 0.05 * d[0]);
}

TEST_F(TamroMathSpline, NonFiniteParameters)
{
  // 1e30 * 1e30 overflows a 32-bit float to infinity, and inf - inf gives NaN. The lines are put
  // in front of the code that uses the names, which in the last case is the build call itself.
  const std::string inf = "let inf = 1e30 * 1e30\nlet nan = inf - inf\n";
  // On an open curve NaN counts as 0, while the infinities go to the end on their side. On a
  // closed curve there is no end to stop at, so NaN, both infinities and the huge 1e20 give the
  // starting point.
  runCases({
    {with("build([0, 0, 10, 0])", (inf + "return [s.getRawPoint(nan), s.getMonotonicPoint(nan), s.getRawPoint(inf), "
                                         "s.getRawPoint(-inf), s.getMonotonicPoint(inf)].map(@(p) p.x)")
                                    .c_str()),
      "[0f, 0f, 10f, 0f, 10f]"},
    {with("build([0, 0, 10, 0, 10, 10], true)",
       (inf + "return [s.getRawPoint(nan), s.getRawPoint(inf), s.getMonotonicPoint(-inf), s.getRawPoint(1e20)]"
              ".map(@(p) p.isEqual(s.getRawPoint(0)))")
         .c_str()),
      "[true, true, true, true]"},
    // A NaN tension makes NaN points, and the point functions still work.
    {(inf + "let s = CatmullRomSplineBuilder2D()\ns.build([0, 0, 10, 0], false, nan)\n"
            "return [s.getRawPoint(0.5).x, s.getMonotonicPoint(0.5).x, s.getTotalSplineLength()]"),
      "[-nanf, -nanf, -nanf]"},
  });
}

TEST_F(TamroMathSpline, RefusedInput)
{
  // An array without one whole pair fails to parse, while one whole pair, with or without a spare
  // number, is parsed and then refused as too few points. The closed flag must be a real bool,
  // though the tension may be an integer. The "passed" counts in the native closure messages
  // include the hidden `this`, so a bare build() reports 1 passed; the "provided" counts leave it
  // out.
  runCases({
    {"CatmullRomSplineBuilder2D(1)", "error: Invalid arguments count: 1 provided, 0 expected"},
    {with("build([])", "return 0"), "error: Failed to parse points"},
    {with("build([1])", "return 0"), "error: Failed to parse points"},
    {with("build([1, 2])", "return 0"), "error: At least 2 points are required"},
    {with("build([1, 2, 3])", "return 0"), "error: At least 2 points are required"},
    {with("build(5)", "return 0"), "error: parameter 1 of 'build' has an invalid type 'integer' ; expected: 'array'"},
    {with("build([0, 0, 1, 1], 1)", "return 0"),
      "error: parameter 2 of 'build' has an invalid type 'integer' ; expected: 'bool'"},
    {with("build([0, 0, 1, 1], false, 0, 1)", "return 0"),
      "error: Invalid arguments count: 4 provided, 1..3 expected"},
    {with("build()", "return 0"),
      "error: wrong number of parameters passed to native closure 'build' (1 passed, at least 2 required)"},
    {"CatmullRomSplineBuilder2D().getRawPoint(\"a\")", "error: Wrong argument type, expected 'float', got 'string'"},
    {"CatmullRomSplineBuilder2D().getRawPoint()",
      "error: wrong number of parameters passed to native closure 'getRawPoint' (1 passed, 2 required)"},
  });
  // A failed build keeps the previous curve.
  EXPECT_EQ(eval(with("build([0, 0, 10, 0])", "try { s.build([1, 2]) } catch (e) {}\n"
                                              "try { s.build([]) } catch (e) {}\nreturn s.getTotalSplineLength()")),
    "10f");
}

TEST_F(TamroMathSpline, ACloneIsIndependent)
{
  // The clone is taken before the source is rebuilt. If the two shared their points or lengths,
  // the clone would no longer report 10 after the second build.
  EXPECT_EQ(eval(with("build([0, 0, 10, 0])", "let c = clone s\ns.build([0, 0, 0, 5])\n"
                                              "return [c.getTotalSplineLength(), s.getTotalSplineLength()]")),
    "[10f, 5f]");
}

TEST(TamroMathSplineBuilder, SegmentsFollowTheCardinalFormula)
{
  // Four points of an open curve make three segments, which fixes the counts checked below.
  const Point2 pts[] = {{0, 0}, {4, 1}, {5, 6}, {-2, 3}};
  for (float tension : {0.0f, 0.5f, 1.0f})
  {
    CatmullRomSplineBuilder<Point2> b;
    ASSERT_TRUE(b.build(pts, 4, false, tension));
    // One extra point is stored before the first and one after the last, 4 + 2 = 6. With them the
    // end segments also have a neighbour on both sides.
    ASSERT_EQ(b.points.size(), 6u);
    // Sixteen samples for each of the three segments and the leading zero make 49 entries.
    ASSERT_EQ(b.lengths.size(), 16u * 3 + 1);
    // Scale of the tangents: tension 0 gives 0.5, the Catmull-Rom curve, and tension 1 gives 0,
    // which leaves straight segments.
    const double s = (1 - double(tension)) / 2;
    for (int k = 0; k < 3; k++)
      for (double f : {0.0, 0.3, 0.7, 1.0})
      {
        // Segment k runs from c1 to c2, while c0 and c3 just shape the tangents. They are read
        // from the builder, so the test does not fix how the extra end points are chosen.
        const Point2 &c0 = b.points[uint32_t(k)], &c1 = b.points[uint32_t(k + 1)], &c2 = b.points[uint32_t(k + 2)],
                     &c3 = b.points[uint32_t(k + 3)];
        // Cubic Hermite weights. At f = 0 they are h00 = 1 and the rest 0, which gives c1; at f =
        // 1 just h01 is 1, which gives c2. At f = 0.3 they are h00 = 0.784, h01 = 0.216, h10 =
        // 0.147 and h11 = -0.063.
        const double h00 = 2 * f * f * f - 3 * f * f + 1, h01 = -2 * f * f * f + 3 * f * f,
                     h10 = f * f * f - 2 * f * f + f, h11 = f * f * f - f * f;
        const Point2 p = b.segmentPoint(k, float(f));
        // The tangent at c1 is s * (c2 - c0) and at c2 it is s * (c3 - c1). The reference is
        // computed in double, so the tolerance covers the builder's float rounding.
        EXPECT_NEAR(p.x, h00 * c1.x + h01 * c2.x + s * (h10 * (c2.x - c0.x) + h11 * (c3.x - c1.x)), 1e-5);
        EXPECT_NEAR(p.y, h00 * c1.y + h01 * c2.y + s * (h10 * (c2.y - c0.y) + h11 * (c3.y - c1.y)), 1e-5);
      }
    // The sampled lengths grow from 0 to the total.
    EXPECT_EQ(b.lengths[0], 0.0f);
    // Equal neighbours are allowed, since a step may be too short to change the running sum.
    for (uint32_t i = 1; i < b.lengths.size(); i++)
      EXPECT_GE(b.lengths[i], b.lengths[i - 1]);
    EXPECT_EQ(b.getTotalSplineLength(), b.lengths.back());
  }
  CatmullRomSplineBuilder<Point2> one;
  // Here the refusal is a false result, not an error, and a new builder stays empty after it.
  EXPECT_FALSE(one.build(pts, 1, false, 0));
  EXPECT_TRUE(one.points.empty());
}
