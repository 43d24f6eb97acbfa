// The vector and colour classes of "tamro.math": construction, components, operators, equality, text forms,
// saved state and the module's registration.
#include "math_fixture.h"
#include <math/tmv_dpoint3.h>
#include <sqclass.h>
#include <algorithm>

// Pins down how the module's value classes behave when used from script: which arguments they
// accept, how numbers are converted, what the operators return and the exact text of the errors.
// The tests are mostly tables of script source and expected printed result, where floats carry an
// f suffix and a text starting with "error: " stands for a thrown error. Where a script cannot
// show enough, the test takes the returned object and reads the Squirrel class or the C++ value
// inside the instance.
class TamroMathVectors : public MathFixture
{};

TEST_F(TamroMathVectors, ModuleHoldsTheClassesAndFunctions)
{
  // The whole list of exports is compared, so adding, removing or renaming an export means
  // changing the expected text too.
  std::vector<std::string> names;
  SQObjectPtr pos, key, val;
  SQTable *exports = _table(manager().findNativeModule("tamro.math")->GetObject());
  // Next returns the position to go on from, or a negative number at the end of the table. The
  // position must be stored back in `pos` before the next call; a null `pos` starts at the
  // beginning.
  for (SQInteger p; (p = exports->Next(false, pos, key, val)) >= 0; pos = SQObjectPtr(p))
    names.push_back(render(key));
  // The order of entries in a table depends on hashing, so the names are sorted for a stable text.
  // The comparison is by character code, which puts the capitalised classes before the lower-case
  // functions.
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string &n : names)
    list += (list.empty() ? "" : ", ") + n;
  EXPECT_EQ("[" + list + "]",
    "[\"CatmullRomSplineBuilder2D\", \"Color3\", \"Color4\", \"DPoint3\", \"E3DCOLOR\", \"IPoint2\", \"IPoint3\", "
    "\"IPoint4\", \"Point2\", \"Point3\", \"Point4\", \"Quat\", \"TMatrix\", \"cvt\", \"dir_to_quat\", "
    "\"euler_to_quat\", \"make_tm_axis\", \"make_tm_quat\", \"matrix_to_euler\", \"norm_s_ang\", \"qinterp\", "
    "\"quat_rotation_arc\", \"quat_to_euler\", \"quat_to_matrix\"]");
  EXPECT_EQ(eval("return \"Point2\" in getroottable()"), "false") << "the classes stay out of the root table";
  // Every instance embeds its value.
  for (const char *cls : {"Point2", "Point3", "DPoint3", "Point4", "TMatrix", "Quat", "IPoint2", "IPoint3", "IPoint4",
         "E3DCOLOR", "Color3", "Color4", "CatmullRomSplineBuilder2D"})
  {
    const SQObjectPtr c = evalSource(std::string("return ") + cls);
    // _class() takes the object's pointer without checking its type, so the test has to stop here
    // if the name gave something else.
    ASSERT_EQ(sq_type(c), OT_CLASS) << cls;
    // _udsize is the room kept in each instance for native data; zero would mean that there is no
    // place for the C++ value.
    EXPECT_GT(_class(c)->_udsize, 0) << cls;
  }
  EXPECT_EQ(eval("typeof Point3(1, 2, 3)"), "\"Point3\"");
}

TEST_F(TamroMathVectors, ARegistrationWithoutManagerIsReported)
{
  bindnivlo::sqbind_bind_tamro_math(nullptr);
  // The list must match in full, so registration with a null manager gives this one assert and
  // then has to return without using the pointer.
  EXPECT_EQ(takeAsserts(), (std::vector<std::string>{"module_mgr"}));
}

