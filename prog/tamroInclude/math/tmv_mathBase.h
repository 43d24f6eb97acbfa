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
