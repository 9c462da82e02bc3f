/* Hand-made level profiles of echo strings for the bottom tracker's tests:
 * a decaying water column, a bottom echo at a known distance, its decay
 * into a noise floor and an optional second echo, with seeded noise. */
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "line-vertex.h"
#include "pooled-array.h"

struct EchoScene
{
  double samples_per_metre = 10.0;
  int samples = 2000;
  double bottom = 60.0;        /* metres */
  double pulse_length = 0.5;   /* metres */
  double water_level = 2.2;    /* level just after the start */
  double water_decay = 0.01;   /* per metre */
  double echo_level = 3.6;     /* peak of the bottom echo */
  double echo_decay = 0.06;    /* per metre after the peak */
  double noise_floor = 1.0;
  double noise = 0.04;         /* half-width of the uniform noise */
  double second_echo = 0.0;    /* level above the floor at twice the bottom */
  uint32_t seed = 1;
};

/* Deterministic uniform numbers in [-1, 1] (xorshift32). */
class CSceneNoise
{
public:
  explicit CSceneNoise (uint32_t seed) : state_ (seed ? seed : 0x9e3779b9u) {}
  double Next ()
  {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double> (state_) / 2147483647.5 - 1.0;
  }

private:
  uint32_t state_;
};

inline void
MakeEchoString (const EchoScene &s, CPooledArray<double> &distance, CPooledArray<double> &level)
{
  distance.Resize (s.samples);
  level.Resize (s.samples);
  CSceneNoise noise (s.seed);
  for (int i = 0; i < s.samples; i++)
    {
      const double d = i / s.samples_per_metre;
      double v = s.water_level - s.water_decay * d;
      if (d >= s.bottom - s.pulse_length && d < s.bottom)
        v = std::max (v, s.echo_level - (s.bottom - d) / s.pulse_length * (s.echo_level - v));
      else if (d >= s.bottom)
        v = s.echo_level - s.echo_decay * (d - s.bottom);
      v = std::max (v, s.noise_floor);
      if (s.second_echo > 0.0)
        {
          const double e = std::fabs (d - 2.0 * s.bottom);
          if (e < 2.0 * s.pulse_length)
            v = std::max (v, s.noise_floor + s.second_echo * (1.0 - e / (2.0 * s.pulse_length)));
        }
      distance[i] = d;
      level[i] = v + s.noise * noise.Next ();
    }
}

/* A level profile that is only noise around the floor. */
inline void
MakeNoiseString (const EchoScene &s, CPooledArray<double> &distance, CPooledArray<double> &level)
{
  distance.Resize (s.samples);
  level.Resize (s.samples);
  CSceneNoise noise (s.seed * 7919u + 13u);
  for (int i = 0; i < s.samples; i++)
    {
      distance[i] = i / s.samples_per_metre;
      level[i] = s.noise_floor + s.noise * noise.Next ();
    }
}

/* A polyline through the given (distance, level) points, one sample per
 * vertex, slopes from the next point. */
inline LineProfile
Polyline (const std::vector<std::pair<double, double>> &points)
{
  LineProfile p;
  for (size_t i = 0; i < points.size (); i++)
    {
      LineVertex v {};
      v.distance = points[i].first;
      v.level = points[i].second;
      v.sample = static_cast<int32_t> (i);
      p.push_back (v);
    }
  for (size_t i = 0; i + 1 < p.size (); i++)
    p[i].slope = (p[i + 1].level - p[i].level) / (p[i + 1].distance - p[i].distance);
  return p;
}

/* The fields of a packed range record as plain values (its doubles are not
 * 8-byte aligned, so the test macros must not bind references to them). */
struct RangeValues
{
  int32_t state;
  int32_t time;
  int32_t quality;
  double min;
  double max;
  double last;
};

template <typename Range>
inline RangeValues
Values (const Range &r)
{
  return { r.state, r.time, r.quality, r.range_min, r.range_max, r.last };
}