TEST_F(TamroMathVectors, Constructors)
{
  // Integer classes cut fractions towards zero and keep the low 32 bits, so 4294967297, which is
  // 2^32 + 1, becomes 1. E3DCOLOR packs its bytes as a, r, g, b from the top: (1, 2, 3, 4) is
  // 0x04010203 = 67174915, and a component of 300 keeps its low byte, 44. Alpha left out of a
  // three-number colour is 255 for E3DCOLOR and 1 for Color4, though an empty Color4 has alpha 0.
  // A single argument is taken as a copy source, except that E3DCOLOR also accepts a number as the
  // packed colour.
  runCases({
    {"Point2()", "\"Point2(0, 0)\""},
    {"Point2(Point2(1, 2))", "\"Point2(1, 2)\""},
    {"Point3(1, 2.5, -3)", "\"Point3(1, 2.5, -3)\""},
    {"Point4(1, 2, 3, 4)", "\"Point4(1, 2, 3, 4)\""},
    {"DPoint3(1, 2, 3)", "\"DPoint3(1, 2, 3)\""},
    {"DPoint3(0.1, 0, 0).x", "0.1f"},
    {"DPoint3(0.1, 0, 0).x == 0.1", "true"},
    {"IPoint3(1.9, -1.9, 3)", "\"IPoint3(1, -1, 3)\""},
    {"IPoint2(4294967297, -4294967296)", "\"IPoint2(1, 0)\""},
    {"IPoint4(1, 2, 3, 4)", "\"IPoint4(1, 2, 3, 4)\""},
    {"Color3(1, 0.5, 0)", "\"Color3(1, 0.5, 0)\""},
    {"Color4(1, 0.5, 0.25)", "\"Color4(1, 0.5, 0.25, 1)\""},
    {"Color4()", "\"Color4(0, 0, 0, 0)\""},
    {"Color4(Color4(1, 2, 3, 4)).a", "4f"},
    {"E3DCOLOR().u", "0"},
    {"E3DCOLOR(255, 0, 0).u", "4294901760"},
    {"E3DCOLOR(0x80FF0000).a", "128"},
    {"E3DCOLOR(300, 0, 0).r", "44"},
    {"E3DCOLOR(1, 2, 3, 4).u", "67174915"},
    {"E3DCOLOR(E3DCOLOR(1, 2, 3)).b", "3"},
    // Counts and types.
    {"Point2(5)", "error: Invalid type passed to copy ctor"},
    {"Point2(Point3())", "error: Invalid type passed to copy ctor"},
    {"Point3(1, 2)", "error: Invalid arguments count: 2 provided, 0, 1 or 3 expected"},
    {"Point2(1, 2, 3)", "error: Invalid arguments count: 3 provided, 0, 1 or 2 expected"},
    {"Point4(1, 2, 3, 4, 5)", "error: Invalid arguments count: 5 provided, 0, 1 or 4 expected"},
    {"IPoint4(1, 2, 3)", "error: Invalid arguments count: 3 provided, 0, 1 or 4 expected"},
    {"Color3(1, 2, 3, 4)", "error: Invalid arguments count: 4 provided, 0, 1 or 3 expected"},
    {"Color3(5)", "error: Invalid type passed to copy ctor"},
    {"Color4(Color3(1, 1, 1))", "error: Invalid argument for copy ctor"},
    {"Color4(1, 2)", "error: Wrong ctor arguments count"},
    {"Color4(1, 2, 3, 4, 5)", "error: Wrong ctor arguments count"},
    {"E3DCOLOR(1, 2)", "error: Wrong ctor arguments count"},
    {"E3DCOLOR(1, 2, 3, 4, 5)", "error: Wrong ctor arguments count"},
    {"E3DCOLOR(\"red\")", "error: parameter 1 of 'constructor' has an invalid type 'string' ; expected: 'integer|float|instance'"},
    {"E3DCOLOR(Point2())", "error: Invalid argument for copy ctor"},
    // An instance where a component is due.
    {"Point2(Point2(), 1)", "error: All components must be numbers"},
    {"IPoint3(Point2(), 1, 2)", "error: All components must be numbers"},
    {"E3DCOLOR(Point2(), 1, 2)", "error: All components must be numbers"},
    {"Color4(Point2(), 1, 2, 3)", "error: All components must be numbers"},
    {"Point2(1, \"2\")", "error: parameter 2 of 'constructor' has an invalid type 'string' ; expected: 'integer|float'"},
  });
}

