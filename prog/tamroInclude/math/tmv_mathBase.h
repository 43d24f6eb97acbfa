// Process-wide math constants and the scalar helpers the value types share.
#pragma once
#include <bit>
#include <math.h>
#include <stdint.h>

constexpr float PI = 3.1415927f;
constexpr float HALFPI = 1.5707964f;
constexpr float TWOPI = 6.2831855f;
constexpr float DEG_TO_RAD = 0.017453292f;
constexpr float RAD_TO_DEG = 57.29578f;
constexpr float MAX_REAL = 3.4028235e38f;

// Squared lengths at or below this cannot be normalised: the vector becomes zero instead.
constexpr float NORMALIZE_MIN_LEN_SQ = 1.5999999e-37f;
constexpr double NORMALIZE_MIN_LEN_SQ_D = 1.5999998984496737e-37;

inline constexpr float realQNaN = std::bit_cast<float>(0xFFFFFFFFu);
inline constexpr float realSNaN = std::bit_cast<float>(0xFFBFFFFFu);
inline constexpr double doubleQNaN = std::bit_cast<double>(0xFFFFFFFFFFFFFFFFull);
inline constexpr double doubleSNaN = std::bit_cast<double>(0xFFF7FFFFFFFFFFFFull);

template <typename T>
constexpr T sqr(T v)
{
  return v * v;
}

// 1/sqrt(v) for a normalisation; the caller has checked that v is large enough.
inline float inv_sqrt(float v) { return 1.0f / sqrtf(v); }

inline float deg_to_rad(float deg) { return deg * DEG_TO_RAD; }
inline float rad_to_deg(float rad) { return rad * RAD_TO_DEG; }

// Sine and cosine in single precision (the engine's polynomial; about 1e-7 from the exact functions).
void sincos(float a, float &s, float &c);

// The angle wrapped into [-PI, PI].
inline float norm_s_ang(float a)
{
  float r = fmodf(a, TWOPI);
  return r > PI ? r - TWOPI : (r < -PI ? r + TWOPI : r);
}

// val mapped linearly from [vmin, vmax] onto [outmin, outmax], clamped to the ends.
inline float cvt(float val, float vmin, float vmax, float outmin, float outmax)
{
  if (vmin > vmax)
  {
    float t = vmin;
    vmin = vmax;
    vmax = t;
    t = outmin;
    outmin = outmax;
    outmax = t;
  }
  if (val <= vmin)
    return outmin;
  if (val >= vmax)
    return outmax;
  const float d = vmax - vmin;
  return (d > 3.9999999e-19f || d < -3.9999999e-19f) ? (outmax - outmin) * (val - vmin) / d + outmin : outmin;
}

// Math start-up: fills the noise tables from their fixed seed, then sets the calling thread's default
// floating-point control.
void init_math();
