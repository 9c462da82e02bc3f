/*
 * Turns the I/Q words of one string into a level profile over distance and passes it to the
 * tracker. Process runs the stages in a fixed order: signal set-up, length check, zero levels,
 * conversion, correlation, signal end, gain removal, smoothing, tracking. The stages hand their
 * results on through member arrays, so they can't be reordered. The set-up values change only with
 * the signal code or the minimal gain time, not with every string.
 */
#include "board-processor.h"

#include "magnitude.h"
#include "ppi-manager.h"
#include "process-values.h"
#include "sliding-order-statistic.h"
#include "string-time.h"
#include "truncate.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr guint8  kSkipLimit = 128;
constexpr int     kCorrelationType = 3;
constexpr double  kSignalEndThreshold = 6.0;
constexpr double  kLevelFloor = 1e-12;
constexpr double  kGainFloor = 2.0;
constexpr guint16 kValueMask = 0x3FFF;
constexpr int     kLastCode = 511;
constexpr int     kNoiseWindow = 1;   /* samples the noise level needs */
constexpr int     kEchoWindow = 3;    /* samples the profile fit needs */

/* Samples of the transmitted pulse: trunc(Fs T + 0.9). */
int
PulseSamplesOf (const NauvixPpiParams &record)
{
  // Nearly a ceiling: a product of 12.3 becomes 13.2 and so 13, but 12.05 becomes 12.95 and so 12.
  return TruncToInt (record.sample_rate * record.duration + 0.9);
}

/* Samples before the tracker starts: trunc(Fs t + 0.9), plus the pulse when
 * the start flag is 0. */
int
StartSamplesOf (const NauvixPpiParams &record, double minimal_gain_time, int start_flag,
                int pulse_samples)
{
  // Held in 64 bits so that adding the pulse can't overflow. With 30 samples of gain time and a
  // pulse of 13, flag 0 gives 43 and any other flag 30.
  long long start = TruncToInt (record.sample_rate * minimal_gain_time + 0.9);
  if (start_flag == 0)
    start += pulse_samples;
  return ClampToInt (start);
}

} // namespace

CBoardProcessor::CBoardProcessor ()
  : signal_code_ (0), samples_per_metre_ (0.0), doubled_rate_ (false), pulse_samples_ (0),
    minimal_gain_time_ (0.0), start_flag_ (1),
    distance_ (3), amplitude_ (3), gain_ (3), i_ (3), q_ (3),
    reference_length_ (0),
    correlated_i_ (3), correlated_q_ (3), correlated_amplitude_ (3),
    correlation_type_ (kCorrelationType), signal_end_ (0), strongest_echo_ (false),
    signal_usable_ (false), start_samples_ (0)
{
}

// A new member has to be added both to this list and to the assignment operator, or copies lose
// its value.
CBoardProcessor::CBoardProcessor (const CBoardProcessor &other)
  : signal_code_ (other.signal_code_), samples_per_metre_ (other.samples_per_metre_),
    doubled_rate_ (other.doubled_rate_), pulse_samples_ (other.pulse_samples_),
    minimal_gain_time_ (other.minimal_gain_time_), start_flag_ (other.start_flag_),
    tracker_ (other.tracker_), zero_bias_ (other.zero_bias_),
    distance_ (other.distance_), amplitude_ (other.amplitude_), gain_ (other.gain_),
    i_ (other.i_), q_ (other.q_),
    reference_length_ (other.reference_length_),
    correlated_i_ (other.correlated_i_), correlated_q_ (other.correlated_q_),
    correlated_amplitude_ (other.correlated_amplitude_),
    correlation_type_ (other.correlation_type_), signal_end_ (other.signal_end_),
    strongest_echo_ (other.strongest_echo_), signal_usable_ (other.signal_usable_),
    start_samples_ (other.start_samples_)
{
}

CBoardProcessor &
CBoardProcessor::operator= (const CBoardProcessor &other)
{
  if (&other == this)
    return *this;
  signal_code_ = other.signal_code_;
  samples_per_metre_ = other.samples_per_metre_;
  doubled_rate_ = other.doubled_rate_;
  pulse_samples_ = other.pulse_samples_;
  minimal_gain_time_ = other.minimal_gain_time_;
  start_flag_ = other.start_flag_;
  tracker_ = other.tracker_;
  zero_bias_ = other.zero_bias_;
  distance_ = other.distance_;
  amplitude_ = other.amplitude_;
  gain_ = other.gain_;
  i_ = other.i_;
  q_ = other.q_;
  reference_length_ = other.reference_length_;
  correlated_i_ = other.correlated_i_;
  correlated_q_ = other.correlated_q_;
  correlated_amplitude_ = other.correlated_amplitude_;
  correlation_type_ = other.correlation_type_;
  signal_end_ = other.signal_end_;
  strongest_echo_ = other.strongest_echo_;
  signal_usable_ = other.signal_usable_;
  start_samples_ = other.start_samples_;
  /* The correlator keeps its own plans; the next string makes its
   * reference. */
  return *this;
}

