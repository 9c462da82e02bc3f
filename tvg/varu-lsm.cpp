/*
 * Turns each I/Q string into the gain program for later strings. FitString is the hub: it filters
 * out unusable strings, adapts to a new mode or signal code, lets TakeString fill the amplitude
 * and gain rows, runs one fit, smooths the result in the log domain, quantises it to table codes
 * and builds the program. The curve in smoothed_ carries over between strings, while Reset brings
 * back the defaults that make the next usable string seed it afresh. A gain table must be set
 * before any string has an effect.
 */
#include "varu-lsm.h"

#include "ppi-manager.h"
#include "process-values.h"
#include "string-time.h"
#include "truncate.h"
#include "varu-lsm-rows.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double  kDefaultAlpha = 0.99;
constexpr double  kSmoothingDistance = 40.0;   /* m: the promptitude's reference */
constexpr double  kSmoothingGap = 5.0;         /* s: a longer gap restarts the smoothing */
constexpr double  kCodeChangeSetBack = 50.0;   /* s */
// The top gain has no successor to average with, so its threshold is the one before it times this
// factor, far above the rest.
constexpr double  kLastThresholdFactor = 10000.0;
constexpr guint8  kSkipLimit = 128;
constexpr guint16 kValueMask = 0x3FFF;
constexpr guint32 kRecordMinimumFlag = 0x4000;
constexpr int     kMinimumKuFloor = 90;

} // namespace

CVaruLSM::CVaruLSM ()
  : range_min_ (9.0), range_max_ (160.0), a0_ (256.0), promptitude_ (0.03),
    range_mode_ (RangeMode::External), minimal_ku_time_ (0.4), transient_time_ (0.5),
    step_hold_ (1),
    start_code_ (0), previous_start_code_ (0), fit_mode_ (0), no_late_step_ (true),
    step_guard_ (200),
    signal_code_ (0), sampling_rate_ (1.0), samples_per_metre_ (1.0),
    normal_coefficients_ (0), normal_points_ (0), normal_samples_per_metre_ (0.0),
    abscissa_step_ (0.0), fit_count_ (0),
    complex_ (false), alpha_ (kDefaultAlpha), one_minus_alpha_ (1.0 - kDefaultAlpha),
    peak_level_ (false), minimal_ku_samples_ (5), transient_samples_ (2),
    last_smoothing_time_ (0.0)
{
  std::memset (program_, 0, sizeof program_);
  // A virtual call during construction runs this class's own version, even if a derived class
  // overrides it.
  Reset ();
}

CVaruLSM::~CVaruLSM () = default;

// The gain table, the settings, the rows and the last program survive. Signal code 0 makes the
// next string with a nonzero code load its record and still be fitted, and fit count 0 makes
// FitString reseed the smoothed curve from the applied gains.
void
CVaruLSM::Reset ()
{
  signal_code_ = 0;
  sampling_rate_ = 1.0;
  samples_per_metre_ = 1.0;
  fit_count_ = 0;
  UpdateNormalMatrix (2, 10, 1.0);
  alpha_ = kDefaultAlpha;
  one_minus_alpha_ = 1.0 - alpha_;
  last_smoothing_time_ = 0.0;
  minimal_ku_samples_ = 5;
  transient_samples_ = 2;
}

void
CVaruLSM::SetGainTable (const float ku[512], bool complex)
{
  /* Every gain not above its predecessor in ku is dropped. */
  int count = 1;
  for (int i = 1; i < 512; i++)
    if (ku[i] > ku[i - 1])
      count++;
  gains_.Resize (count);
  gains_[0] = ku[0];
  for (int i = 1, k = 1; i < 512; i++)
    if (ku[i] > ku[i - 1])
      gains_[k++] = ku[i];

  const int last = count - 1;
  thresholds_.Resize (count);
  // The geometric mean is the midpoint in the logarithm, so log_thresholds_ splits log gains
  // evenly. Gains 1, 2, 4 give thresholds 1.41, 2.83 and, for the last, about 28284.
  for (int i = 0; i < last; i++)
    thresholds_[i] = std::sqrt (gains_[i] * gains_[i + 1]);
  if (last > 0)
    thresholds_[last] = thresholds_[last - 1] * kLastThresholdFactor;
  LogOf (thresholds_, log_thresholds_);

  complex_ = complex;
  Reset ();
}

