// Classic gradient noise in one to three dimensions, improved noise in four, and fractal sums.
// The tables are filled by init_noise (init_math does it with the engine's fixed seed).
#pragma once

namespace perlin_noise
{
constexpr int B = 256;

extern int perlin_p[B + B + 2];
extern float perlin_g1[B + B + 2];
extern float perlin_g2[B + B + 2][2];
extern float perlin_g3[B + B + 2][3];
// Perlin's reference permutation of the improved noise, written twice.
extern const unsigned char permutation[512];

void init_noise(int seed);
inline int Perm(int i) { return perlin_p[i & 255]; }

float noise1(float x);
float noise2(const float *v);
float noise3(const float *v);
float noise4(float x, float y, float z, float w);

// Sum of |noise3(v * f)| / f for f = freq, freq / 2, ... while f >= 1.
float turbulence3(const float *v, float freq);
// Fractal sums of octaves (at most 50) with weights lacunarity^(-H*i). The 2- and 3-dimensional forms scale
// v by lacunarity in place once per term.
float fBm1(float x, float H, float lacunarity, float octaves);
float fBm2(float *v, float H, float lacunarity, float octaves);
float fBm3(float *v, float H, float lacunarity, float octaves);

float bias(float b, float x);
float gain(float x, float g);
} // namespace perlin_noise