void
CBoardProcessor::SetMinimalGainTime (double time, int flag)
{
  // Stored in seconds before the test for a signal, so that a time set before the first string
  // still counts when SignalChanged makes the start.
  minimal_gain_time_ = time * 0.001;
  if (signal_code_ == 0)
    return;
  start_flag_ = flag;
  const NauvixPpiParams record = PpiManager::ppiHeader (signal_code_);
  pulse_samples_ = PulseSamplesOf (record);
  SetStartSamples (StartSamplesOf (record, minimal_gain_time_, start_flag_, pulse_samples_));
}

/* The tracker starts after the pulse at the earliest, whichever of the
 * signal and the minimal gain time was set last. */
void
CBoardProcessor::SetStartSamples (int start)
{
  start_samples_ = std::max (start, pulse_samples_);
  tracker_.SetSampleLimits (start_samples_, pulse_samples_);
}

void
CBoardProcessor::SetStrongestEchoFlag (bool flag)
{
  strongest_echo_ = flag;
}

void
CBoardProcessor::SignalChanged (guint32 code)
{
  // Stored even if the record proves unusable: later strings with the same code then skip the
  // set-up and end at the signal_usable_ test in Process.
  signal_code_ = code;
  const NauvixPpiParams record = PpiManager::ppiHeader (code);
  const double Fs = record.sample_rate;
  const double T = record.duration;
  /* A code without a record gives the default block (rate 0): no distance
   * axis can be made, and the board skips its strings. */
  signal_usable_ = std::isfinite (Fs) && Fs > 0.0 && std::isfinite (T) && T >= 0.0;
  if (!signal_usable_)
    return;

  pulse_samples_ = PulseSamplesOf (record);
  SetStartSamples (StartSamplesOf (record, minimal_gain_time_, start_flag_, pulse_samples_));

  // The second rate may miss twice the first by less than 1 % of the first: for 10000 that means
  // between 19900 and 20100.
  doubled_rate_ = std::fabs (record.second_rate - 2.0 * Fs) < 0.01 * Fs;
  const double rate = doubled_rate_ ? 2.0 * Fs : Fs;
  // The factor 2 covers the way out and back: at 10000 samples per second and 1500 m/s, one metre
  // of range spans 13.3 samples.
  samples_per_metre_ = 2.0 * rate / GetSoundSpeed ();
  reference_length_ = TruncToInt (rate * T + 0.5);
}

/* A string is skipped only when its tracker window, between the start and
 * the pulse at the end (each with the guard), holds too few samples to be
 * evaluated: one for a noise string, three for an echo string.  The start
 * is at least the pulse, so such a string also holds the correlation
 * reference (at most twice the pulse at the doubled rate). */
bool
CBoardProcessor::UsableLength (size_t words, bool noise) const
{
  // The cap keeps twice the pair count within int. ConvertSamples uses the same cap, so both work
  // with the same length.
  const long long pairs = (long long) std::min (words / 2, (size_t) G_MAXINT32 / 2);
  if (pairs < 1)
    return false;
  const long long samples = doubled_rate_ ? 2 * pairs : pairs;
  const long long needed = (long long) start_samples_ + CBottomTracker::kGuard
                           + pulse_samples_ + CBottomTracker::kGuard
                           + (noise ? kNoiseWindow : kEchoWindow);
  return samples >= needed;
}

void
CBoardProcessor::Process (int channel, const StringInfo &info, const std::vector<guint16> &words,
                          const float gains[512], RangeForVaru &range, BottomProfile &profile)
{
  // Written before any return, so that the time of an earlier string can't pass for a result of
  // this one.
  range.time = 0;
  if (info.skip >= kSkipLimit)
    return;
  if (info.noise != 0 && correlator_.ReferencePending ())
    return;

  if (info.signal_code != signal_code_)
    SignalChanged (info.signal_code);
  if (!signal_usable_ || !UsableLength (words.size (), info.noise != 0))
    return;

  // The middle of the 14-bit range 0 to 16383, used unchanged when the string carries the no-bias
  // flag.
  double zero_i = 8192.0, zero_q = 8192.0;
  if ((info.flags & NAUVIX_VARU_STRING_NO_BIAS) == 0)
    zero_bias_.EstimateZeroLevels (0, info, words, zero_i, zero_q);

  ConvertSamples (info, words, gains, samples_per_metre_, zero_i, zero_q, doubled_rate_);

  if (!correlator_.Correlate (correlation_type_, i_, q_, reference_length_, info.noise == 0,
                              correlated_i_, correlated_q_)
      || correlated_i_.Empty ())
    return;
  correlated_amplitude_.ResizeKeep (correlated_i_.Size ());
  for (int i = 0; i < correlated_amplitude_.Size (); i++)
    correlated_amplitude_[i] = Magnitude (correlated_i_[i], correlated_q_.At (i));

  signal_end_ = -1;
  // This must come before the gain is divided out, because the threshold applies to amplified
  // values: 60 at gain 100 would shrink to 0.6 and no longer reach it.
  signal_end_ = FindSignalEnd (correlated_amplitude_, kSignalEndThreshold);

  /* The level at the receiver's input. */
  for (int i = 0; i < correlated_amplitude_.Size (); i++)
    {
      // Gains up to 2 divide by 2, so a zero gain can't give infinite levels: 50 at gain 10
      // becomes 5, at gain 0.5 it becomes 25.
      const double g = gain_.At (i);
      correlated_amplitude_[i] /= g > kGainFloor ? g : kGainFloor;
    }

  CPooledArray<double> level (distance_.Size ());
  // Overwrites correlated_amplitude_ with logarithms, so CorrelatedAmplitude () doesn't return
  // linear values after this call.
  SmoothedLevel (correlated_amplitude_, level);

  range.time = 0;
  const double t = StringSeconds (info);
  if (strongest_echo_)
    tracker_.TrackStrongestEcho (t, info.noise > 0, distance_, level, signal_end_, range);
  else
    tracker_.ProcessBoard (t, info.noise > 0, distance_, level, signal_end_, range, &profile);
  range.channel = channel;
}