void
CVaruLSM::ProcessString (const std::vector<guint16> &words, const StringInfo &info, int mode,
                         guint32 program[512], guint32 &start_code)
{
  FitString (words, info, mode, nullptr);
  // The size must come from the member, as the parameter is only a pointer. The copy is made even
  // when FitString returned early, so the caller then gets the previous program and start code
  // again.
  std::memcpy (program, program_, sizeof program_);
  start_code = (guint32) start_code_;
}

void
CVaruLSM::FitString (const std::vector<guint16> &words, const StringInfo &info, int mode,
                     const std::vector<guint16> *amplitudes)
{
  if (info.skip >= kSkipLimit)
    return;
  /* Nothing to fit without a complete I/Q pair, nothing to index without a
   * gain table. */
  if (words.size () < 2 || gains_.Empty ())
    return;

  if (mode != fit_mode_)
    {
      // Reset clears the signal code, so a nonzero code is taken as new below, but with previous
      // at 0 this same string is still fitted.
      fit_mode_ = mode;
      Reset ();
    }

  if (info.signal_code != signal_code_)
    {
      const guint16 previous = signal_code_;
      SignalChanged (info.signal_code, (int) std::min (words.size () / 2, (size_t) G_MAXINT32));
      // A string that switches from one nonzero code to another only sets the scales; fitting
      // resumes with the next one.
      if (previous != 0)
        return;
    }
  /* A code without a usable record (sampling rate 0) has no distances. */
  if (!(samples_per_metre_ > 0.0) || !std::isfinite (samples_per_metre_))
    return;

  // A noise string fills its own rows and stops after this, leaving the echo rows, the smoothed
  // curve and the program untouched.
  TakeString (words, info, amplitudes);
  if (info.noise != 0)
    return;

  if (fit_count_ == 0)
    {
      work_ = applied_;
      // The gains are still linear here, so they go with thresholds_; the later pass shapes
      // logarithms and needs log_thresholds_.
      ShapeGainStart (minimal_ku_samples_, transient_samples_, thresholds_, work_, work_);
      LogOf (work_, smoothed_);
      QuantiseGain (gains_, thresholds_, work_, step_hold_, program_gains_, program_codes_);
      guint32 code = (guint32) start_code_;
      BuildProgram (program_, code);
      start_code_ = (gint32) code;
      previous_start_code_ = start_code_;
      ratio_.Resize (smoothed_.Size ());
      Fill (ratio_, 1.0);
    }

  switch (fit_mode_)
    {
    case 0:
      FitPolynomial (amplitudes_, applied_, desired_, desired_log_);
      break;
    case 1:
      FitPowerLaw (amplitudes_, applied_, desired_, desired_log_);
      LogOf (desired_, desired_log_);
      break;
    case 2:
      FitConstantLevel (amplitudes_, applied_, desired_, desired_log_);
      break;
    default:
      break;
    }

  Smooth (info);

  // Shaping writes to a separate row so that smoothed_ stays unshaped as the memory for the next
  // string.
  ShapeGainStart (minimal_ku_samples_, transient_samples_, log_thresholds_, smoothed_, shaped_);
  QuantiseGain (gains_, log_thresholds_, shaped_, step_hold_, program_gains_, program_codes_);
  guint32 code = (guint32) start_code_;
  BuildProgram (program_, code);
  start_code_ = (gint32) code;

  // A change of a single code is suppressed. With 40 accepted, 41 is reported as 40, and since the
  // comparison value stays at 40, a later 42 is accepted.
  if (std::abs (start_code_ - previous_start_code_) == 1)
    start_code_ = previous_start_code_;
  else
    previous_start_code_ = start_code_;
}