TEST_F(TamroMathVectors, EveryConstructorOverZeroToFiveArguments)
{
  // Beside the table above: each count of numbers is accepted exactly when the class takes it.
  struct Accepts
  {
    const char *cls;
    // Counts of plain numbers that construct the class. The count 1 is missing for the vectors
    // because a number is no copy source, while E3DCOLOR has it for the packed value.
    std::vector<int> counts;
  };
  const std::vector<Accepts> table = {{"Point2", {0, 2}}, {"Point3", {0, 3}}, {"DPoint3", {0, 3}}, {"Point4", {0, 4}},
    {"IPoint2", {0, 2}}, {"IPoint3", {0, 3}}, {"IPoint4", {0, 4}}, {"E3DCOLOR", {0, 1, 3, 4}}, {"Color3", {0, 3}},
    {"Color4", {0, 3, 4}}, {"TMatrix", {0}}, {"Quat", {0, 4}}, {"CatmullRomSplineBuilder2D", {0}}};
  for (const Accepts &a : table)
    for (int n = 0; n <= 5; n++)
    {
      std::string args;
      // Builds "1, 2, 3" for n = 3 and an empty text for n = 0, which tests the default
      // constructor.
      for (int i = 0; i < n; i++)
        args += std::string(i ? ", " : "") + std::to_string(i + 1);
      // The comparison with null turns any constructed instance into the text "true", so one check
      // serves every class. A refused count gives an error text instead.
      const std::string r = eval(std::string(a.cls) + "(" + args + ") != null");
      const bool accepted = std::find(a.counts.begin(), a.counts.end(), n) != a.counts.end();
      // Checks both directions: a listed count that fails and an unlisted count that works are
      // both reported, with the script's result.
      EXPECT_EQ(r == "true", accepted) << a.cls << " with " << n << ": " << r;
    }
}

TEST_F(TamroMathVectors, ComponentsAreFieldsOfTheInstance)
{
  // Assignments convert as the constructors do: 257, 2.9 and -1 stored in the bytes r, g and a
  // become 1, 2 and 255, so the packed value is 0xFF010200 = 4278256128. The word property keeps
  // the low 32 bits of 0x1FFFFFFFF. A new Quat has w = 1, unlike the vectors, which start at zero.
  runCases({
    {"let p = Point3(1, 2, 3)\np.y = 7\np.z += 1\nreturn p", "\"Point3(1, 7, 4)\""},
    {"let p = IPoint2(0, 0)\np.x = 2.9\nreturn p.x", "2"},
    {"let q = Quat()\nq.x = 0.5\nreturn [q.x, q.w]", "[0.5f, 1f]"},
    {"let c = Color4(0, 0, 0)\nc.a = 0.5\nreturn c", "\"Color4(0, 0, 0, 0.5)\""},
    {"let c = E3DCOLOR(1, 2, 3, 4)\nreturn [c.r, c.g, c.b, c.a]", "[1, 2, 3, 4]"},
    {"let c = E3DCOLOR(0, 0, 0, 0)\nc.r = 257\nc.g = 2.9\nc.a = -1\nreturn c.u", "4278256128"},
    {"let c = E3DCOLOR()\nc.u = 0x1FFFFFFFF\nreturn c.u", "4294967295"},
    // The colour's byte and word properties store a bool as 0 or 1; the vectors' native fields refuse one.
    {"let c = E3DCOLOR(7, 7, 7, 7)\nc.r = true\nc.g = false\nc.b = true\nc.a = false\nreturn [c.r, c.g, c.b, c.a]",
      "[1, 0, 1, 0]"},
    {"let c = E3DCOLOR(0xFFFFFFFF)\nc.u = false\nlet z = c.u\nc.u = true\nreturn [z, c.u]", "[0, 1]"},
    {"let c = E3DCOLOR()\nc.r = \"1\"\nreturn c", "error: Error in '_set' metamethod: Wrong argument type, expected 'integer', got 'string'"},
    {"let p = IPoint2(0, 0)\np.x = true\nreturn p", "error: type mismatch in native field assignment"},
    {"let p = Point2(0, 0)\np.y = false\nreturn p", "error: type mismatch in native field assignment"},
    {"Point2().q", "error: the index 'q' (type='string') does not exist"},
    // A clone is independent of its source.
    {"let a = Point2(1, 2)\nlet b = clone a\nb.x = 5\nreturn [a.x, b.x]", "[1f, 5f]"},
  });
}