void
CBoardProcessor::ConvertSamples (const StringInfo &info, const std::vector<guint16> &words,
                                 const float gains[512], double samples_per_metre,
                                 double zero_i, double zero_q, bool doubled)
{
  const int n = (int) std::min (words.size () / 2, (size_t) G_MAXINT32 / 2);
  const int L = doubled ? 2 * n : n;
  distance_.Resize (L);
  amplitude_.Resize (L);
  gain_.Resize (L);
  i_.Resize (L);
  q_.Resize (L);

  // The count itself is never clamped, only the table index: two steps up from 511 read entry 511,
  // and two steps down lead back to a true 511.
  int code = info.start_code;
  for (int p = 0; p < n; p++)
    {
      const guint16 I = words[(size_t) (2 * p)];
      const guint16 Q = words[(size_t) (2 * p + 1)];
      if (p > 0)
        {
          const int marker = I >> 14;
          if (marker == 1)
            code++;
          else if (marker == 2)
            code--;
        }
      /* Markers may move the code beyond the table: its ends are read. */
      const double g = gains[std::min (std::max (code, 0), kLastCode)];
      const double i = (I & kValueMask) - zero_i;
      if (!doubled)
        {
          const double q = (Q & kValueMask) - zero_q;
          distance_[p] = p / samples_per_metre;
          amplitude_[p] = Magnitude (i, q);
          gain_[p] = g;
          i_[p] = i;
          q_[p] = q;
        }
      else
        {
          const double second = (Q & kValueMask) - zero_i;
          const int k = 2 * p;
          distance_[k] = k / samples_per_metre;
          distance_[k + 1] = (k + 1) / samples_per_metre;
          amplitude_[k] = std::fabs (i);
          amplitude_[k + 1] = std::fabs (second);
          gain_[k] = gain_[k + 1] = g;
          i_[k] = i;
          i_[k + 1] = second;
          q_[k] = q_[k + 1] = 0.0;
        }
    }
}

int
CBoardProcessor::FindSignalEnd (const CPooledArray<double> &a, double threshold) const
{
  const int n = a.Size ();
  const int start = ClampToInt ((long long) n - pulse_samples_ - 1);

  CSlidingOrderStatistic median;
  median.Configure (5, 2);
  for (int d = 0; d < 5; d++)
    median.Push (a.At (ClampToInt ((long long) start - d)));

  double window[4] = { 0.0, 0.0, 0.0, 0.0 };
  int oldest = 0;
  double sum = 0.0;
  long long i = (long long) start - 5;
  // The sum covers the last four medians, so a threshold of 6 is reached at 24. The ring starts
  // with zeros, so one median of 24 or more is enough to stop the scan at once.
  while (i > 0 && sum < 4.0 * threshold)
    {
      const double m = median.Push (a.At ((int) i));
      sum += m - window[oldest];
      window[oldest] = m;
      oldest = (oldest + 1) % 4;
      i--;
    }
  // With 1000 samples and a pulse of 40 the scan starts at 959 and goes on from 954. Stopping at
  // 931 or above returns 1000, stopping at 930 returns 930. A long string that never reaches the
  // threshold returns 0.
  return i + 29 > start ? n : (int) i;
}

void
CBoardProcessor::SmoothedLevel (CPooledArray<double> &a, CPooledArray<double> &level) const
{
  const int m = level.Size ();
  // The floor makes a zero amplitude -12 instead of minus infinity.
  for (int i = 0; i < std::min (m, a.Size ()); i++)
    a[i] = std::log10 (a[i] <= kLevelFloor ? kLevelFloor : a[i]);
  if (m == 0)
    return;

  CSlidingOrderStatistic median;
  median.Configure (11, 5);
  level[0] = median.Push (a.At (0));
  // Two pushes per entry widen the window evenly around j: level[1] covers a[0] to a[2], level[5]
  // covers a[0] to a[10].
  for (int j = 1; j <= 5 && j < m; j++)
    {
      median.Push (a.At (2 * j - 1));
      level[j] = median.Push (a.At (2 * j));
    }
  // The window of eleven is full now, so one push per entry slides it: level[6] takes in a[11] and
  // drops a[0].
  for (int j = 6; j < m; j++)
    level[j] = median.Push (a.At (j + 5));
}