// Order matters: the sample conversions need the new rate, and AlphaFor reads both the new code
// and samples_per_metre_. Setting the time back makes the next curve replace the old one: a last
// time of 100 s becomes 50 s, so a string at 101 s is past the 5 s gap.
void
CVaruLSM::SignalChanged (guint16 code, int samples)
{
  const NauvixPpiParams record = PpiManager::ppiHeader (code);
  sampling_rate_ = record.sample_rate;
  last_smoothing_time_ -= kCodeChangeSetBack;
  signal_code_ = code;
  // The factor 2 counts the way out and back. At 1500 m/s, 750000 samples per second give 1000
  // samples per metre.
  samples_per_metre_ = 2.0 * sampling_rate_ / GetSoundSpeed ();
  TimesToSamples (record.flags);
  alpha_ = AlphaFor (samples);
  one_minus_alpha_ = 1.0 - alpha_;
}

void
CVaruLSM::TimesToSamples (guint32 flags)
{
  // Times are in milliseconds, rounded to the nearest sample. At 100 kHz, 0.4 ms gives 40 samples,
  // which the record flag raises to 90.
  minimal_ku_samples_ = TruncToInt (minimal_ku_time_ * 0.001 * sampling_rate_ + 0.5);
  if ((flags & kRecordMinimumFlag) != 0)
    minimal_ku_samples_ = std::max (minimal_ku_samples_, kMinimumKuFloor);
  transient_samples_ = TruncToInt (transient_time_ * 0.001 * sampling_rate_ + 0.5);
}

double
CVaruLSM::AlphaFor (int samples) const
{
  if (signal_code_ == 0)
    return kDefaultAlpha;
  // The exponent is the string's length in units of 40 m, so longer strings forget faster:
  // promptitude 0.03 gives 0.97 at 40 m and 0.9409 at 80 m.
  return std::pow (1.0 - promptitude_, samples / (kSmoothingDistance * samples_per_metre_));
}

void
CVaruLSM::TakeString (const std::vector<guint16> &words, const StringInfo &info,
                      const std::vector<guint16> *amplitudes)
{
  const int n = (int) std::min (words.size () / 2, (size_t) G_MAXINT32);
  CPooledArray<double> &amplitude = info.noise != 0 ? noise_amplitudes_ : amplitudes_;
  CPooledArray<double> &gain = info.noise != 0 ? noise_gains_ : applied_;
  amplitude.Resize (n);
  gain.Resize (n);

  // When the caller supplies an amplitude for each pair, the zero levels would have no influence
  // on the result, so estimating them is skipped.
  const bool covered = amplitudes != nullptr && amplitudes->size () >= (size_t) n;
  int zero_i = 8192, zero_q = 8192;
  if ((info.flags & NAUVIX_VARU_STRING_NO_BIAS) == 0 && !covered)
    {
      double zi = 8192.0, zq = 8192.0;
      zero_bias_.EstimateZeroLevels (0, info, words, zi, zq);
      zero_i = (gint16) TruncToInt (zi + 0.5);
      zero_q = (gint16) TruncToInt (zq + 0.5);
    }

  no_late_step_ = true;
  int code = info.start_code;
  for (int i = 0; i < n; i++)
    {
      const guint16 I = words[(size_t) (2 * i)];
      const guint16 Q = words[(size_t) (2 * i + 1)];
      const int marker = I >> 14;
      if (marker == 1 || marker == 2)
        {
          code += marker == 1 ? 1 : -1;
          // The guard is still the one set before this string's own fit.
          if (i >= step_guard_)
            no_late_step_ = false;
        }
      const gint16 dI = (gint16) ((I & kValueMask) - zero_i);
      const gint16 dQ = (gint16) ((Q & kValueMask) - zero_q);
      amplitude[i] = std::hypot ((double) dI, (double) dQ);
      /* The gain attributed to a sample is the one after the marker of the
       * next sample; codes outside the table read its ends. */
      if (i >= 1)
        gain[i - 1] = gains_.At (code);
    }
  // The last sample has no successor and takes the final code. This needs at least one pair, which
  // FitString ensures.
  gain[n - 1] = gains_.At (code);

  if (amplitudes != nullptr)
    {
      // A shorter row replaces just the leading samples; the others keep their measured
      // amplitudes.
      const int given = (int) std::min (amplitudes->size (), (size_t) n);
      for (int i = 0; i < given; i++)
        amplitude[i] = (*amplitudes)[(size_t) i];
    }
}

