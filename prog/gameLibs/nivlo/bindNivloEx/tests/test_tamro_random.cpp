// "tamro.random": the sequence from the initial and from a set state, each result function's range, the
// hashes and noise values, gauss_rnd's table lookup and range error, and the gauss tables' construction
// against the rows the scripts were tuned with.
#include "mods_fixture.h"
#include <bindNivloEx/tamroRandom.h>
#include <math.h>

// Fixture for the generator tests. The generator state is one global variable, so it is saved
// before each test and put back afterwards; the tests may then set any seed without affecting each
// other.
class TamroRandom : public ModsFixture
{
protected:
  void SetUp() override
  {
    ModsFixture::SetUp();
    // Saved before the ASSERT below, since TearDown also runs after a failed registration and
    // would otherwise restore 0.
    savedSeed = bindnivlo::script_rnd_seed;
    ASSERT_TRUE(bindnivlo::register_random(&manager()));
    bindModuleAs("tamro.random", "R");
  }
  void TearDown() override
  {
    bindnivlo::script_rnd_seed = savedSeed;
    ModsFixture::TearDown();
  }
  uint32_t savedSeed = 0;
};

TEST_F(TamroRandom, SequenceFromTheInitialAndASetState)
{
  // Set directly, so the expected numbers hold whatever ran before. The cases share the state and
  // their order matters: the second reads what rnd() in the first left behind. The state is
  // unsigned but scripts see it as signed, so 3887889010 reads as -407078286.
  bindnivlo::script_rnd_seed = 1233453241u;
  runCases({
    {"R.rnd()", "577514958"},
    {"R.get_rnd_seed()", "-407078286"},
    {"R.TAMRO_RAND_MAX", "2147483647"},
    {"R.set_rnd_seed(77); return R.get_rnd_seed()", "77"},
    {"R.set_rnd_seed(-5); return R.get_rnd_seed()", "-5"},
  });
  // Ends with the state itself, so the two runs must agree in every result and also in how far
  // they advanced the generator.
  const char *sequence = "R.set_rnd_seed(12345)\n"
                         "return [R.rnd(), R.frnd(), R.srnd(), R.rnd_float(2.0, 4.0), R.rnd_int(-3, 3), "
                         "R.rnd_bound(10), R.rnd_range(5, 9), R.gauss_rnd(1), R.get_rnd_seed()]";
  const std::string first = eval(sequence);
  EXPECT_EQ(eval(sequence), first);
  // rnd_int(5, 5) always gives 5, and every generator function advances the state.
  EXPECT_EQ(eval("R.set_rnd_seed(1); let r = R.rnd_int(5, 5); return [r, R.get_rnd_seed() != 1]"), "[5, true]");
  // Bounds that leave a single possible result still use up a step, so a script's later numbers do
  // not shift when a range shrinks to nothing.
  for (const char *call : {"R.frnd()", "R.rnd_bound(0)", "R.rnd_bound(-7)", "R.rnd_range(5, 5)", "R.gauss_rnd(0)"})
    EXPECT_EQ(eval(std::string("R.set_rnd_seed(1); ") + call + "; return R.get_rnd_seed() != 1"), "true") << call;
}

