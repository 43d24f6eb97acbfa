// Gradient noise after Perlin's first reference implementation, his improved noise in four dimensions,
// turbulence and fractal Brownian motion sums.
#include <math/tmv_noise.h>
#include <math.h>
#include <stdint.h>

namespace perlin_noise
{
// Filled by init_noise, which must run before noise1, noise2 and noise3 are used; until then the
// gradients are zero and so are the results. The tables are written without locking. Their second
// half repeats the first, so a permutation entry plus a cell index needs no further mask.
int perlin_p[B + B + 2];
float perlin_g1[B + B + 2];
float perlin_g2[B + B + 2][2];
float perlin_g3[B + B + 2][3];

#define TMV_PERM_256                                                                                              \
  151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30, 69, 142, 8, 99, 37, 240, \
    21, 10, 23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32, 57, 177, 33, 88, \
    237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175, 74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, 231,   \
    83, 111, 229, 122, 60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54, 65, 25, 63, 161, 1,  \
    216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200, 196, 135, 130, 116, 188, 159, 86, 164, 100, 109, 198, 173, \
    186, 3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212, 207, 206, 59, 227, 47, 16,  \
    58, 17, 182, 189, 28, 42, 223, 183, 170, 213, 119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155, 167, 43,   \
    172, 9, 129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104, 218, 246, 97, 228, 251, 34,    \
    242, 193, 238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239, 107, 49, 192, 214, 31, 181, 199, \
    106, 157, 184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93, 222, 114, 67, 29, 24, 72,    \
    243, 141, 128, 195, 78, 66, 215, 61, 156, 180
// Stored twice because noise4 adds a cell index and a corner step to an entry: 255 + 255 + 1 = 511
// is the last valid index.
const unsigned char permutation[512] = {TMV_PERM_256, TMV_PERM_256};
#undef TMV_PERM_256

namespace
{
struct Lcg
{
  uint32_t s;
  uint32_t next() { return s = s * 1103515245u + 12345u; }
  // Takes nine bits from the upper half of the state, as the low bits of such a generator repeat
  // quickly. The values 0 to 511 map to -1 up to 255/256.
  float draw() { return float(int((next() >> 16) & 511) - 256) / 256.0f; }
};

template <int N>
void normalize_or_x(float (&v)[N])
{
  float l2 = 0;
  for (float c : v)
    l2 += c * c;
  // A zero vector cannot be scaled to unit length, so it becomes the x axis.
  if (l2 == 0)
  {
    for (int i = 0; i < N; i++)
      v[i] = i == 0 ? 1.0f : 0.0f;
    return;
  }
  const float l = sqrtf(l2);
  for (float &c : v)
    c /= l;
}

// Lattice cell and offsets of one coordinate.
struct Axis
{
  int b0, b1;
  float r0, r1;
  explicit Axis(float t)
  {
    // The cast truncates towards zero, so negative fractions need one step down. For t = -0.25, i
    // becomes -1, b0 is 255, b1 is 0, r0 is 0.75 and r1 is -0.25. t must fit in an int.
    int i = int(t);
    if (float(i) > t)
      i--;
    b0 = i & 255;
    b1 = (b0 + 1) & 255;
    r0 = t - float(i);
    r1 = r0 - 1.0f;
  }
};

float s_curve(float t) { return float(double(t) * double(t) * (3.0 - 2.0 * double(t))); }
float lerp(float t, float a, float b) { return a + t * (b - a); }

// First and second derivatives are zero at 0 and 1, so neighbouring cells join smoothly.
double fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
double lerpd(double t, double a, double b) { return a + t * (b - a); }
double grad4(int hash, double x, double y, double z, double w)
{
  // The top two of the five bits choose three coordinates, with 0 and 3 sharing y, z, w; the low
  // three bits choose signs. A hash of 5 gives y - z + w.
  const int h = hash & 31;
  double a = y, b = z, c = w;
  switch (h >> 3)
  {
    case 1: a = w, b = x, c = y; break;
    case 2: a = z, b = w, c = x; break;
    default: break;
  }
  return ((h & 4) ? a : -a) + ((h & 2) ? b : -b) + ((h & 1) ? c : -c);
}

// The weights lacunarity^(-H*i) of one dimension's fractal sum, kept while H and lacunarity stay the same.
struct ExponentTable
{
  float w[51];
  float lastH = -100000.0f, lastLacunarity = 0;
  int filled = 0;