TEST_F(TamroMathVectors, Arithmetic)
{
  // The star depends on both the class and the right operand. Two points give the dot product, 1 *
  // 3 + 2 * 4 = 11, two colours are multiplied component by component, and a number scales. The
  // cross product of Point4 uses x, y and z and sets w to 0, whatever the operands hold there.
  // Integer vectors wrap around at 32 bits, so negating -2147483648 gives the same number again.
  runCases({
    {"Point2(1, 2) + Point2(3, 4)", "\"Point2(4, 6)\""},
    {"Point3(1, 2, 3) - Point3(3, 2, 1)", "\"Point3(-2, 0, 2)\""},
    {"-Point4(1, -2, 3, 0)", "\"Point4(-1, 2, -3, -0)\""},
    {"Point2(1, 2) * Point2(3, 4)", "11f"},
    {"Point4(1, 2, 3, 4) * Point4(1, 1, 1, 1)", "10f"},
    {"Point2(1, 2) * 2", "\"Point2(2, 4)\""},
    {"Point3(1, 2, 3) * 0.5", "\"Point3(0.5, 1, 1.5)\""},
    {"Point2(1, 2) * IPoint2(1, 1)", "error: Invalid multiplier type"},
    {"Point2(1, 2) * \"2\"", "error: parameter 1 of '_mul' has an invalid type 'string' ; expected: 'integer|float|instance'"},
    {"Point2(1, 2) + Point3(1, 2, 3)", "error: Wrong argument type, expected 'Point2', got 'Point3'"},
    {"Point3(1, 0, 0) % Point3(0, 1, 0)", "\"Point3(0, 0, 1)\""},
    {"Point4(1, 0, 0, 5) % Point4(0, 1, 0, 7)", "\"Point4(0, 0, 1, 0)\""},
    {"IPoint2(2147483647, 0) + IPoint2(1, 0)", "\"IPoint2(-2147483648, 0)\""},
    {"IPoint2(-2147483648, 0) - IPoint2(1, 0)", "\"IPoint2(2147483647, 0)\""},
    {"-IPoint3(-2147483648, 1, 0)", "\"IPoint3(-2147483648, -1, 0)\""},
    {"Color3(1, 0.5, 2) * Color3(2, 2, 0.5)", "\"Color3(2, 1, 1)\""},
    {"Color4(1, 1, 1, 1) * 0.5", "\"Color4(0.5, 0.5, 0.5, 0.5)\""},
    {"Color4(1, 1, 1, 1) + Color4(0, 1, 2, 3)", "\"Color4(1, 2, 3, 4)\""},
    // What a class lacks is a missing metamethod.
    {"-Color3(1, 1, 1)", "error: attempt to negate a instance"},
    {"DPoint3() + DPoint3()", "error: arith op + between 'instance' and 'instance'"},
    {"IPoint2(1, 1) * 2", "error: arith op * between 'instance' and 'integer'"},
    {"E3DCOLOR() - E3DCOLOR()", "error: arith op - between 'instance' and 'instance'"},
    {"Point4().normalize()", "error: the index 'normalize' (type='string') does not exist"},
    // A method called directly on another class's instance.
    {"Point2.isEqual.call(Point3(), Point2())", "error: Wrong argument type, expected 'Point2', got 'Point3'"},
    {"Point2.lengthSq.call(Point3())", "error: wrong type (Point2 expected, got Point3)"},
  });
}

TEST_F(TamroMathVectors, OperatorsSkipTheDeclaredResultCheck)
{
  // _mul is declared to return an instance; the operator still gives the float dot product. Metamethods are
  // no members of the class, so a direct call never reaches the native code.
  EXPECT_EQ(eval("Point2(1, 2) * Point2(3, 4)"), "11f");
  EXPECT_EQ(eval("let d = Point2(1, 2)._mul(Point2(3, 4))\nreturn d"),
    "error: the index '_mul' (type='string') does not exist");
}

