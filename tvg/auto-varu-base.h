#ifndef TVG_AUTO_VARU_BASE_H
#define TVG_AUTO_VARU_BASE_H

#include "nauvix-varu-records.h"

#include <vector>

/* One automatic gain channel: from every acoustic string of its receive
 * channel the next 512-word gain program and its start code. */
class IAutoVaruBase
{
public:
  virtual ~IAutoVaruBase () {}

  virtual void Reset () = 0;
  /* ku: the gain of each of the 512 hardware codes. */
  virtual void SetGainTable (const float ku[512], bool complex) = 0;
  /* The per-string work, then the channel's current program and start code
   * into the outputs, whether or not this string made a new program. */
  virtual void ProcessString (const std::vector<guint16> &words, const StringInfo &info, int mode,
                              guint32 program[512], guint32 &start_code) = 0;
  /* The per-string work; `amplitudes`, when given, replace the amplitudes
   * of the first samples. */
  virtual void FitString (const std::vector<guint16> &words, const StringInfo &info, int mode,
                          const std::vector<guint16> *amplitudes = nullptr) = 0;
  /* The gain per sample of the last program. */
  virtual void GetGainCurve (std::vector<float> &out) = 0;
  /* Metres. */
  virtual void SetDistanceRange (const double &minimum, const double &maximum) = 0;
  virtual double GetMaxFactorQuota () = 0;
  virtual void SetTargetLevel (double a0) = 0;
  virtual void SetPromptitudeValue (double f) = 0;
  /* Milliseconds. */
  virtual void SetTimes (double minimal_ku_time, double transient_time) = 0;
};

#endif /* TVG_AUTO_VARU_BASE_H */
