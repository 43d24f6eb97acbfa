// Cardinal (Catmull-Rom) splines through a list of points, open or closed, with a tension (0 gives the
// Catmull-Rom curve, 1 straight segments). Built once; then evaluated by curve parameter in [0, 1], or by the
// fraction of the curve's length through a table of sampled lengths (16 samples a segment).
//
// With C control points (the given points and the extra end points build adds) the curve has C - 3 segments;
// segment k runs from points[k + 1] to points[k + 2] and takes its tangents from points[k] and points[k + 3].
#pragma once
#include <generic/tmv_vector.h>
#include <math.h>

template <class P>
class CatmullRomSplineBuilder
{
public:
  static constexpr int SAMPLES_PER_SEGMENT = 16;

  tmv::Vector<P, tmv::MidmemAlloc> points; // the control points
  float tension = 0;
  bool closed = false;
  float totalSplineLength = 0;
  tmv::Vector<float, tmv::MidmemAlloc> lengths; // length from the start to each sample; entry 0 is 0

  // Replaces the whole curve by the one through pts[0] .. pts[n - 1]; fewer than two points change nothing
  // and give false.
  bool build(const P *pts, int n, bool is_closed, float new_tension)
  {
    if (n < 2)
      return false;
    tension = new_tension;
    closed = is_closed;
    tmv::Vector<P, tmv::MidmemAlloc> cp;
    cp.reserve(uint32_t(n + 3));
    cp.push_back(closed ? pts[n - 1] : pts[0]);
    for (int i = 0; i < n; i++)
      cp.push_back(pts[i]);
    if (closed)
    {
      cp.push_back(pts[0]);
      cp.push_back(pts[1]);
    }
    else
      cp.push_back(pts[n - 1]);
    points = static_cast<tmv::Vector<P, tmv::MidmemAlloc> &&>(cp);

    const int segs = segments();
    const int samples = SAMPLES_PER_SEGMENT * segs;
    lengths.resize(uint32_t(samples + 1));
    lengths[0] = 0;
    P prev = rawPoint(0);
    float sum = 0;
    for (int i = 1; i <= samples; i++)
    {
      const P p = sampleAt(float(i) * (1.0f / SAMPLES_PER_SEGMENT), segs);
      sum += length(p - prev);
      lengths[uint32_t(i)] = sum;
      prev = p;
    }
    totalSplineLength = lengths[uint32_t(samples)];
    return true;
  }

  int segments() const { return points.size() >= 4 ? int(points.size()) - 3 : 0; }
  float getTotalSplineLength() const { return totalSplineLength; }

  // The point at curve parameter t (a closed curve wraps t, an open one clamps it to [0, 1]).
  P getRawPoint(float t) const { return rawPoint(prepare(t)); }

  // The point at the fraction t of the curve's length, the sampled lengths interpolated linearly.
  P getMonotonicPoint(float t) const
  {
    t = prepare(t);
    if (lengths.empty() || totalSplineLength == 0)
      return rawPoint(t);
    const float target = t * totalSplineLength;
    const int last = int(lengths.size()) - 1;
    // The first sample whose length reaches the target.
    int lo = 0, hi = last;
    while (lo <= hi)
    {
      const int mid = (lo + hi) / 2;
      if (target > lengths[uint32_t(mid)])
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    const int i = lo < last ? lo : last;
    if (i == 0)
      return rawPoint(0);
    const float before = lengths[uint32_t(i - 1)], at = lengths[uint32_t(i)];
    return rawPoint((float(i - 1) + (target - before) / (at - before)) / float(last));
  }

  // The point of the curve at u in [0, 1]: the first control point (zero without one) until the curve has a
  // segment.
  P rawPoint(float u) const
  {
    const int segs = segments();
    if (!segs)
      return points.empty() ? P{} : points[0];
    // Parameters come prepared; a NaN made of non-finite points must still not reach an index.
    if (!(u >= 0))
      u = 0;
    else if (u > 1)
      u = 1;
    return sampleAt(u * float(segs), segs);
  }

  // Segment k at f in [0, 1] (Hermite form with the tangents scaled by (1 - tension) / 2).
  P segmentPoint(int k, float f) const
  {
    const P &c0 = points[uint32_t(k)], &c1 = points[uint32_t(k + 1)], &c2 = points[uint32_t(k + 2)],
             &c3 = points[uint32_t(k + 3)];
    const float s = (1 - tension) / 2;
    const float f2 = f * f, f3 = f2 * f;
    const float h00 = 2 * f3 - 3 * f2 + 1, h01 = -2 * f3 + 3 * f2, h10 = f3 - 2 * f2 + f, h11 = f3 - f2;
    return c1 * h00 + c2 * h01 + ((c2 - c0) * h10 + (c3 - c1) * h11) * s;
  }

private:
  // The parameter as the point functions take it: NaN, and an infinity on a closed curve, count as 0.
  float prepare(float t) const
  {
    if (isnan(t))
      return 0;
    if (closed)
      return isinf(t) ? 0 : t - floorf(t);
    return t < 0 ? 0 : (t > 1 ? 1 : t);
  }

  // v in [0, segs] (segment index and position); its end is the end of the last segment.
  P sampleAt(float v, int segs) const
  {
    const int k = int(floorf(v));
    if (k < segs)
      return segmentPoint(k, v - float(k));
    return segmentPoint(segs - 1, 1);
  }
};