// The components are computed apart from each other, so a NaN in one leaves the rest usable. In
// the cross product y is 0 * 0 - inf * 0, a NaN, while z is inf * 1 - 0 * 0 = inf. Normalizing an
// infinite vector divides inf by inf, which gives NaN, but a NaN length ends in the zero vector.
// NaN differs from itself, so isEqual is false even for the same instance. The sign printed with a
// NaN is part of the expected text: inf - inf prints as -nan, and its negation as nan.
TEST_F(TamroMathVectors, NonFiniteComponentsPassThroughEveryOperator)
{
  // inf and nan as 32-bit floats made by overflow.
  runCases({
    {"let inf = 1e30 * 1e30\nreturn Point2(inf, 1) + Point2(1, 1)", "\"Point2(inf, 2)\""},
    {"let inf = 1e30 * 1e30\nreturn Point2(inf, 1) - Point2(inf, 1)", "\"Point2(-nan, 0)\""},
    {"let inf = 1e30 * 1e30\nreturn Point3(inf, 0, 0) * 0", "\"Point3(-nan, 0, 0)\""},
    {"let inf = 1e30 * 1e30\nlet nan = inf - inf\nreturn -Point3(nan, inf, 0)", "\"Point3(nan, -inf, -0)\""},
    {"let inf = 1e30 * 1e30\nreturn Point3(inf, 0, 0) % Point3(0, 1, 0)", "\"Point3(0, -nan, inf)\""},
    {"let inf = 1e30 * 1e30\nreturn Point2(inf, 0) * Point2(1, 0)", "inff"},
    {"let inf = 1e30 * 1e30\nlet nan = inf - inf\nreturn Color3(nan, 1, 1) * Color3(1, 1, 1)", "\"Color3(-nan, 1, 1)\""},
    {"let inf = 1e30 * 1e30\nlet nan = inf - inf\nlet p = Point2(nan, 0)\nreturn p.isEqual(p)", "false"},
    {"let inf = 1e30 * 1e30\nlet p = Point2(inf, 0)\np.normalize()\nreturn p", "\"Point2(-nan, 0)\""},
    {"let inf = 1e30 * 1e30\nlet nan = inf - inf\nlet p = Point3(nan, 1, 1)\np.normalize()\nreturn p", "\"Point3(0, 0, 0)\""},
    {"let inf = 1e30 * 1e30\nlet p = DPoint3(inf, 0, 0)\np.normalize()\nreturn p", "\"DPoint3(-nan, 0, 0)\""},
    {"let inf = 1e30 * 1e30\nreturn IPoint2(inf, -inf)", "\"IPoint2(0, 0)\""},
    {"let inf = 1e30 * 1e30\nreturn E3DCOLOR(inf, 1, 2).u", "4278190338"},
  });
}

TEST_F(TamroMathVectors, LengthsAndNormalization)
{
  // normalize changes the vector in place and returns null, so the cases read the vector
  // afterwards. A zero vector stays zero instead of dividing by zero. A length of 1e-20 also ends
  // as zero, in DPoint3 too, although a double holds its square 1e-40 without trouble.
  runCases({
    {"Point2(3, 4).lengthSq()", "25f"},
    {"Point2(3, 4).length()", "5f"},
    {"Point4(1, 1, 1, 1).length()", "2f"},
    {"DPoint3(2, 3, 6).length()", "7f"},
    {"let p = Point2(0, 0)\nlet r = p.normalize()\nreturn [r, p.x, p.y]", "[null, 0f, 0f]"},
    {"let p = Point2(1e-20, 0)\np.normalize()\nreturn p", "\"Point2(0, 0)\""},
    {"let p = DPoint3(1e-20, 0, 0)\np.normalize()\nreturn p", "\"DPoint3(0, 0, 0)\""},
    {"Point2(3, 4).lengthSq(1)", "error: wrong number of parameters passed to native closure 'lengthSq' (2 passed, 1 required)"},
  });
  const std::vector<double> n = floats("let p = Point2(3, 4)\np.normalize()\nlet q = Point3(0, 3, 4)\nq.normalize()\n"
                                       "let d = DPoint3(0, 0, 2)\nd.normalize()\nreturn [p.x, p.y, q.y, q.z, d.z]");
  // The loop indexes `want` by the size of `n`, so a longer result would read past the end of the
  // array.
  ASSERT_EQ(n.size(), 5u);
  const double want[] = {0.6, 0.8, 0.6, 0.8, 1.0};
  // The tolerance is relative to the expected value, so an expected 0 would demand an exact
  // result. That is why the list holds components that are not zero.
  for (size_t i = 0; i < n.size(); i++)
    EXPECT_NEAR(n[i], want[i], 1e-6 * want[i]) << i;
}

