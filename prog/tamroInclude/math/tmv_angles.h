// Angles, sectors and camera-like (yaw, pitch) angles in a basis of up and forward unit vectors.
// A sector is a Point2 (from, to) that runs through increasing angles and may wrap.
#pragma once
#include <math/tmv_point2.h>
#include <math/tmv_point3.h>
#include <math/tmv_point4.h>

// Whether turning from `from` to `to` the short way is clockwise (a half turn counts as clockwise).
bool is_direction_clockwise(float from, float to);
bool is_direction_clockwise_deg(float from, float to);
// Whether a lies strictly inside the sector.
bool is_angle_in_sector(float a, const Point2 &sector);
bool is_angle_in_sector_deg(float a, const Point2 &sector);
// Whether two sectors overlap: an end of one strictly inside the other; equal sectors do not.
bool is_sector_intersects_sector(const Point2 &s1, const Point2 &s2);
bool is_sector_intersects_sector_deg(const Point2 &s1, const Point2 &s2);

// The direction of (yaw, pitch): fwd turned about up by yaw, then raised by pitch.
Point3 basis_aware_angles_to_dir(const Point2 &angles, const Point3 &up, const Point3 &fwd);
// (yaw, pitch) of a direction.
Point2 basis_aware_dir_to_angles(const Point3 &dir, const Point3 &up, const Point3 &fwd);
// angles clamped to a box around the angles of dir; limits in degrees, each taken by magnitude and capped at
// 90: x how far the yaw may rise above that of dir, y how far it may fall below, z and w the same for pitch.
Point2 basis_aware_clamp_angles_by_dir(const Point2 &angles, const Point4 &limits, const Point3 &dir,
  const Point3 &up, const Point3 &fwd);