void
CVaruLSM::Smooth (const StringInfo &info)
{
  // Rows of different length cannot be blended sample by sample, so the curve restarts from the
  // new fit.
  if (smoothed_.Size () != desired_log_.Size ())
    {
      work_ = desired_;
      smoothed_ = desired_log_;
    }
  if (smoothed_.Empty ())
    return;

  if (fit_mode_ == 2)
    {
      const double a = smoothed_.Back ();
      const double b = desired_log_.Back ();
      const double f = std::max (GetHysteresisFactor (), 1.01);
      // The old level holds while the gain ratio stays below the factor: with 1.2, a log
      // difference under 0.182. A late gain step forces the new level.
      Fill (smoothed_, no_late_step_ && std::fabs (a - b) < std::log (f) ? a : b);
      return;
    }

  const double t = StringSeconds (info);
  // After a long gap the old curve is dropped; otherwise alpha is its share, so 0.97 keeps 97 % of
  // the old log gain and adds 3 % of the new.
  if (t > last_smoothing_time_ + kSmoothingGap)
    smoothed_ = desired_log_;
  else
    WeightedSum (smoothed_, alpha_, desired_log_, one_minus_alpha_);
  last_smoothing_time_ = t;
}

void
CVaruLSM::BuildProgram (guint32 program[512], guint32 &start_code)
{
  gint32 code = 0;
  // The caller's start code is replaced only when the builder reports success.
  if (BuildGainProgram (gains_, complex_, program_codes_, program_gains_, pairs_, program, code))
    start_code = (guint32) code;
}

void
CVaruLSM::GetGainCurve (std::vector<float> &out)
{
  out.resize ((size_t) program_gains_.Size ());
  for (int i = 0; i < program_gains_.Size (); i++)
    out[(size_t) i] = (float) program_gains_[i];
}

void
CVaruLSM::SetDistanceRange (const double &minimum, const double &maximum)
{
  range_min_ = minimum;
  if (range_mode_ == RangeMode::Own)
    range_max_ = maximum;
}

// Share of the table's top gain that the program reaches: a highest gain of 64 in a table ending
// at 256 gives 0.25. Before any program exists it is 0.1.
double
CVaruLSM::GetMaxFactorQuota ()
{
  if (program_codes_.Empty () || gains_.Empty ())
    return 0.1;
  int highest = program_codes_[0];
  for (int i = 1; i < program_codes_.Size (); i++)
    highest = std::max (highest, program_codes_[i]);
  return gains_.At (highest) / gains_.Back ();
}

void
CVaruLSM::SetTargetLevel (double a0)
{
  a0_ = a0;
}

void
CVaruLSM::SetPromptitudeValue (double f)
{
  promptitude_ = f;
  /* Without a smoothed curve there is no sample count: alpha would become
   * 1 and freeze the next curve, so it waits for the next signal code. */
  if (signal_code_ == 0 || !smoothed_.Empty ())
    {
      // The smoothed curve's length serves as the sample count, as no string is at hand.
      alpha_ = AlphaFor (smoothed_.Size ());
      one_minus_alpha_ = 1.0 - alpha_;
    }
}

void
CVaruLSM::SetTimes (double minimal_ku_time, double transient_time)
{
  minimal_ku_time_ = minimal_ku_time;
  transient_time_ = transient_time;
  // Without a signal code there is no rate to convert with; SignalChanged then does it when a code
  // arrives.
  if (signal_code_ != 0)
    TimesToSamples (PpiManager::ppiHeader (signal_code_).flags);
}

void
CVaruLSM::SetStepHold (int samples)
{
  step_hold_ = samples;
}

void
CVaruLSM::SetPeakLevelMode (bool peak)
{
  peak_level_ = peak;
}

void
CVaruLSM::SetRangeMode (RangeMode mode)
{
  range_mode_ = mode;
}
