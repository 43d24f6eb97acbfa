// Rotation quaternion: x, y, z the vector part, w the scalar part; (0, 0, 0, 1) is no rotation.
#pragma once
#include <math/tmv_matrix.h>

struct Quat
{
  float x, y, z, w;

  constexpr Quat() : x(0), y(0), z(0), w(1) {}
  constexpr Quat(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
  // The rotation of the 3x3 part (not normalised); a mirrored matrix is read with its Z axis flipped.
  explicit Quat(const TMatrix &tm);

  static const Quat IDENT;

  // Hamilton product: the rotation b followed by this one.
  constexpr Quat operator*(const Quat &b) const
  {
    return Quat(w * b.x + x * b.w + y * b.z - z * b.y, w * b.y - x * b.z + y * b.w + z * b.x,
      w * b.z + x * b.y - y * b.x + z * b.w, w * b.w - x * b.x - y * b.y - z * b.z);
  }
  // The point rotated by the matrix of this quaternion (a pure rotation for a unit quaternion).
  Point3 operator*(const Point3 &p) const;
  constexpr Quat operator*(float s) const { return Quat(x * s, y * s, z * s, w * s); }
  constexpr Quat operator+(const Quat &b) const { return Quat(x + b.x, y + b.y, z + b.z, w + b.w); }
  constexpr Quat operator-(const Quat &b) const { return Quat(x - b.x, y - b.y, z - b.z, w - b.w); }
  constexpr Quat operator-() const { return Quat(-x, -y, -z, -w); }
  constexpr bool operator==(const Quat &b) const { return x == b.x && y == b.y && z == b.z && w == b.w; }

  constexpr float lengthSq() const { return (z * z + w * w) + (x * x + y * y); }
  float length() const { return sqrtf(lengthSq()); }
  constexpr Quat conjugate() const { return Quat(-x, -y, -z, w); }
  // Unit quaternion of the same direction; a zero or NaN quaternion gives (0, 0, 0, 0).
  Quat normalized() const;
};

inline constexpr Quat Quat::IDENT{0, 0, 0, 1};

constexpr float dot(const Quat &a, const Quat &b) { return (a.x * b.x + a.y * b.y) + (a.z * b.z + a.w * b.w); }

// The rotation matrix of q (position zero); the zero quaternion gives the identity.
TMatrix makeTM(const Quat &q);
// The rotation matrix of q in the unit-quaternion form 1 - 2(y^2 + z^2) ... on the diagonal.
TMatrix quat_to_matrix(const Quat &q);
// The shortest rotation that turns the direction of `from` onto that of `to`.
Quat quat_rotation_arc(const Point3 &from, const Point3 &to);
// Spherical interpolation from a (t = 0) to b (t = 1) the shorter way round; not normalised.
Quat qinterp(const Quat &a, const Quat &b, float t);

static_assert(sizeof(Quat) == 16);