TEST_F(TamroMathVectors, EqualityIsExactAndNeverFails)
{
  // Another class, a number or null gives false instead of an error, even when the shared
  // components agree, as with Point2(1, 2) and Point3(1, 2, 0). Leaving the argument out is still
  // an error. The alpha defaults count as well: E3DCOLOR(1, 2, 3) equals 0xFF010203, and Color4(1,
  // 2, 3) has alpha 1, so it differs from one with alpha 0.
  runCases({
    {"Point2(0.1, 0).isEqual(Point2(0.1, 0))", "true"},
    {"Point2(0.1, 0).isEqual(Point2(0.1, 0.0000001))", "false"},
    {"Point2(1, 2).isEqual(Point3(1, 2, 0))", "false"},
    {"Point2(1, 2).isEqual(5)", "false"},
    {"Point2(1, 2).isEqual(null)", "false"},
    {"IPoint3(1, 2, 3).isEqual(IPoint3(1, 2, 3))", "true"},
    {"E3DCOLOR(1, 2, 3).isEqual(E3DCOLOR(0xFF010203))", "true"},
    {"Color4(1, 2, 3).isEqual(Color4(1, 2, 3, 0))", "false"},
    {"DPoint3(1, 2, 3).isEqual(DPoint3(1, 2, 3))", "true"},
    {"Point2(1, 2).isEqual()", "error: wrong number of parameters passed to native closure 'isEqual' (1 passed, 2 required)"},
  });
}

TEST_F(TamroMathVectors, TextForms)
{
  // Components are printed with up to six significant digits and without trailing zeros, so 1.0/3
  // becomes 0.333333. The text is therefore lossy and cannot stand in for the saved state.
  runCases({
    {"Point2(1, 2.5).tostring()", "\"Point2(1, 2.5)\""},
    {"IPoint3(1, -2, 3).tostring()", "\"IPoint3(1, -2, 3)\""},
    {"Point3(0.1, 1e10, -0.000001).tostring()", "\"Point3(0.1, 1e+10, -1e-06)\""},
    {"DPoint3(0.1, 0, 1.0/3).tostring()", "\"DPoint3(0.1, 0, 0.333333)\""},
    {"Color3(0.25, 0, 1).tostring()", "\"Color3(0.25, 0, 1)\""},
    {"\"\" + Point2(1, 2)", "\"Point2(1, 2)\""},
  });
  const std::string e = eval("E3DCOLOR(1, 2, 3).tostring()");
  // Searching backwards from position 0 can match just at the start, so this tests the prefix. The
  // digits after it are not checked.
  EXPECT_EQ(e.rfind("\"E3DCOLOR (0x", 0), 0u) << e;
}

