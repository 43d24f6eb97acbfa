// Geometric tests (triangle, sphere, segment, cylinder, projected box), 4x4 determinant and inversion and
// the reflection matrix of a plane.
#pragma once
#include <math/tmv_bounds.h>
#include <math/tmv_matrix.h>
#include <math/tmv_plane.h>

// Determinant by cofactor expansion, accumulated in double.
float det4x4(const TMatrix4 &m);
// Whether |determinant| > 1e-15.
bool is_invertible(const TMatrix4 &m);
// out = inverse and det = determinant (computed in double); false, with out and det untouched, when
// |det| < 1e-15.
bool inverse44(const TMatrix4 &m, TMatrix4 &out, float &det);
bool inverse44(const TMatrix4D &m, TMatrix4D &out, double &det);
// The inverse; a singular matrix fails an assertion and gives TMatrix4::IDENT.
TMatrix4 inverse44(const TMatrix4 &m);
// Reflection in the plane: I - 2*n*n^T in the 3x3 part, -2*d*n as the translation.
TMatrix4 matrix_reflect(const Plane3 &p);

// Whether the sphere reaches strictly inside the triangle's distance (touching does not count).
bool test_triangle_sphere_intersection(const Point3 &c0, const Point3 &c1, const Point3 &c2, const BSphere3 &sph);
bool test_triangle_sphere_intersection(const Point3 *corners, const BSphere3 &sph);
// The segment p0-p1 against the finite cylinder of the given radius whose axis runs from a to b.
bool test_segment_cylinder_intersection(const Point3 &p0, const Point3 &p1, const Point3 &a, const Point3 &b,
  float radius);
// The triangle against the same cylinder: an edge meets it, or the axis crosses the triangle.
bool test_triangle_cylinder_intersection(const Point3 &c0, const Point3 &c1, const Point3 &c2, const Point3 &a,
  const Point3 &b, float radius);
// Whether the screen point lies inside the projection of the box by m (row vectors), a point on the
// outline counting as inside; false for an empty box or one whose centre lies behind (z < 0).
bool is_pt_inscreen_box(const Point2 &pt, const BBox3 &box, const TMatrix4 &m);
