#ifndef TVG_BOARD_PROCESSOR_H
#define TVG_BOARD_PROCESSOR_H

#include "bottom-tracker.h"
#include "fft-correlator.h"
#include "null-bias-eliminant-channel.h"
#include "pooled-array.h"
#include "tvg-records.h"

#include <vector>

/* The processor of one receiver board: turns a string's I/Q words into a
 * distance axis and a smoothed logarithmic level profile at the receiver's
 * input (zero bias removed, gain markers followed, pulse compressed) and
 * hands them to the board's bottom tracker, which fills the range.
 *
 * A string it cannot use leaves the range time at 0: a skip byte of 128 or
 * more, a noise string before the correlator has a reference, a board
 * without a signal whose record gives a sampling rate, a string with no
 * complete I/Q pair or shorter than the tracker's start and tail plus the
 * correlation reference, and a failed correlation. */
class CBoardProcessor
{
public:
  CBoardProcessor ();
  /* A copy has its own correlator (no shared plans), which makes its
   * reference again from the next string. */
  CBoardProcessor (const CBoardProcessor &other);
  CBoardProcessor &operator= (const CBoardProcessor &other);

  /* gains: the 512 gains of the string's channel. */
  void Process (int channel, const StringInfo &info, const std::vector<guint16> &words,
                const float gains[512], RangeForVaru &range, BottomProfile &profile);

  /* time in milliseconds. */
  void SetMinimalGainTime (double time, int flag);
  void SetStrongestEchoFlag (bool flag);

  /* Fills distance, amplitude, gain, I and Q from the words. */
  void ConvertSamples (const StringInfo &info, const std::vector<guint16> &words,
                       const float gains[512], double samples_per_metre,
                       double zero_i, double zero_q, bool doubled);
  /* Scanning from the end over the running median of five, the first place
   * where four successive medians average `threshold`; the full length when
   * that lies within 29 samples of the scan's start. */
  int  FindSignalEnd (const CPooledArray<double> &a, double threshold) const;
  /* a := log10(a) (floor 1e-12), then level[j] = the median of
   * a[j - 5 .. j + 5] for every entry of level. */
  void SmoothedLevel (CPooledArray<double> &a, CPooledArray<double> &level) const;

  guint32 SignalCode ()      const { return signal_code_; }
  double  SamplesPerMetre () const { return samples_per_metre_; }
  bool    DoubledRate ()     const { return doubled_rate_; }
  int     PulseSamples ()    const { return pulse_samples_; }
  int     ReferenceLength () const { return reference_length_; }
  int     SignalEnd ()       const { return signal_end_; }
  /* The start handed to the tracker with SetSampleLimits. */
  int     StartSamples ()    const { return start_samples_; }
  const CPooledArray<double> &Distance ()  const { return distance_; }
  const CPooledArray<double> &Amplitude () const { return amplitude_; }
  const CPooledArray<double> &Gain ()      const { return gain_; }
  const CPooledArray<double> &CorrelatedAmplitude () const { return correlated_amplitude_; }
  const CBottomTracker &Tracker () const { return tracker_; }

private:
  void SignalChanged (guint32 code);
  void SetStartSamples (int start);
  bool UsableLength (size_t words, bool noise) const;

  guint32                   signal_code_;
  double                    samples_per_metre_;
  bool                      doubled_rate_;
  int                       pulse_samples_;
  double                    minimal_gain_time_;
  int                       start_flag_;
  CBottomTracker            tracker_;
  CNullBiasEliminantChannel zero_bias_;
  CPooledArray<double>      distance_;
  CPooledArray<double>      amplitude_;
  CPooledArray<double>      gain_;
  CPooledArray<double>      i_;
  CPooledArray<double>      q_;
  int                       reference_length_;
  CPooledArray<double>      correlated_i_;
  CPooledArray<double>      correlated_q_;
  CPooledArray<double>      correlated_amplitude_;
  CFftCorrelator            correlator_;
  int                       correlation_type_;
  int                       signal_end_;
  bool                      strongest_echo_;
  /* The signal's record gave a sampling rate; without one the set-up
   * values are not made and strings are skipped. */
  bool                      signal_usable_;
  int                       start_samples_;
};

#endif /* TVG_BOARD_PROCESSOR_H */
