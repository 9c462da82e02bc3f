/* Bottom detection on the level profile of one receiver board: a
 * piecewise-linear fit of the profile, the end of the useful signal, a
 * simplified profile and the choice of the bottom among scored candidates. */
#pragma once

#include <cstdint>
#include <vector>

#include "extremum-list.h"
#include "key-order.h"
#include "line-vertex.h"
#include "pooled-array.h"
#include "pooled-matrix.h"
#include "segment-model.h"

struct BottomCandidate
{
  SegmentModel echo;
  SegmentModel tail;
  SegmentModel lead;
};

/* The tracker sends noise strings to UpdateNoiseLevel and the others to FitProfile, then reads the
   public result fields. The noise average lives on from string to string, so one object must serve
   one board only. */
class CBottomDetector
{
public:
  CBottomDetector ();

  /* Noise strings. */
  void UpdateNoiseLevel (double time,
                         const CPooledArray<double> &distance,
                         const CPooledArray<double> &level,
                         int start,
                         int tail);
  /* Used when the sample limits change. With the count back at 0, the next usable noise string
     sets the level from its own mean alone. */
  void ResetNoiseState ();

  /* Profile fit; false when the string gives no result. */
  bool FitProfile (double time,
                   const CPooledArray<double> &distance,
                   const CPooledArray<double> &level,
                   int useful_end,
                   int start,
                   int tail);
  /* tail is a non-const reference: pass a variable, and expect that its value may differ after the
     call. */
  bool LoadWindow (const CPooledArray<double> &distance,
                   const CPooledArray<double> &level,
                   int start,
                   int &tail);
  bool ReloadWindow (const CPooledArray<double> &distance,
                     const CPooledArray<double> &level,
                     int start,
                     int &tail);
  bool UniformBreakpoints (const CPooledArray<double> &distance, int start, int tail);
  /* The parameter breakpoints hides the member of the same name, so the bare name in the body
     means the argument. */
  void PlaceVertices (const CPooledArray<double> &breakpoints, LineProfile &vertices);
  void BuildWeights (const LineProfile &vertices);
  void SolveVertexLevels ();
  /* Being static, it can reach no member without an object; its data comes through the arguments.
     band is not const, so do not count on its contents after the call. */
  static bool SolveTridiagonal (CPooledMatrix &band,
                                const CPooledArray<double> &right,
                                CPooledArray<double> &solution);
  void ResidualStatistics ();

  /* Breakpoint refinement. */
  void RefineBreakpoints (FitPass &last, FitPass &next, bool reused);
  /* position is the one argument passed by non-const reference, so the answer comes back through
     it. */
  static void BestBreakPosition (const CPooledArray<double> &levels,
                                 int a, double level_a,
                                 int b, double level_b,
                                 int &position);

  /* Noise end and simplification. */
  void MeanResidualDeviation (const LineProfile &vertices);
  int FindNoiseEnd (const LineProfile &vertices);
  /* Here too the parameter simplified hides the member; the result goes to the list the caller
     names. */
  void SimplifyProfile (const LineProfile &vertices, LineProfile &simplified);

  /* Bottom decision. */
  void SelectBottom (double time, const LineProfile &vertices);

  /* A lead chord of a split with its keys. */
  struct LeadKey
  {
    double key;
    double chord;
    int sequence;
    int value;
  };
  static constexpr int kLeadsPerSplit = 3;

  /* Fit passes of the last string; the last one is the fitted profile. */
  int PassCount () const { return pass_count_; }
  /* The index is not checked: i must lie from 0 to PassCount () - 1. */
  const FitPass &Pass (int i) const { return passes_[i]; }
  /* Null while no pass is held, so test it before use as FillResult does. */
  const FitPass *LastPass () const;

  /* Fixed parameters. */
  static constexpr int kMaxBreakpoints = 20;
  static constexpr int kLongWindowDivisor = 50;
  static constexpr int kMinSegmentSamples = 5;
  static constexpr int kMaxSegmentSamples = 500;
  static constexpr double kEchoWeight = 0.4;
  static constexpr double kTailWeight = 0.3;
  static constexpr double kLeadLengthWeight = 0.25;
  static constexpr double kLeadDistancePenalty = 0.2;
  static constexpr double kEchoRisePenalty = 1.0;
  static constexpr double kPeakMargin = 0.3;
  static constexpr double kPeakClosenessPenalty = 2.0;
  static constexpr double kLeadLevelWeight = 1.0;
  static constexpr double kLeadLevelScale = 4.0;
  static constexpr double kSlopeMismatchWeight = 0.3;
  static constexpr double kDefaultLeadWeight = 1.0;

  /* State kept across strings. */
  double result_time = 0.0;
  /* Handed on as range_min, from which the level estimator filters its near distance. */
  double bottom_distance = 0.0;
  /* Handed on as range_max, the source of the far distance. */
  double end_distance = 100.0;
  /* With 0 here the level estimator gives no recommended distance. */
  int32_t quality = 0;
  /* Handed on as range.last, which becomes the middle knot once it is limited to the span between
     near and far. */
  double echo_end = 0.0;
  /* Not enough alone to show a fresh result: the tracker also asks that result_time equals the
     time of the current string. */
  bool has_result = false;
  LineProfile simplified;
  /* Selects the averaging weight and is no plain total, since a long gap sets it back to 1. */
  int32_t noise_count = 0;
  /* Far below 0 until a noise string is averaged; the level estimator takes the noise as known
     only when this is above 0. */
  double noise_time = -1000000.0;
  double noise_level = -1000.0;
  double noise_margin;
  double residual_scale = 0.0;
  double minimum_level = 1000.0;
  double minimum_margin = 0.1;
  bool noise_end_found = false;

  /* Window and working state of the fit. */
  CPooledArray<double> window_distances;
  CPooledArray<double> window_levels;
  int32_t window_start = 0;
  int32_t window_last = -1;
  int32_t interior_breakpoints = 0;
  double start_distance = 0.0;
  double end_distance_of_span = 0.0;
  double span = 0.0;
  CPooledArray<double> breakpoints;
  CPooledMatrix weights;
  CPooledArray<int> segment_of_sample;
  CPooledArray<double> vertex_levels;
  CPooledArray<double> fitted_levels;

private:
  bool CopyWindow (const CPooledArray<double> &distance,
                   const CPooledArray<double> &level,
                   int start,
                   int &tail);
  bool FitPassVertices (FitPass &pass);
  void PeakAreas (int pk);

  std::vector<FitPass> passes_;
  /* LastPass reads passes_[pass_count_ - 1], so this must not exceed the size of passes_. */
  int pass_count_ = 0;

  /* Working storage, kept from string to string. */
  CPooledMatrix band_;
  CPooledArray<double> right_;
  CKeyOrder order_a_;
  CKeyOrder order_b_;
  CKeyOrder order_c_;
  ExtremumList extrema_;
  CPooledArray<double> extremum_x_;
  CPooledArray<double> extremum_y_;
  std::vector<int32_t> drop_;
  std::vector<BottomCandidate> candidates_;
  std::vector<double> lead_best_;
  std::vector<double> peak_tail_;
  /* Reserved for 64 * 64 = 4096 values, room for a square table over 64 entries. */
  std::vector<double> chord_areas_;
  LeadKey best_leads_[kLeadsPerSplit];
  BottomCandidate best_;
};