TEST_F(TamroMathVectors, SavedState)
{
  // State is an array of 32-bit items: floats for the float classes, signed integers for the rest.
  // The packed colour 0xFFFF0000 is therefore saved as 4294901760 - 4294967296 = -65536 and reads
  // back unchanged. DPoint3 saves two words for each double, the low one first; 1.0 is
  // 0x3FF0000000000000, hence 0 and 1072693248. The array must have the exact length, and the
  // error gives it in bytes: three floats are 12, but Point2 needs 8.
  runCases({
    {"Point2(1, 2.5).__getstate()", "[1f, 2.5f]"},
    {"Color4(1, 2, 3, 4).__getstate(null)", "[1f, 2f, 3f, 4f]"},
    {"IPoint3(-1, 2, 3).__getstate()", "[-1, 2, 3]"},
    {"E3DCOLOR(255, 0, 0).__getstate()", "[-65536]"},
    {"E3DCOLOR(0xFF0000FF).__getstate()", "[-16776961]"},
    {"DPoint3(1, 0, 0).__getstate()", "[0, 1072693248, 0, 0, 0, 0]"},
    {"let p = Point3()\nlet r = p.__setstate([1, 2.5, true])\nreturn [r, p.tostring()]", "[null, \"Point3(1, 2.5, 1)\"]"},
    {"let p = IPoint2()\np.__setstate([4294967297, -1.9], 0)\nreturn p", "\"IPoint2(1, -1)\""},
    {"let c = E3DCOLOR()\nc.__setstate([-65536])\nreturn c.u", "4294901760"},
    {"Point2().__setstate([1, 2, 3])", "error: raw_float_setstate: invalid data size = 12 bytes, expected 8"},
    {"IPoint4().__setstate([])", "error: raw_int32_setstate: invalid data size = 0 bytes, expected 16"},
    {"DPoint3().__setstate([1, 2, 3])", "error: raw_int32_setstate: invalid data size = 12 bytes, expected 24"},
    {"Point2().__getstate(1, 2)", "error: Invalid arguments count: 2 provided, 0 or 1 expected"},
    {"Point2().__setstate([1, 2], 1, 2)", "error: Invalid arguments count: 3 provided, 1 or 2 expected"},
    {"Point2().__setstate(5)", "error: parameter 1 of '__setstate' has an invalid type 'integer' ; expected: 'array'"},
  });
}

TEST_F(TamroMathVectors, StateElementsThatAreNoNumbersAreTheScriptsErrorAndKeepTheValue)
{
  EXPECT_EQ(eval("let p = Point2(5, 5)\nlocal e = null\ntry p.__setstate([\"x\", 2]) catch (x) e = x\nreturn [e, p.tostring()]"),
    "[\"wrong type (float expected, got string)\", \"Point2(5, 5)\"]");
  // The first element, 1, is valid and the failure comes at the second, yet x is still 5. The
  // value must not be written until the whole array has been read, or a failed load would leave it
  // half changed.
  EXPECT_EQ(eval("let p = IPoint2(5, 5)\nlocal e = null\ntry p.__setstate([1, [] ]) catch (x) e = x\nreturn [e, p.tostring()]"),
    "[\"wrong type (integer expected, got array)\", \"IPoint2(5, 5)\"]");
}

TEST_F(TamroMathVectors, DPoint3StateIsBitExact)
{
  // Values no 32-bit float holds, set through the state words of a double.
  const SQObjectPtr r = evalSource("let src = DPoint3()\n"
                                   "src.__setstate([0x55555555, 0x3FD55555, 1, -2147483648, -1, 0x7FEFFFFF])\n"
                                   "let dst = DPoint3()\ndst.__setstate(src.__getstate())\n"
                                   "return [src.isEqual(dst), dst.__getstate()]");
  // Comparing the words as well as isEqual shows that the bits survive a save and a load. It also
  // covers y, which is not read as a double below.
  EXPECT_EQ(render(r), "[true, [1431655765, 1070945621, 1, -2147483648, -1, 2146435071]]");
  // The same words as doubles: 1/3, the smallest negative subnormal with the low word 1, the largest finite.
  const SQObjectPtr inst = evalSource("let d = DPoint3()\n"
                                      "d.__setstate([0x55555555, 0x3FD55555, 1, -2147483648, -1, 0x7FEFFFFF])\n"
                                      "return d");
  // _instance() does not check the type, so a failed script must stop the test before the cast.
  ASSERT_EQ(sq_type(inst), OT_INSTANCE);
  // The user pointer leads to the value held by the instance, so `inst` has to stay alive while
  // `d` is used.
  const DPoint3 *d = static_cast<const DPoint3 *>(_instance(inst)->_userpointer);
  // Exact comparison is intended: the words 0x3FD55555 and 0x55555555 are the double nearest to
  // 1/3, and a trip through a 32-bit float would lose the low bits.
  EXPECT_EQ(d->x, 1.0 / 3.0);
  // The largest finite double is far beyond the range of a float, so a conversion on the way would
  // turn it into infinity.
  EXPECT_EQ(d->z, 1.7976931348623157e308);
}
