/* Strings and settings from the fuzzer's bytes through the flat interface
 * of the automatic TVG: word counts, words, markers, signal codes with and
 * without records, modes and gain tables (NaN, zero, not rising).  Every
 * program written must be 512 words in the program format. */
#include "nauvix-varu.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz-records-quiet.h"

namespace {

/* Bounds on what one input builds, so that the target runs some thousand
 * inputs a second: a string's words, the strings and the gain tables. */
constexpr size_t kGuard = 16;
constexpr size_t kMaxWords = 1 << 8;
constexpr int kMaxStrings = 2;
constexpr int kMaxTables = 2;
const guint16 kCodes[] = {101, 102, 111, 112, 201, 204, 211, 214, 221, 241, 301, 503, 0, 999};

// Fills all 512 gains in one form, chosen once per table. Form 0 rises by 0.15 dB per code from
// -20 dB, so code 0 gives 0.1. Form 1 puts NaN at 0, 7, 14 and so on. Form 3 is a staircase from 1
// for codes 0 to 99 up to 6 for codes 500 to 511.
void
Gains (FuzzedDataProvider &in, gfloat gains[512])
{
  int form = in.ConsumeIntegralInRange (0, 4);
  for (int c = 0; c < 512; c++)
    switch (form)
      {
      case 0: gains[c] = (gfloat) std::pow (10.0, (c * 0.15 - 20.0) / 20.0); break;
      case 1: gains[c] = c % 7 == 0 ? NAN : (gfloat) (c + 1); break;
      case 2: gains[c] = 0.0f; break;
      case 3: gains[c] = (gfloat) (1 + c / 100); break;
      default: gains[c] = in.ConsumeFloatingPoint<gfloat> (); break;
      }
}

// Draws the settings in a fixed order from the same provider as the strings, so adding or moving a
// draw changes what a stored input means.
void
Settings (FuzzedDataProvider &in, NauvixVaru *varu)
{
  nauvix_varu_set_complex_type (varu, in.ConsumeIntegralInRange<guint32> (30, 70));
  nauvix_varu_set_varu_transient_parameters (varu, in.ConsumeFloatingPointInRange (-1.0, 20.0),
                                             in.ConsumeFloatingPointInRange (-1.0, 20.0),
                                             in.ConsumeIntegralInRange (-2, 300));
  gfloat gains[512];
  int tables = in.ConsumeIntegralInRange (0, kMaxTables);
  for (int t = 0; t < tables; t++)
    {
      guint32 c = in.ConsumeIntegralInRange<guint32> (0, 7);
      Gains (in, gains);
      nauvix_varu_set_ku (varu, c, gains, in.ConsumeBool ());
    }
  // Without hash functions the table compares the pointers themselves, which here are packed
  // integers: nothing needs freeing, and a repeated key replaces the earlier value, so eight draws
  // may leave fewer entries.
  GHashTable *map = g_hash_table_new (NULL, NULL);
  int entries = in.ConsumeIntegralInRange (0, 8);
  for (int e = 0; e < entries; e++)
    g_hash_table_insert (map, GINT_TO_POINTER (in.ConsumeIntegralInRange (-2, 9)),
                         GINT_TO_POINTER (in.ConsumeIntegralInRange (-2, 6)));
  nauvix_varu_set_channel_to_board_map (varu, map, TRUE);
  g_hash_table_unref (map);
  nauvix_varu_setA0 (varu, in.ConsumeIntegral<gint8> ());
  nauvix_varu_set_promptitude (varu, in.ConsumeIntegral<gint8> ());
  nauvix_varu_set_minimal_KU_time (varu, in.ConsumeIntegralInRange (-1, 8),
                                   in.ConsumeFloatingPointInRange (-1.0, 50.0),
                                   in.ConsumeIntegralInRange (0, 1));
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  fuzz_records_quiet ();
  // Static, so standard output is redirected once, on the first input; standard error, where the
  // fuzzer reports, is unaffected.
  static FILE *silenced = freopen ("/dev/null", "w", stdout);
  (void) silenced;

  FuzzedDataProvider in (data, size);
  // Each input gets its own object, but the strings of one input share it, so the second meets the
  // state left by the first.
  NauvixVaru *varu = nauvix_varu_new ();
  nauvix_varu_init_varu (varu);
  Settings (in, varu);

  std::vector<guint16> words;
  // 528 words: 512 for the program and 16 guard words that must stay unchanged.
  std::vector<guint32> program (512 + kGuard);
  int strings = in.ConsumeIntegralInRange (1, kMaxStrings);
  for (int k = 0; k < strings && in.remaining_bytes () > 0; k++)
    {
      StringInfo info;
      // Fields that are not drawn below stay zero.
      std::memset (&info, 0, sizeof info);
      // The range 0 to 13 covers the 14 entries of kCodes and has to follow the table's length.
      info.signal_code = in.ConsumeBool () ? kCodes[in.ConsumeIntegralInRange<size_t> (0, 13)]
                                           : in.ConsumeIntegral<guint16> ();
      info.milliseconds = in.ConsumeIntegral<guint16> ();
      info.seconds = in.ConsumeIntegral<guint8> ();
      info.minutes = in.ConsumeIntegral<guint8> ();
      info.hours = in.ConsumeIntegral<guint16> ();
      info.skip = in.ConsumeIntegralInRange<guint8> (0, 130);
      info.start_code = in.ConsumeIntegral<guint16> ();
      info.noise = in.ConsumeIntegralInRange<guint8> (0, 1);
      info.flags = in.ConsumeIntegral<guint16> ();
      // Channels 7 and 8 are drawn as well, but the program check below stops at 6.
      guint32 channel = in.ConsumeIntegralInRange<guint32> (0, 8);
      gint32 mode = in.ConsumeIntegralInRange (-1, 3);
      nauvix_varu_set_range_source (varu, in.ConsumeIntegralInRange<guint32> (0, 3));
      if (in.ConsumeBool ())
        nauvix_varu_set_range (varu, channel, in.ConsumeFloatingPointInRange (-10.0, 500.0),
                               in.ConsumeFloatingPointInRange (-10.0, 3000.0));

      /* The words: taken from the input, or a repeated pattern of it, so
       * that short inputs still make long strings. */
      size_t count = in.ConsumeIntegralInRange<size_t> (0, kMaxWords);
      std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t> (in.ConsumeIntegralInRange<size_t> (0, 4096));
      words.assign (count, 0);
      // With raw bytes 1, 2, 3 the words are 0x0201, 0x0103, 0x0302 and then repeat. The test for
      // empty raw also prevents a remainder by zero; the words then stay zero.
      for (size_t w = 0; w < count && !raw.empty (); w++)
        words[w] = (guint16) (raw[(2 * w) % raw.size ()] | raw[(2 * w + 1) % raw.size ()] << 8);

      guint32 start = 0;
      NauvixVaruRangeForVaru range;
      AutoModeChannelData mode_data;
      // Refilled for every string, so the output of an earlier one can't pass for this one's. The
      // pattern has bits above the low ten, so a program word left unwritten also fails the format
      // check.
      std::fill (program.begin (), program.end (), 0xA5A5A5A5u);
      nauvix_varu_process_data (varu, channel, words.data (), (guint32) count, &info, mode,
                                program.data (), &start, &range, &mode_data);
      for (size_t w = 512; w < program.size (); w++)
        if (program[w] != 0xA5A5A5A5u)
          std::abort ();
      // A program word uses only its low ten bits, and bits 8 and 9 are never both set: 0x2FF
      // passes, while 0x300 and 0x400 abort.
      if (channel <= 6)
        for (size_t w = 0; w < 512; w++)
          if ((program[w] & ~0x3FFu) != 0 || (program[w] & 0x300u) == 0x300u)
            std::abort ();
    }
  nauvix_varu_destroy (varu);
  return 0;
}