TEST_F(TamroRandom, ResultRanges)
{
  // For each function: [min, max] over many calls.
  const struct
  {
    // Either a bare expression or a function body with its own return.
    const char *call;
    // The printed [min, max] pair. It shows that rnd_int includes its upper bound while rnd_range
    // leaves it out: for -2 and 2 they reach 2 and 1. The cases that yield 1 or 0 give [1, 1] only
    // if the condition held on each call.
    const char *expect;
  } cases[] = {
    {"R.rnd_int(0, 1)", "[0, 1]"},
    {"R.rnd_range(0, 1)", "[0, 0]"},
    {"R.rnd_range(5, 5)", "[5, 5]"},
    {"R.rnd_bound(0)", "[0, 0]"},
    {"R.rnd_bound(-100)", "[0, 0]"},
    {"R.rnd_bound(3)", "[0, 2]"},
    {"R.rnd_int(-2, 2)", "[-2, 2]"},
    {"R.rnd_range(-2, 2)", "[-2, 1]"},
    {"R.rnd_int(7, 7)", "[7, 7]"},
    {"R.frnd() >= 0 && R.frnd() < 1 ? 1 : 0", "[1, 1]"},
    {"R.srnd() >= -1 && R.srnd() < 1 ? 1 : 0", "[1, 1]"},
    {"let v = R.rnd_float(3.0, 1.0); return v > 1 && v <= 3 ? 1 : 0", "[1, 1]"},
    {"let g = R.gauss_rnd(0); return g >= -1 && g < 1 ? 1 : 0", "[1, 1]"},
    {"R.rnd() >= 0 && R.rnd() <= R.TAMRO_RAND_MAX ? 1 : 0", "[1, 1]"},
  };
  for (const auto &c : cases)
  {
    const std::string body = strstr(c.call, "return") ? c.call : std::string("return ") + c.call;
    // The first call sets both lo and hi, then 4000 more widen them. The fixed seed makes the
    // outcome the same on each run.
    const std::string src = "R.set_rnd_seed(99)\nlet f = function() { " + body +
                            " }\nlocal lo = f(), hi = lo\nfor (local i = 0; i < 4000; i++) { let x = f(); "
                            "if (x < lo) lo = x; if (x > hi) hi = x }\nreturn [lo, hi]";
    EXPECT_EQ(eval(src), c.expect) << c.call;
  }
}

TEST_F(TamroRandom, HashesAndNoise)
{
  // A zero coordinate drops out of the noise functions, so the 3D and 2D forms reduce to the lower
  // ones. Integers count by their low 32 bits, which makes -1 and 0xFFFFFFFF equal, and fractions
  // are cut off: 2.9 hashes as 2 and table 1.7 is table 1.
  runCases({
    {"R.uint32_hash(0)", "2957163356"},
    {"R.uint32_hash(1)", "2179289154"},
    {"R.uint_noise1D(1, 0)", "2179289154"},
    {"R.uint_noise2D(17, 0, 5) == R.uint_noise1D(17, 5)", "true"},
    {"R.uint_noise3D(17, 4, 0, 5) == R.uint_noise2D(17, 4, 5)", "true"},
    {"R.uint32_hash(-1) == R.uint32_hash(0xFFFFFFFF)", "true"},
    {"R.uint32_hash(2.9) == R.uint32_hash(2)", "true"},
    {"R.uint32_hash(\"1\")", "error: Wrong argument type, expected 'integer', got 'string'"},
    {"R.set_rnd_seed(9); let g = R.gauss_rnd(1.7); R.set_rnd_seed(9); return g == R.gauss_rnd(1)", "true"},
    {"R.gauss_rnd(3)", "error: Argument (lookup table number) must be in range [0..2]"},
    {"R.gauss_rnd(-1)", "error: Argument (lookup table number) must be in range [0..2]"},
  });
  // Hashes and noise depend on their arguments alone and must leave the generator state as it was.
  EXPECT_EQ(eval("R.set_rnd_seed(3); let h = R.uint_noise3D(1, 2, 3, 4); return R.get_rnd_seed()"), "3");
  // The table number is checked before the state advances, so a refused call does not disturb the
  // sequence.
  EXPECT_EQ(eval("R.set_rnd_seed(3); try R.gauss_rnd(7) catch (e) {}; return R.get_rnd_seed()"), "3");
}

TEST_F(TamroRandom, GaussLooksUpTheTableRow)
{
  for (int table = 0; table < 3; table++)
    for (uint32_t seed : {0u, 1u, 0x12345678u, 0xFFFFFFFFu})
    {
      // One generator step, wrapping modulo 2^32.
      const uint32_t state = seed * 1103515245u + 12345u;
      // Bits 23 to 30 pick one of the table's 256 rows, and bits 16 to 22 the position 0 to 127
      // within it. Seed 1 gives state 1103527590, which is row 131 and position 70; seed 0 gives
      // row 0 and position 0, so the result is that row's base.
      const tamro_random::GaussRow &row = tamro_random::_gauss_table[table * 256 + ((state >> 23) & 0xFF)];
      const float expect = float((state >> 16) & 0x7F) * row.slope + row.base;
      // The seed goes through int because the script side takes it as signed: 0xFFFFFFFF is
      // written as -1.
      const std::vector<double> got =
        floats("R.set_rnd_seed(" + std::to_string(int(seed)) + "); return [R.gauss_rnd(" + std::to_string(table) +
               "), R.get_rnd_seed()]");
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(float(got[0]), expect) << table << " " << seed;
      // A negative double cannot be converted straight to uint32_t with a defined result; going
      // through int64_t makes it wrap to the state's bits.
      EXPECT_EQ(uint32_t(int64_t(got[1])), state);
    }
}

