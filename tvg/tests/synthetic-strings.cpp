/*
 * Turns a pulse and a scene into a string of words in two passes. The first sums leakage,
 * reverberation, echoes and noise as complex samples at the string rate; the second walks the gain
 * code pair by pair, scales the samples, adds bias and converter noise and packs the words. All
 * random numbers come from the one state of the Generator, so an added or reordered draw changes
 * everything after it, later strings of a sequence included.
 */
#include "synthetic-strings.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

namespace synthetic {

namespace {

typedef std::complex<double> Complex;

const double kPi = 3.14159265358979323846;
const double kNone = std::numeric_limits<double>::quiet_NaN ();

/* Complex envelope of the pulse at time t (s) from its start: a tone at the
 * band centre, or a sweep across the band. */
Complex
Envelope (const Pulse &pulse, double t)
{
  if (t < 0.0 || t >= pulse.duration)
    return 0.0;
  double band = pulse.freq_end - pulse.freq_start;
  // The derivative of the phase gives a frequency running from -band / 2 to +band / 2: a 10000 Hz
  // sweep of 1 ms starts at -5000 Hz and passes 0 at 0.5 ms. A tone has band 0 and stays at 1. A
  // zero duration has already returned above, before this division.
  double phase = 2.0 * kPi * (-0.5 * band * t + 0.5 * band / pulse.duration * t * t);
  return std::polar (1.0, phase);
}

guint16
Word (double value, int marker)
{
  double v = std::floor (value + 0.5);
  // Limiting before the marker is merged keeps an overloaded sample out of bits 14 and 15. A value
  // of 8199.6 with marker 1 gives 8200 + 16384 = 24584.
  v = std::min (std::max (v, 0.0), 16383.0);
  return (guint16) ((int) v | (marker << 14));
}

StringInfo
Info (const Pulse &pulse, const Scene &scene, int start_code)
{
  StringInfo info;
  std::memset (&info, 0, sizeof info);
  // Rounding the whole time once lets carries reach every field: 59.9996 s becomes 60000 ms, that
  // is 1 minute, 0 s and 0 ms.
  long long ms = std::llround (scene.time * 1000.0);
  info.signal_code = pulse.code;
  info.milliseconds = (guint16) (ms % 1000);
  info.seconds = (guint8) (ms / 1000 % 60);
  info.minutes = (guint8) (ms / 60000 % 60);
  info.hours = (guint16) (ms / 3600000);
  info.skip = scene.skip;
  info.start_code = (guint16) start_code;
  info.noise = scene.noise_string ? 1 : 0;
  info.flags = 13;
  return info;
}

} // namespace

Pulse
Pulse::FromRecord (const NauvixPpiParams &record)
{
  Pulse pulse;
  pulse.code = record.code;
  pulse.sample_rate = record.sample_rate;
  pulse.second_rate = record.second_rate;
  pulse.duration = record.duration;
  pulse.freq_start = record.freq_start;
  pulse.freq_end = record.freq_end;
  return pulse;
}

bool
Pulse::Doubled () const
{
  // The tolerance is 1 % of sample_rate itself: at 25000 Hz, second rates strictly between 49750
  // and 50250 Hz count as doubled.
  return std::fabs (second_rate - 2.0 * sample_rate) < 0.01 * sample_rate;
}

double
Pulse::StringRate () const
{
  return Doubled () ? 2.0 * sample_rate : sample_rate;
}

Sequence
BottomSequence ()
{
  Sequence s;
  s.pings = 40;
  s.scene.bottom = 35.0;
  s.scene.reverberation = 30.0;
  s.scene.bottom_amplitude = 3000.0;
  s.scene.bottom_tail = 5.0;
  s.scene.second_echo = 0.5;
  return s;
}

std::vector<float>
DefaultGains ()
{
  std::vector<float> gains (512);
  for (int c = 0; c < 512; c++)
    gains[(size_t) c] = (float) std::pow (10.0, (c * 0.15 - 20.0) / 20.0);
  return gains;
}

Generator::Generator (uint64_t seed)
{
  /* splitmix64 spreads the seed over the xoshiro256** state. */
  for (uint64_t &s : state_)
    {
      // The mixing below is one to one, so four different counters give four different words and
      // the state cannot be all zero, from which xoshiro would never leave.
      seed += 0x9E3779B97F4A7C15ull;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      s = z ^ (z >> 31);
    }
}

uint64_t
Generator::Next ()
{
  auto rotl = [] (uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
  uint64_t result = rotl (state_[1] * 5, 7) * 9;
  // Taken before state_[1] changes; the updates below also build on one another, so their order is
  // part of the sequence.
  uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = rotl (state_[3], 45);
  return result;
}

double
Generator::Uniform ()
{
  // The top 53 bits fit a double exactly, and the largest result is 1 - 2^-53, never 1.
  return (double) (Next () >> 11) * (1.0 / 9007199254740992.0);
}

double
Generator::Gaussian ()
{
  double sum = 0.0;
  for (int i = 0; i < 12; i++)
    sum += Uniform ();
  // Twelve uniforms have mean 6 and variance 12 / 12 = 1. The result never leaves -6 to 6, and
  // each call uses twelve draws.
  return sum - 6.0;
}

std::complex<double>
Generator::GaussianPair (double sigma)
{
  /* Two statements, so that the real part always takes the first draw:
   * the order in which a call's arguments are evaluated is unspecified. */
  double re = sigma * Gaussian ();
  double im = sigma * Gaussian ();
  return std::complex<double> (re, im);
}

String
Generator::Make (const Pulse &pulse, const Scene &scene, const std::vector<float> &gains)
{
  const bool doubled = pulse.Doubled ();
  const double rate = pulse.StringRate ();
  const double spm = 2.0 * rate / scene.sound_speed;
  // At 25000 Hz and 1500 m/s there are 33.3 samples per metre, so 100 m give 3333 samples. At
  // least 2 leave a doubled string one full pair.
  int samples = std::max ((int) (scene.max_range * spm), 2);
  if (doubled)
    samples &= ~1;

  String out;
  out.samples = samples;
  out.samples_per_metre = spm;
  out.bottom = kNone;
  out.second_echo = kNone;

  /* The receiver input, as complex samples at the string rate. */
  std::vector<Complex> x ((size_t) samples);
  auto add_echo = [&] (double range, double amplitude) {
    double delay = range * spm;
    // The delay keeps its fraction, so the echo starts at the first sample at or after it. An echo
    // beyond the end of the string adds nothing and draws no random numbers.
    int first = std::max ((int) std::ceil (delay), 0);
    int pulse_end = std::min (samples, (int) (delay + pulse.duration * rate) + 1);
    for (int k = first; k < pulse_end; k++)
      x[(size_t) k] += amplitude * Envelope (pulse, (k - delay) / rate);
    double tail = scene.bottom_tail * spm;
    // Ten decay lengths bring the tail down to e^-10, about 0.00005 of its start. With a zero tail
    // the loop does not run, so the division by it is not reached.
    for (int k = first; k < samples && k - delay < 10.0 * tail; k++)
      {
        double sigma = amplitude * scene.tail_level * std::exp (-(k - delay) / tail);
        x[(size_t) k] += GaussianPair (sigma);
      }
  };
  if (!scene.noise_string)
    {
      for (int k = 0; k < samples; k++)
        {
          x[(size_t) k] += scene.direct_amplitude * Envelope (pulse, k / rate);
          double sigma = scene.reverberation / (1.0 + k / spm);
          x[(size_t) k] += GaussianPair (sigma);
        }
      if (scene.has_bottom && scene.bottom > 0.0)
        {
          double amplitude = scene.bottom_amplitude * 10.0 / scene.bottom;
          add_echo (scene.bottom, amplitude);
          out.bottom = scene.bottom;
          if (scene.second_echo > 0.0)
            {
              // The half is the 1 / range fall at twice the distance: 3000 at 10 m gives 857 at 35
              // m, and a ratio of 0.5 then gives 214 at 70 m.
              add_echo (2.0 * scene.bottom, scene.second_echo * amplitude / 2.0);
              out.second_echo = 2.0 * scene.bottom;
            }
        }
    }
  for (Complex &v : x)
    v += GaussianPair (scene.noise);

  /* Gain program, converter and words. */
  const int pairs = doubled ? samples / 2 : samples;
  const int start = std::min (std::max (scene.start_code, 0), 511);
  // Never below the start code, so a smaller max_code cannot pull the code down.
  const int top = std::min (std::max (scene.max_code, start), 511);
  out.info = Info (pulse, scene, start);
  out.words.resize ((size_t) pairs * 2);
  int code = start;
  for (int p = 0; p < pairs; p++)
    {
      int marker = 0;
      double range = (doubled ? 2 * p : p) / spm;
      int target = start;
      // At 10 m, 20 dB per decade in 0.15 dB steps adds 133 codes. Up to 1 m the start code stays,
      // which also keeps log10 away from 0.
      if (scene.tvg_db_per_decade != 0.0 && range > 1.0)
        target = start + (int) (scene.tvg_db_per_decade * std::log10 (range) / scene.code_db);
      target = std::min (std::max (target, 0), top);
      if (p > 0 && target > code)
        {
          // One step a pair, so the code may lag behind the target. The marker goes into the same
          // pair that first uses the new gain.
          code++;
          marker = 1;
        }
      else if (p > 0 && target < code)
        {
          code--;
          marker = 2;
        }
      double gain = gains[(size_t) code];

      double i_value, q_value;
      if (doubled)
        {
          /* Two real samples with the band at a quarter of the string rate. */
          Complex c0 = x[(size_t) (2 * p)] * std::polar (1.0, kPi / 2.0 * (2 * p));
          // A quarter turn per sample, counted over the whole string so that the phase runs on
          // between pairs: pair 0 uses the factors 1 and i, pair 1 -1 and -i.
          Complex c1 = x[(size_t) (2 * p + 1)] * std::polar (1.0, kPi / 2.0 * (2 * p + 1));
          i_value = c0.real () * gain + scene.bias_i;
          q_value = c1.real () * gain + scene.bias_i;
        }
      else
        {
          i_value = x[(size_t) p].real () * gain + scene.bias_i;
          q_value = x[(size_t) p].imag () * gain + scene.bias_q;
        }
      out.words[(size_t) (2 * p)]
          = Word (i_value + scene.converter_noise * Gaussian (), marker);
      out.words[(size_t) (2 * p + 1)] = Word (q_value + scene.converter_noise * Gaussian (), 0);
    }
  return out;
}

std::vector<String>
Generator::Make (const Pulse &pulse, const Sequence &sequence, const std::vector<float> &gains)
{
  std::vector<String> strings;
  for (int i = 0; i < sequence.pings; i++)
    {
      // A fresh copy each time: the offsets below are computed from i and must not add up from
      // ping to ping.
      Scene scene = sequence.scene;
      scene.bottom += sequence.slope * i;
      if (sequence.jump_at >= 0 && i >= sequence.jump_at)
        scene.bottom += sequence.jump;
      // With n = 7 this hits pings 6, 13 and 20, so a sequence starts with an ordinary ping unless
      // n is 1.
      if (sequence.dropout_every > 0 && i % sequence.dropout_every == sequence.dropout_every - 1)
        scene.has_bottom = false;
      if (sequence.noise_every > 0 && i % sequence.noise_every == sequence.noise_every - 1)
        scene.noise_string = true;
      scene.time += sequence.interval * i;
      if (sequence.gap_at >= 0 && i >= sequence.gap_at)
        scene.time += sequence.gap;
      // Drawn for every ping, noise and dropout ones too, before the string takes its own draws.
      scene.bottom_amplitude *= 1.0 + sequence.amplitude_jitter * (2.0 * Uniform () - 1.0);
      strings.push_back (Make (pulse, scene, gains));
    }
  return strings;
}

} // namespace synthetic