  const float *get(float H, float lacunarity, int count)
  {
    // A longer request also rebuilds the table, while a shorter one reuses it. With H = 1 and
    // lacunarity 2 the weights are 1, 0.5, 0.25.
    if (fabsf(H - lastH) > 1e-5f || lacunarity != lastLacunarity || count > filled)
    {
      double freq = 1;
      for (int i = 0; i < count; i++, freq *= lacunarity)
        w[i] = float(pow(freq, -double(H)));
      lastH = H;
      lastLacunarity = lacunarity;
      filled = count;
    }
    return w;
  }
};

// The fractal sum over a noise function; `scale` advances the sample position by lacunarity.
template <class Noise, class Scale>
float fbm(ExponentTable &table, float H, float lacunarity, float octaves, Noise noise, Scale scale)
{
  // Negative and NaN octave counts both end here.
  if (!(octaves >= 0))
    return 0;
  // The cap bounds the request to 50 + 1 entries, exactly the size of w.
  if (octaves > 50)
    octaves = 50;
  // Entries up to ceil(octaves): the whole terms and the weight of a fractional last one.
  const float *w = table.get(H, lacunarity, int(ceilf(octaves)) + 1);
  float sum = 0;
  int i = 0;
  for (; float(i) < octaves; i++)
  {
    sum += noise() * w[i];
    scale();
  }
  const float frac = octaves - floorf(octaves);
  if (frac > 0)
    sum += frac * noise() * w[i];
  return sum;
}

// Each thread has its own tables, so no lock is needed, and one per dimension keeps alternating
// calls from evicting each other's weights.
thread_local ExponentTable exp1, exp2, exp3;
} // namespace

void init_noise(int seed)
{
  // One generator feeds the gradients and then the shuffle, so the order of draws is part of the
  // result: moving one changes the noise for a given seed.
  Lcg rnd{uint32_t(seed)};
  for (int i = 0; i < B; i++)
  {
    perlin_p[i] = i;
    perlin_g1[i] = rnd.draw();
    for (float &c : perlin_g2[i])
      c = rnd.draw();
    normalize_or_x(perlin_g2[i]);
    for (float &c : perlin_g3[i])
      c = rnd.draw();
    normalize_or_x(perlin_g3[i]);
  }
  // Only swaps are made, so the table remains a permutation of 0 to B - 1.
  for (int i = B - 1; i > 0; i--)
  {
    const int j = int((rnd.next() >> 16) & 255);
    const int k = perlin_p[i];
    perlin_p[i] = perlin_p[j];
    perlin_p[j] = k;
  }
  // The last two passes read entries B and B + 1, which the first two passes have just written, so
  // the copy wraps round correctly.
  for (int i = 0; i < B + 2; i++)
  {
    perlin_p[B + i] = perlin_p[i];
    perlin_g1[B + i] = perlin_g1[i];
    for (int j = 0; j < 2; j++)
      perlin_g2[B + i][j] = perlin_g2[i][j];
    for (int j = 0; j < 3; j++)
      perlin_g3[B + i][j] = perlin_g3[i][j];
  }
}

float noise1(float x)
{
  const Axis ax(x);
  const float u = ax.r0 * perlin_g1[perlin_p[ax.b0]];
  const float v = ax.r1 * perlin_g1[perlin_p[ax.b1]];
  // The result is 0 at integers, where r0 and the weight are both 0. At x = 2.5 it is a quarter of
  // the difference between the two gradients.
  return lerp(s_curve(ax.r0), u, v);
}

float noise2(const float *vec)
{
  const Axis ax(vec[0]), ay(vec[1]);
  const int i = perlin_p[ax.b0], j = perlin_p[ax.b1];
  const int b00 = perlin_p[i + ay.b0], b10 = perlin_p[j + ay.b0], b01 = perlin_p[i + ay.b1], b11 = perlin_p[j + ay.b1];
  auto at = [](int b, float rx, float ry) { return rx * perlin_g2[b][0] + ry * perlin_g2[b][1]; };
  const float sx = s_curve(ax.r0), sy = s_curve(ay.r0);
  const float a = lerp(sx, at(b00, ax.r0, ay.r0), at(b10, ax.r1, ay.r0));
  const float b = lerp(sx, at(b01, ax.r0, ay.r1), at(b11, ax.r1, ay.r1));
  return lerp(sy, a, b);
}

float noise3(const float *vec)
{
  const Axis ax(vec[0]), ay(vec[1]), az(vec[2]);
  const int i = perlin_p[ax.b0], j = perlin_p[ax.b1];
  const int b00 = perlin_p[i + ay.b0], b10 = perlin_p[j + ay.b0], b01 = perlin_p[i + ay.b1], b11 = perlin_p[j + ay.b1];
  auto at = [](int b, float rx, float ry, float rz) {
    return rx * perlin_g3[b][0] + ry * perlin_g3[b][1] + rz * perlin_g3[b][2];
  };
  const float sx = s_curve(ax.r0), sy = s_curve(ay.r0), sz = s_curve(az.r0);
  // One z layer of the cell: interpolate across x, then y.
  auto layer = [&](int bz, float rz) {
    // The z index is added to the hash and looks up the gradient directly, without another pass
    // through perlin_p.
    const float a = lerp(sx, at(b00 + bz, ax.r0, ay.r0, rz), at(b10 + bz, ax.r1, ay.r0, rz));
    const float b = lerp(sx, at(b01 + bz, ax.r0, ay.r1, rz), at(b11 + bz, ax.r1, ay.r1, rz));
    return lerp(sy, a, b);
  };
  return lerp(sz, layer(az.b0, az.r0), layer(az.b1, az.r1));
}

float noise4(float fx, float fy, float fz, float fw)
{
  const double fl[4] = {floor(double(fx)), floor(double(fy)), floor(double(fz)), floor(double(fw))};
  // Masking the floor also works for negative cells, -1 becoming 255, so the pattern repeats every
  // 256 units.
  const int X = int(fl[0]) & 255, Y = int(fl[1]) & 255, Z = int(fl[2]) & 255, W = int(fl[3]) & 255;
  const double x = fx - fl[0], y = fy - fl[1], z = fz - fl[2], w = fw - fl[3];
  const double u = fade(x), v = fade(y), t = fade(z), s = fade(w);
  const unsigned char *p = permutation;
  // Corner (i, j, k, l) of the cell: its hash and the gradient's dot product with the offset from it.
  auto corner = [&](int i, int j, int k, int l) {
    const int h = p[p[p[p[X + i] + Y + j] + Z + k] + W + l];
    return grad4(h, x - i, y - j, z - k, w - l);
  };
  auto alongX = [&](int j, int k, int l) { return lerpd(u, corner(0, j, k, l), corner(1, j, k, l)); };
  auto alongY = [&](int k, int l) { return lerpd(v, alongX(0, k, l), alongX(1, k, l)); };
  auto alongZ = [&](int l) { return lerpd(t, alongY(0, l), alongY(1, l)); };
  return float(lerpd(s, alongZ(0), alongZ(1)));
}

float turbulence3(const float *v, float freq)
{
  float t = 0;
  // Starting at 8, this sums frequencies 8, 4, 2 and 1, each weighted by its inverse. A start
  // below 1 returns 0.
  for (; freq >= 1.0f; freq *= 0.5f)
  {
    const float vec[3] = {freq * v[0], freq * v[1], freq * v[2]};
    t += fabsf(noise3(vec)) / freq;
  }
  return t;
}

float fBm1(float x, float H, float lacunarity, float octaves)
{
  return fbm(exp1, H, lacunarity, octaves, [&] { return noise1(x); }, [&] { x *= lacunarity; });
}

// The caller's v is scaled in place and stays scaled after the return, so pass a copy if the
// position is still needed; fBm3 does the same, while fBm1 works on its own x.
float fBm2(float *v, float H, float lacunarity, float octaves)
{
  return fbm(exp2, H, lacunarity, octaves, [&] { return noise2(v); }, [&] {
    v[0] *= lacunarity;
    v[1] *= lacunarity;
  });
}

float fBm3(float *v, float H, float lacunarity, float octaves)
{
  return fbm(exp3, H, lacunarity, octaves, [&] { return noise3(v); }, [&] {
    v[0] *= lacunarity;
    v[1] *= lacunarity;
    v[2] *= lacunarity;
  });
}

// Maps 0.5 to b and keeps 1 at 1; x = 0.25 gives b squared.
float bias(float b, float x) { return powf(b, logf(x) / logf(0.5f)); }

float gain(float x, float g)
{
  if (x < 0.001f)
    return 0;
  if (x > 0.999f)
    return 1;
  // g must be below 1. At g = 0.5 the exponent is 1 and x is unchanged; at g = 0.75 it is 2, so x
  // = 0.25 gives 0.125. Both halves meet at 0.5.
  const float p = logf(1.0f - g) / logf(0.5f);
  return x < 0.5f ? powf(2 * x, p) / 2 : 1 - powf(2 * (1 - x), p) / 2;
}
} // namespace perlin_noise