TEST_F(TamroRandom, GaussTablesConstruction)
{
  using tamro_random::_gauss_table;
  for (int t = 0; t < 3; t++)
  {
    EXPECT_EQ(_gauss_table[t * 256].base, -1.0f) << t;
    for (int i = 0; i < 256; i++)
    {
      const tamro_random::GaussRow &row = _gauss_table[t * 256 + i];
      // Positions stop at 127, so position 128 is where the next row begins. The rows must join
      // without a gap, and the last one ends at 1, which a draw therefore never reaches: for table
      // 0, 0.7910156 + 128 * 0.0016326907 is about 1.
      const float end = row.base + 128.0f * row.slope;
      EXPECT_EQ(end, i < 255 ? _gauss_table[t * 256 + i + 1].base : 1.0f) << t << " row " << i;
      EXPECT_GT(row.slope, 0.0f) << t << " row " << i;
    }
  }
  // The rows the scripts were tuned with: {slope, base} of tables 0, 1 and 2.
  const struct
  {
    int row;
    // One entry per table, slope first and then base. The slopes are steep in the outer rows and
    // flat in the middle ones, which is what gathers the results around 0.
    tamro_random::GaussRow t[3];
  } telling[] = {
    {0, {{0.0015723703f, -1}, {0.0036559103f, -1}, {0.0057342052f, -1}}},
    {1, {{0.00057077344f, -0.7987366f}, {0.00037908516f, -0.5320435f}, {0.00018954219f, -0.2660217f}}},
    {2, {{0.00035572032f, -0.7256775f}, {0.00023627265f, -0.4835205f}, {0.00011825547f, -0.2417603f}}},
    {127, {{2.28875e-05f, -0.0030517f}, {1.52585935e-05f, -0.0020141f}, {7.628906e-06f, -0.001007f}}},
    {128, {{2.28875e-05f, -0.000122f}, {1.52585935e-05f, -6.1e-05f}, {7.628906e-06f, -3.05e-05f}}},
    {254, {{0.0005435938f, 0.7214355f}, {0.00036382655f, 0.4812012f}, {0.00018191327f, 0.2406006f}}},
    {255, {{0.0016326907f, 0.7910156f}, {0.003689289f, 0.527771f}, {0.0057508945f, 0.2638855f}}},
  };
  for (const auto &r : telling)
    for (int t = 0; t < 3; t++)
    {
      const tamro_random::GaussRow &row = _gauss_table[t * 256 + r.row];
      EXPECT_NEAR(row.base, r.t[t].base, 1e-3) << t << " row " << r.row;
      // Compared as a ratio, because the slopes run from about 7.6e-06 to 5.8e-03 and no single
      // absolute tolerance would suit both ends.
      EXPECT_NEAR(row.slope / r.t[t].slope, 1.0, 0.01) << t << " row " << r.row;
    }
}

TEST_F(TamroRandom, GaussDeviations)
{
  // The measured deviation of each table over many draws: about 0.30, 0.20 and 0.11.
  const double expect[] = {0.30, 0.20, 0.11};
  for (int t = 0; t < 3; t++)
  {
    // The script returns the mean and the mean of the squares, and the deviation is then the root
    // of the second minus the square of the first. The fixed seed keeps the tolerances from
    // failing by chance.
    const std::vector<double> got = floats("R.set_rnd_seed(5); local s = 0.0, s2 = 0.0\n"
                                           "for (local i = 0; i < 20000; i++) { let g = R.gauss_rnd(" +
                                           std::to_string(t) + "); s += g; s2 += g * g }\nreturn [s / 20000, s2 / 20000]");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NEAR(got[0], 0.0, 0.01) << t;
    EXPECT_NEAR(sqrt(got[1] - got[0] * got[0]), expect[t], 0.01) << t;
  }
}
