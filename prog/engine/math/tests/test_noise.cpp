/*
 * Checks the lattice noise tables and the functions built on them: gradient noise in one to four
 * dimensions, fractal sums, and the bias and gain curves. The tables are global state filled by
 * init_math, so the fixture fills them before the first test and a test that reseeds them must
 * restore them. Fractal sums are compared with the same sums written out from single noise calls,
 * so they hold for whatever values the tables contain.
 */
#include <math/tmv_mathBase.h>
#include <math/tmv_noise.h>
#include <gtest/gtest.h>
#include <algorithm>

using namespace perlin_noise;

class Noise : public testing::Test
{
protected:
  static void SetUpTestSuite() { init_math(); }
};

TEST_F(Noise, TablesAreFilledFromTheFixedSeed)
{
  // The start of each table is repeated past its end, so a lookup of the next entry needs no wrap.
  EXPECT_EQ(perlin_p[256], perlin_p[0]);
  EXPECT_EQ(perlin_p[257], perlin_p[1]);
  EXPECT_EQ(perlin_g1[257], perlin_g1[1]);
  EXPECT_EQ(perlin_g3[B + 5][2], perlin_g3[5][2]);
  // Sorting a copy must give every index exactly once, which shows that the table is a permutation
  // without gaps or duplicates.
  int sorted[B];
  std::copy(perlin_p, perlin_p + B, sorted);
  std::sort(sorted, sorted + B);
  for (int i = 0; i < B; i++)
    ASSERT_EQ(sorted[i], i);
  for (int i = 0; i < B; i++)
  {
    EXPECT_NEAR(perlin_g2[i][0] * perlin_g2[i][0] + perlin_g2[i][1] * perlin_g2[i][1], 1.0f, 1e-5f);
    EXPECT_GE(perlin_g1[i], -1.0f);
    EXPECT_LT(perlin_g1[i], 1.0f);
  }
  EXPECT_EQ(Perm(256 + 3), perlin_p[3]);
  EXPECT_EQ(permutation[0], 151);
  EXPECT_EQ(permutation[256], 151);
  EXPECT_EQ(permutation[511], 180);

  // The first gradient is the generator's first draw: s = seed * 1103515245 + 12345.
  const uint32_t s = 0x42C5FFB1u * 1103515245u + 12345u;
  // Nine bits of the draw give 0..511; shifting by 256 and dividing puts the gradient in -1 up to
  // 255/256, which is why the upper bound above is strict.
  EXPECT_EQ(perlin_g1[0], float(int((s >> 16) & 511) - 256) / 256.0f);

  // Another seed gives other tables; the same seed the same ones again.
  const int p5 = perlin_p[5];
  init_noise(7);
  bool differs = false;
  for (int i = 0; i < B && !differs; i++)
    differs = perlin_p[i] != i;
  EXPECT_TRUE(differs);
  // Puts the default tables back for the tests that follow.
  init_math();
  EXPECT_EQ(perlin_p[5], p5);
}

TEST_F(Noise, GradientNoiseVanishesOnTheLatticeAndIsContinuous)
{
  // At integer coordinates every offset to the lattice point is 0, so the result is exactly 0,
  // also for negative cells and those past 256.
  for (float x : {-3.0f, 0.0f, 1.0f, 17.0f, 300.0f})
  {
    EXPECT_EQ(noise1(x), 0.0f);
    const float v2[2] = {x, 2}, v3[3] = {x, -1, 5};
    EXPECT_EQ(noise2(v2), 0.0f);
    EXPECT_EQ(noise3(v3), 0.0f);
    EXPECT_EQ(noise4(x, 2, -4, 9), 0.0f);
  }
  bool nonzero = false;
  for (float t = -5.0f; t < 5.0f; t += 0.0371f)
  {
    const float v3[3] = {t, 0.3f * t, 1.7f}, v3b[3] = {t + 1e-3f, 0.3f * t, 1.7f};
    EXPECT_LT(fabsf(noise3(v3) - noise3(v3b)), 0.01f);
    EXPECT_LT(fabsf(noise3(v3)), 1.1f);
    EXPECT_LT(fabsf(noise1(t)), 1.0f);
    EXPECT_LT(fabsf(noise4(t, 0.5f, 0.25f, -t) - noise4(t + 1e-3f, 0.5f, 0.25f, -t)), 0.02f);
    // Without this, noise that was 0 everywhere would pass all the bounds above.
    nonzero = nonzero || fabsf(noise3(v3)) > 0.05f;
  }
  EXPECT_TRUE(nonzero);
}

TEST_F(Noise, FractalSums)
{
  const float v0[3] = {0.3f, 1.7f, 2.2f};
  EXPECT_EQ(turbulence3(v0, 0.5f), 0.0f);
  const float v1[3] = {0.3f * 2, 1.7f * 2, 2.2f * 2};
  // Octaves at frequencies 2 and 1 are each divided by their frequency; the limit of 0.5 above
  // admits none.
  EXPECT_FLOAT_EQ(turbulence3(v0, 2), fabsf(noise3(v1)) / 2 + fabsf(noise3(v0)));

  const float x = 0.37f, H = 0.8f, lac = 2.0f;
  EXPECT_EQ(fBm1(x, H, lac, 0), 0.0f);
  EXPECT_EQ(fBm1(x, H, lac, -1), 0.0f);
  EXPECT_FLOAT_EQ(fBm1(x, H, lac, 2), noise1(x) + noise1(x * lac) * powf(lac, -H));
  // A fractional last octave is weighted by its own exponent, whatever the table held before.
  const float w2 = powf(lac * lac, -H);
  EXPECT_NEAR(fBm1(x, H, lac, 1.5f), noise1(x) + noise1(x * lac) * powf(lac, -H) + 0.5f * noise1(x * lac * lac) * w2,
    1e-6f);
  // A changed lacunarity is not served from the weights of the old one.
  EXPECT_NEAR(fBm1(x, H, 3.0f, 2), noise1(x) + noise1(x * 3) * powf(3.0f, -H), 1e-6f);

  // fBm3 scales its argument in place, so it gets its own copy and v0 stays intact for the
  // expected sum. Two terms at lacunarity 2 leave 0.3 * 4.
  float v[3] = {0.3f, 1.7f, 2.2f};
  const float expect = noise3(v0) + noise3(v1) * powf(2, -0.5f);
  EXPECT_FLOAT_EQ(fBm3(v, 0.5f, 2, 2), expect);
  EXPECT_EQ(v[0], 0.3f * 4); // scaled in place once per term
  float u[2] = {1.25f, -0.5f};
  fBm2(u, 0.5f, 3, 1);
  EXPECT_EQ(u[0], 1.25f * 3);
}

TEST_F(Noise, BiasAndGain)
{
  EXPECT_FLOAT_EQ(bias(0.3f, 0.5f), 0.3f);
  for (float g : {0.1f, 0.5f, 0.9f})
  {
    // Close to either end the curve snaps to exactly 0 or 1 whatever g is, so equality is tested
    // without a tolerance.
    EXPECT_EQ(gain(0.0005f, g), 0.0f);
    EXPECT_EQ(gain(0.9995f, g), 1.0f);
    EXPECT_NEAR(gain(0.5f, g), 0.5f, 1e-6f);
  }
  EXPECT_NEAR(gain(0.25f, 0.5f), 0.25f, 1e-6f); // g = 0.5 is the identity
}
