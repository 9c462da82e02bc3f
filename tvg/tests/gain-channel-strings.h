#ifndef TVG_TESTS_GAIN_CHANNEL_STRINGS_H
#define TVG_TESTS_GAIN_CHANNEL_STRINGS_H

/* Strings for the gain channel and board processor tests: records of known
 * signal codes, string descriptions and words of exact amplitudes. */

#include "nauvix-varu-records.h"
#include "pooled-array.h"
#include "synthetic-strings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace channel_strings {

/* Signal records of the compiled set: 25000 Hz and 12500 Hz tones, a 25000
 * Hz tone with the 90-sample minimum flag, an LFM of second rate 2 Fs, and a
 * code without a record. */
constexpr guint16 kTone25k = 101;
constexpr guint16 kTone12k = 102;
constexpr guint16 kToneMinimum90 = 241;
constexpr guint16 kLfmDoubled = 201;
constexpr guint16 kNoRecord = 999;

/* 2 Fs / c of a 25000 Hz record at 1500 m/s. */
constexpr double kSpm25k = 2.0 * 25000.0 / 1500.0;

inline StringInfo
Info (guint16 code, double seconds, int start_code = 100, bool noise = false,
      guint16 flags = NAUVIX_VARU_STRING_NO_BIAS)
{
  StringInfo info;
  std::memset (&info, 0, sizeof info);
  long long ms = std::llround (seconds * 1000.0);
  info.signal_code = code;
  info.milliseconds = (guint16) (ms % 1000);
  info.seconds = (guint8) (ms / 1000 % 60);
  info.minutes = (guint8) (ms / 60000 % 60);
  info.hours = (guint16) (ms / 3600000);
  info.start_code = (guint16) start_code;
  info.noise = noise ? 1 : 0;
  info.flags = flags;
  return info;
}

/* n pairs whose amplitude (without zero bias) is amplitude(i), exactly when
 * it is a whole number; markers[i] goes into the top bits of I word i. */
template <typename Amplitude>
std::vector<guint16>
Words (int n, Amplitude amplitude, const std::vector<int> &markers = {})
{
  std::vector<guint16> words ((size_t) (2 * n));
  for (int i = 0; i < n; i++)
    {
      double v = std::min (std::max (std::floor (amplitude (i) + 0.5), 0.0), 8191.0);
      int marker = i < (int) markers.size () ? markers[(size_t) i] : 0;
      words[(size_t) (2 * i)] = (guint16) ((8192 + (int) v) | (marker << 14));
      words[(size_t) (2 * i + 1)] = 8192;
    }
  return words;
}

inline std::vector<guint16>
ConstantWords (int n, double amplitude)
{
  return Words (n, [amplitude] (int) { return amplitude; });
}

/* 512 gains of 0.15 dB steps from -20 dB. */
inline std::vector<float>
Gains ()
{
  return synthetic::DefaultGains ();
}

inline std::vector<double>
Values (const CPooledArray<double> &row)
{
  return std::vector<double> (row.Data (), row.Data () + row.Size ());
}

} // namespace channel_strings

#endif /* TVG_TESTS_GAIN_CHANNEL_STRINGS_H */
