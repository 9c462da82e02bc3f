#ifndef TVG_TESTS_GAIN_PLAYBACK_H
#define TVG_TESTS_GAIN_PLAYBACK_H

/* A 512-word gain program played as the receiver plays it: from the start
 * code, each word holds the current code for its count + 1 samples and then
 * raises (bit 8) or lowers (bit 9) it by one. */

#include <glib.h>

#include <vector>

namespace playback {

constexpr int kWords = 512;

/* True when every word is within the format: a count in bits 0 to 7, at
 * most one of bits 8 and 9, nothing above. */
inline bool
WordsInFormat (const guint32 *program)
{
  for (int w = 0; w < kWords; w++)
    if ((program[w] & ~0x3FFu) != 0 || (program[w] & 0x300u) == 0x300u)
      return false;
  return true;
}

/* Samples the program covers. */
inline long
CoveredSamples (const guint32 *program)
{
  long samples = 0;
  for (int w = 0; w < kWords; w++)
    samples += (long) (program[w] & 0xFF) + 1;
  return samples;
}

/* Codes of the first n samples; samples beyond the program keep the last
 * code it reached. */
inline std::vector<int>
PlayProgram (const guint32 *program, int start_code, int n)
{
  std::vector<int> codes;
  codes.reserve ((size_t) n);
  int code = start_code;
  for (int w = 0; w < kWords && (int) codes.size () < n; w++)
    {
      for (guint32 c = 0; c <= (program[w] & 0xFF) && (int) codes.size () < n; c++)
        codes.push_back (code);
      if (program[w] & 0x100)
        code++;
      else if (program[w] & 0x200)
        code--;
    }
  while ((int) codes.size () < n)
    codes.push_back (code);
  return codes;
}

} // namespace playback

#endif /* TVG_TESTS_GAIN_PLAYBACK_H */
