#ifndef TVG_VARU_LSM_H
#define TVG_VARU_LSM_H

#include "auto-varu-base.h"
#include "gain-program-builder.h"
#include "null-bias-eliminant-channel.h"
#include "pooled-matrix.h"

/* Where a channel's distance range comes from: set from outside, or from
 * the controller's bottom tracker after each string. */
enum class RangeMode
{
  External,
  Own
};

/* Automatic gain channel by least squares.  From the amplitudes of a string
 * and the gain in force at each sample it fits the gain curve that would
 * have brought the echo to the target level A0 (fit mode 0: a parabola in
 * the logarithm, 1: a power law, 2: one constant level), smooths it over
 * successive strings and turns it into the next gain program.
 *
 * Strings the channel cannot use change nothing: a skip byte of 128 or
 * more, no complete I/Q pair, no gain table yet, or a signal code whose
 * record has no usable sampling rate. */
class CVaruLSM : public IAutoVaruBase
{
public:
  /* The fit window of a string of n samples: the fit uses the samples start
   * to end; the fitted curve is flat before the flat start and after the
   * flat end.  The step guard is the sample from which a gain step counts
   * as late. */
  struct FitWindow
  {
    int start;
    int end;
    int flat_start;
    int flat_end;
    int step_guard;
  };

  CVaruLSM ();
  ~CVaruLSM () override;

  void   Reset () override;
  void   SetGainTable (const float ku[512], bool complex) override;
  void   ProcessString (const std::vector<guint16> &words, const StringInfo &info, int mode,
                        guint32 program[512], guint32 &start_code) override;
  void   FitString (const std::vector<guint16> &words, const StringInfo &info, int mode,
                    const std::vector<guint16> *amplitudes = nullptr) override;
  void   GetGainCurve (std::vector<float> &out) override;
  void   SetDistanceRange (const double &minimum, const double &maximum) override;
  double GetMaxFactorQuota () override;
  void   SetTargetLevel (double a0) override;
  void   SetPromptitudeValue (double f) override;
  void   SetTimes (double minimal_ku_time, double transient_time) override;

  /* The program and start code of the code row Z (and Z and P rebuilt as
   * the program plays them); nothing changes while Z is empty. */
  virtual void BuildProgram (guint32 program[512], guint32 &start_code);

  void SetStepHold (int samples);
  void SetPeakLevelMode (bool peak);
  void SetRangeMode (RangeMode mode);

  /* The fit window of a string of n samples under the current settings. */
  FitWindow Window (int n, int fit_mode) const;

  /* The normal matrix of the polynomial fit (1, x, x^2 with x = 0.3 m per
   * sample over `points` samples): its pseudo-inverse is kept per window. */
  static CPooledMatrix NormalMatrix (int coefficients, int points, double samples_per_metre);

  /* The three fits of the rows A (amplitudes) and G (applied gains) into
   * the desired gain D and its logarithm LD (the power law leaves LD to its
   * caller); the polynomial and power-law fits also write the ratio row
   * D / G.  Each sets the step guard from its window. */
  void FitPolynomial    (const CPooledArray<double> &A, const CPooledArray<double> &G,
                         CPooledArray<double> &D, CPooledArray<double> &LD);
  void FitPowerLaw      (const CPooledArray<double> &A, const CPooledArray<double> &G,
                         CPooledArray<double> &D, CPooledArray<double> &LD);
  void FitConstantLevel (const CPooledArray<double> &A, const CPooledArray<double> &G,
                         CPooledArray<double> &D, CPooledArray<double> &LD);
  /* Pulls every half-metre segment whose level under the new gain lies
   * above 3 A0 two thirds of the way back, and lifts one inside the window
   * [start, end] below A0 / 3 two thirds of the way up; R is the ratio row. */
  void LimitSegments (int start, int end, const CPooledArray<double> &A, CPooledArray<double> &R,
                      CPooledArray<double> &LD, CPooledArray<double> &D);

  /* The channel's rows and state, read only. */
  const CPooledArray<double> &GainTable ()       const { return gains_; }
  const CPooledArray<double> &Amplitudes ()      const { return amplitudes_; }
  const CPooledArray<double> &AppliedGains ()    const { return applied_; }
  const CPooledArray<double> &DesiredGain ()     const { return desired_; }
  const CPooledArray<double> &DesiredLogGain ()  const { return desired_log_; }
  const CPooledArray<double> &Ratios ()          const { return ratio_; }
  const CPooledArray<double> &SmoothedLogGain () const { return smoothed_; }
  const CPooledArray<int>    &ProgramCodes ()    const { return program_codes_; }
  const guint32              *Program ()         const { return program_; }
  gint32  StartCode ()       const { return start_code_; }
  int     FitCount ()        const { return fit_count_; }
  guint16 SignalCode ()      const { return signal_code_; }
  double  SamplesPerMetre () const { return samples_per_metre_; }
  double  Alpha ()           const { return alpha_; }
  bool    NoLateStep ()      const { return no_late_step_; }

private:
  void   SignalChanged (guint16 code, int samples);
  void   TimesToSamples (guint32 flags);
  double AlphaFor (int samples) const;
  void   TakeString (const std::vector<guint16> &words, const StringInfo &info,
                     const std::vector<guint16> *amplitudes);
  bool   FallBack (const FitWindow &w, const CPooledArray<double> &G,
                   CPooledArray<double> &D, CPooledArray<double> &LD);
  void   UpdateNormalMatrix (int coefficients, int points, double samples_per_metre);
  void   Smooth (const StringInfo &info);

  /* Settings. */
  double    range_min_;
  double    range_max_;
  double    a0_;
  double    promptitude_;
  RangeMode range_mode_;
  double    minimal_ku_time_;
  double    transient_time_;
  int       step_hold_;

  /* Tables and rows. */
  CPooledArray<double> gains_;            /* K */
  CPooledArray<double> thresholds_;       /* T */
  CPooledArray<double> log_thresholds_;   /* LT */
  CPooledArray<double> amplitudes_;       /* A */
  CPooledArray<double> applied_;          /* G */
  CPooledArray<double> noise_amplitudes_;
  CPooledArray<double> noise_gains_;
  CPooledArray<double> desired_;          /* D */
  CPooledArray<double> desired_log_;      /* LD */
  CPooledArray<double> ratio_;            /* R */
  CPooledArray<double> work_;             /* W */
  CPooledArray<double> smoothed_;         /* S */
  CPooledArray<double> shaped_;           /* S2 */
  CPooledArray<double> program_gains_;    /* P */
  CPooledArray<int>    program_codes_;    /* Z */
  GainStepList         pairs_;

  guint32 program_[512];
  gint32  start_code_;
  gint32  previous_start_code_;
  gint32  fit_mode_;
  bool    no_late_step_;
  gint32  step_guard_;

  guint16 signal_code_;
  double  sampling_rate_;
  double  samples_per_metre_;

  /* Cached pseudo-inverse of the normal matrix of the polynomial fit. */
  CPooledMatrix normal_inverse_;
  int           normal_coefficients_;
  int           normal_points_;
  double        normal_samples_per_metre_;
  double        abscissa_step_;
  int           fit_count_;

  bool                      complex_;
  CNullBiasEliminantChannel zero_bias_;
  double                    alpha_;
  double                    one_minus_alpha_;
  bool                      peak_level_;
  gint32                    minimal_ku_samples_;
  gint32                    transient_samples_;
  double                    last_smoothing_time_;
};

#endif /* TVG_VARU_LSM_H */
