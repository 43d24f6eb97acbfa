// Conversions between directions, Euler angles, axis-angle pairs, quaternions and matrices.
// Y is up and X is forward; heading turns about Y, attitude about Z and bank about X, and the rotation is
// qy(heading) * qz(attitude) * qx(bank): bank is applied to a vector first, heading last. Radians.
#pragma once
#include <math/tmv_quat.h>
#include <math/tmv_point2.h>

void euler_heading_to_quat(float heading, Quat &q);
void euler_attitude_to_quat(float attitude, Quat &q);
void euler_bank_to_quat(float bank, Quat &q);
// attitude quaternion * bank quaternion.
void euler_attitude_bank_to_quat(float attitude, float bank, Quat &q);
void euler_to_quat(float heading, float attitude, float bank, Quat &q);

// Attitude in [-PI/2, PI/2]; at the poles (|x*y + z*w| >= 0.49999) bank is 0 and heading holds the turn.
void quat_to_euler(const Quat &q, float &heading, float &attitude, float &bank);
// The same angles through a single-precision arctangent approximation.
void quat_to_euler_fast(const Quat &q, float &heading, float &attitude, float &bank);
// The angles of the rotation part of tm, its axes normalised first.
void matrix_to_euler(const TMatrix &tm, float &heading, float &attitude, float &bank);

// Unsigned angle in [0, PI] of the matrix about a principal axis: 1 X, 2 Y, 3 Z; 0 for other values.
float get_axis_angle(const TMatrix &tm, int axis);
// Unsigned angle between two directions in [0, PI]; 0 when b has no length.
float vectors_angle(const Point3 &a, const Point3 &b);

// (azimuth, elevation) of a direction; (0, PI) for a zero or vertical direction.
Point2 dir_to_sph_ang(const Point3 &dir);
Point3 sph_ang_to_dir(const Point2 &ang);

// The rotation that turns the X axis onto dir (any length; a zero vector gives the identity), without bank.
Quat dir_to_quat(const Point3 &dir);
// The rotation whose X axis is dir (a unit vector) and whose Y axis lies towards up; of q and -q the one
// with x >= 0.
Quat dir_and_up_to_quat(const Point3 &dir, const Point3 &up);
// Right-handed rotation by angle about axis; a zero axis gives the zero vector part.
Quat axis_angle_to_quat(Point3 axis, float angle);
// The axis and angle of q; a zero quaternion gives angle PI and axis (0, 0, 0), no rotation axis (1, 0, 0).
void quat_to_axis_angle(const Quat &q, Point3 &axis, float &angle);
