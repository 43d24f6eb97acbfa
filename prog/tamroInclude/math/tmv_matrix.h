// Matrices. TMatrix is the affine transform of the engine: its columns are the images of the X, Y and Z
// axes and then the position, element m[column][row]; a point p maps to p.x*m[0] + p.y*m[1] + p.z*m[2] + m[3].
// TMatrix4 and TMatrix4D are row-major 4x4 matrices for row vectors (v * M): rows 0-2 the axes, row 3 the
// translation, column 3 the projective part.
#pragma once
#include <math/tmv_point3.h>
#include <math/tmv_point4.h>
#include <math/tmv_dpoint3.h>
#include <stddef.h>

struct Matrix3
{
  float m[3][3]; // [column][row]

  Matrix3() = default;
  constexpr Matrix3(const Point3 &cx, const Point3 &cy, const Point3 &cz) :
    m{{cx.x, cx.y, cx.z}, {cy.x, cy.y, cy.z}, {cz.x, cz.y, cz.z}}
  {}

  static const Matrix3 IDENT;
  static const Matrix3 ZERO;

  Point3 getcol(int i) const { return Point3(m[i][0], m[i][1], m[i][2]); }
  void setcol(int i, const Point3 &p)
  {
    m[i][0] = p.x;
    m[i][1] = p.y;
    m[i][2] = p.z;
  }
  Point3 operator*(const Point3 &p) const { return getcol(0) * p.x + getcol(1) * p.y + getcol(2) * p.z; }
  // The composition that applies b first, then this matrix.
  Matrix3 operator*(const Matrix3 &b) const
  {
    return Matrix3(*this * b.getcol(0), *this * b.getcol(1), *this * b.getcol(2));
  }
  bool operator==(const Matrix3 &b) const;
  float det() const;
};

struct TMatrix
{
  union
  {
    float m[4][3]; // [column][row]
    Point3 col[4];
  };

  TMatrix() = default;
  constexpr TMatrix(const Point3 &cx, const Point3 &cy, const Point3 &cz, const Point3 &pos) : col{cx, cy, cz, pos} {}

  static const TMatrix IDENT;
  static const TMatrix ZERO;

  const Point3 &getcol(int i) const { return col[i]; }
  void setcol(int i, const Point3 &p) { col[i] = p; }
  void setcol(int i, float x, float y, float z) { col[i] = Point3(x, y, z); }

  // Transformed point (with the translation).
  Point3 operator*(const Point3 &p) const { return col[0] * p.x + col[1] * p.y + col[2] * p.z + col[3]; }
  // Transformed direction (without the translation).
  Point3 operator%(const Point3 &p) const { return col[0] * p.x + col[1] * p.y + col[2] * p.z; }
  // The composition that applies b first, then this matrix.
  TMatrix operator*(const TMatrix &b) const { return TMatrix(*this % b.col[0], *this % b.col[1], *this % b.col[2], *this * b.col[3]); }
  // The same composition of the axes only; the translation is zero.
  TMatrix operator%(const TMatrix &b) const { return TMatrix(*this % b.col[0], *this % b.col[1], *this % b.col[2], Point3(0, 0, 0)); }
  // Every element (the translation too) scaled.
  TMatrix operator*(float s) const { return TMatrix(col[0] * s, col[1] * s, col[2] * s, col[3] * s); }
  TMatrix operator+(const TMatrix &b) const { return TMatrix(col[0] + b.col[0], col[1] + b.col[1], col[2] + b.col[2], col[3] + b.col[3]); }
  TMatrix operator-(const TMatrix &b) const { return TMatrix(col[0] - b.col[0], col[1] - b.col[1], col[2] - b.col[2], col[3] - b.col[3]); }
  TMatrix operator-() const { return TMatrix(-col[0], -col[1], -col[2], -col[3]); }
  bool operator==(const TMatrix &b) const { return col[0] == b.col[0] && col[1] == b.col[1] && col[2] == b.col[2] && col[3] == b.col[3]; }

  // Determinant of the 3x3 part.
  float det() const;
  // Rebuilds the axes as a right-handed orthonormal basis from the X and Y axes; the position is kept.
  // Degenerate axes become zero vectors.
  void orthonormalize();
};

// The inverse transform; a matrix whose 3x3 determinant is within 1e-12 of zero gives TMatrix::ZERO.
TMatrix inverse(const TMatrix &tm);
// Rotation by `angle` radians about `axis` (right-handed); a zero axis gives the identity.
TMatrix makeTM(const Point3 &axis, float angle);

struct TMatrix4
{
  float m[4][4]; // [row][column]

  TMatrix4() = default;
  constexpr TMatrix4(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13, float m20,
    float m21, float m22, float m23, float m30, float m31, float m32, float m33) :
    m{{m00, m01, m02, m03}, {m10, m11, m12, m13}, {m20, m21, m22, m23}, {m30, m31, m32, m33}}
  {}
  // The affine transform as a 4x4 matrix: axes in rows 0-2, translation in row 3, column 3 (0, 0, 0, 1).
  explicit TMatrix4(const TMatrix &tm);

  static const TMatrix4 IDENT;
  static const TMatrix4 ZERO;

  float &operator()(int row, int c) { return m[row][c]; }
  float operator()(int row, int c) const { return m[row][c]; }
  // Row-vector product: applies this matrix first, then b.
  TMatrix4 operator*(const TMatrix4 &b) const;
  bool operator==(const TMatrix4 &b) const;
};

// The row vector v transformed by m.
Point4 operator*(const Point4 &v, const TMatrix4 &m);

struct TMatrix4D
{
  double m[4][4]; // [row][column]

  TMatrix4D() = default;
  constexpr TMatrix4D(double m00, double m01, double m02, double m03, double m10, double m11, double m12, double m13,
    double m20, double m21, double m22, double m23, double m30, double m31, double m32, double m33) :
    m{{m00, m01, m02, m03}, {m10, m11, m12, m13}, {m20, m21, m22, m23}, {m30, m31, m32, m33}}
  {}

  static const TMatrix4D IDENT;
  static const TMatrix4D ZERO;

  double &operator()(int row, int c) { return m[row][c]; }
  double operator()(int row, int c) const { return m[row][c]; }
  TMatrix4D operator*(const TMatrix4D &b) const;
  bool operator==(const TMatrix4D &b) const;
};

inline constexpr Matrix3 Matrix3::IDENT{Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)};
inline constexpr Matrix3 Matrix3::ZERO{Point3(0, 0, 0), Point3(0, 0, 0), Point3(0, 0, 0)};
inline constexpr TMatrix TMatrix::IDENT{Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(0, 0, 0)};
inline constexpr TMatrix TMatrix::ZERO{Point3(0, 0, 0), Point3(0, 0, 0), Point3(0, 0, 0), Point3(0, 0, 0)};
inline constexpr TMatrix4 TMatrix4::IDENT{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
inline constexpr TMatrix4 TMatrix4::ZERO{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
inline constexpr TMatrix4D TMatrix4D::IDENT{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
inline constexpr TMatrix4D TMatrix4D::ZERO{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

static_assert(sizeof(Matrix3) == 36);
static_assert(sizeof(TMatrix) == 48 && offsetof(TMatrix, m) == 0);
static_assert(sizeof(TMatrix4) == 64 && sizeof(TMatrix4D) == 128);
