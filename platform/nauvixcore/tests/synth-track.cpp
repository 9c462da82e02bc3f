/*
 * Fills a track with data whose values can be computed again from the formulas in the header, so a
 * test can compare what it reads with what was written. write_track goes through the strings in
 * order of time and, for each, sends signal and TVG changes first, then samples, sentences and a
 * log line. One buffer is refilled for every record, which works because the writer copies it. The
 * only random part is the noise, and it depends on the seed alone.
 */
#include "synth-track.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace synth {

namespace {

// Stores the low byte first, whatever the byte order of the machine: 0x2001 becomes 01 20.
void
put16 (std::vector<guint8> &bytes, size_t at, guint16 v)
{
  bytes[at] = (guint8) v;
  bytes[at + 1] = (guint8) (v >> 8);
}

// Low byte first as well; the 24-bit samples use it with a top byte of zero.
void
put32 (std::vector<guint8> &bytes, size_t at, guint32 v)
{
  for (int b = 0; b < 4; b++)
    bytes[at + b] = (guint8) (v >> (8 * b));
}

/* A 14-bit offset binary word of a value of full scale 1.0. */
guint16
adc14 (gdouble v)
{
  // Zero is the middle code: 0 gives 0x2000, 1.0 gives 0x3FFF and -1.0 gives 0x0001. Values beyond
  // full scale are clamped first, so they can't wrap to the other sign.
  return (guint16) (0x2000 + lround (CLAMP (v, -1.0, 1.0) * 0x1FFF)) & 0x3FFF;
}

gboolean
add_sentence (NauvixTrackWriter *writer, NauvixBuffer *buffer, gint64 time, const gchar *body)
{
  // Text that starts with '$' gets a checksum and line end; other text is stored as it is. The
  // caller's buffer is overwritten.
  g_autofree gchar *text = body[0] == '$' ? sentence (body) : g_strdup (body);
  nauvix_buffer_set (buffer, NAUVIX_DATA_TYPE_STRING, text, (guint32) strlen (text) + 1);
  return nauvix_track_writer_sensor_data (writer, "echosounder-nmea", NAUVIX_SOURCE_NMEA, time, buffer);
}

} // namespace

void
image (NauvixComplexFloat *points)
{
  for (guint32 k = 0; k < kImage; k++)
    {
      // The phase grows with the square of k, so the frequency rises steadily while each point
      // keeps length 1. Point 0 is (1, 0), and point 8 has phase pi / 2, which is (0, 1).
      gdouble phase = G_PI * 0.25 * k * k / kImage;
      points[k] = { (gfloat) cos (phase), (gfloat) sin (phase) };
    }
}

gchar *
sentence (const gchar *body)
{
  guint8 sum = 0;
  // The checksum is the XOR of the characters after the '$', so body must hold at least that first
  // character.
  for (const gchar *p = body + 1; *p != '\0'; p++)
    sum ^= (guint8) *p;
  return g_strdup_printf ("%s*%02X\r\n", body, sum);
}

gboolean
write_track (NauvixTrackWriter *writer, guint32 seed)
{
  g_autoptr (GRand) rand = g_rand_new_with_seed (seed);
  g_autoptr (NauvixBuffer) buffer = nauvix_buffer_new ();
  gboolean ok = TRUE;

  NauvixAcousticDataInfo info = {};
  info.data_type = NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT;
  info.data_rate = 100000.0;
  info.signal.frequency = 100000.0;
  info.signal.bandwidth = 10000.0;
  info.adc.voltage_scale = 2.5;
  ok &= nauvix_track_writer_source_info (writer, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, "100 kHz", NULL, &info);
  // The same info goes out again with another data type, so the echo sounder also has the 2.5
  // scale. The profiler is sent none.
  info.data_type = NAUVIX_DATA_TYPE_ADC_24BIT;
  ok &= nauvix_track_writer_source_info (writer, NAUVIX_SOURCE_ECHOSOUNDER, 1, "200 kHz", NULL, &info);

  NauvixComplexFloat signal[kImage];
  image (signal);
  // Four bytes a point in each format: two 16-bit words for a complex point, one 32-bit word for a
  // 24-bit sample.
  std::vector<guint8> complex (4 * kPoints), real (4 * kPoints), amplitude (4 * kPoints);
  std::vector<gfloat> tvg (kPoints);
  for (guint32 i = 0; i < kStrings; i++)
    {
      gint64 t = time_of (i);
      // Two signal records are enough, as each holds until the next: the image from string 0 and
      // the tone from string 10.
      if (i == 0 || i == kToneFrom)
        {
          nauvix_buffer_set_complex_float (buffer, signal, kImage);
          ok &= nauvix_track_writer_signal (writer, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, t,
                                            i == 0 ? buffer : NULL);
        }
      // Strings 0, 5, 10 and 15 start curves 0 to 3.
      if (i % kTvgEvery == 0)
        {
          for (guint32 k = 0; k < kPoints; k++)
            tvg[k] = tvg_of (i / kTvgEvery, k);
          nauvix_buffer_set_float (buffer, tvg.data (), kPoints);
          ok &= nauvix_track_writer_tvg (writer, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, t, buffer);
        }
      for (int noise = 0; noise < 2; noise++)
        {
          for (guint32 k = 0; k < kPoints; k++)
            {
              // Both numbers are drawn for every point, echo or not, and re before im, so a seed
              // gives the same noise on each run.
              gdouble re = g_rand_double_range (rand, -0.01, 0.01), im = g_rand_double_range (rand, -0.01, 0.01);
              // String 3 has its echo at points 230 to 261. The second pass, the noise string, has
              // none.
              if (!noise && k >= echo_at (i) && k < echo_at (i) + kImage)
                {
                  re += kEcho * signal[k - echo_at (i)].re;
                  im += kEcho * signal[k - echo_at (i)].im;
                }
              put16 (complex, 4 * k, adc14 (re));
              put16 (complex, 4 * k + 2, adc14 (im));
            }
          nauvix_buffer_set (buffer, NAUVIX_DATA_TYPE_COMPLEX_ADC_14BIT, complex.data (), (guint32) complex.size ());
          ok &= nauvix_track_writer_acoustic_data (writer, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, noise, t, buffer);
        }
      for (guint32 k = 0; k < kPoints; k++)
        {
          // The mask keeps the low 24 bits of the two's complement value: -0.5 gives -4194304,
          // stored as 0xC00000.
          put32 (real, 4 * k, (guint32) lround (real_of (i, k) * 0x7FFFFF) & 0xFFFFFF);
          // A ramp that stays within 24 bits: the last point is 1023 x 16383 = 16759809, below
          // 16777215.
          put32 (amplitude, 4 * k, (guint32) (k * 0x3FFF) & 0xFFFFFF);
        }
      nauvix_buffer_set (buffer, NAUVIX_DATA_TYPE_ADC_24BIT, real.data (), (guint32) real.size ());
      ok &= nauvix_track_writer_acoustic_data (writer, NAUVIX_SOURCE_ECHOSOUNDER, 1, FALSE, t, buffer);
      nauvix_buffer_set (buffer, NAUVIX_DATA_TYPE_AMPLITUDE_ADC_24BIT, amplitude.data (), (guint32) amplitude.size ());
      ok &= nauvix_track_writer_acoustic_data (writer, NAUVIX_SOURCE_PROFILER, 1, FALSE, t, buffer);

      // Always 100 more than the depth, so a reader that takes the wrong sentence gives a clearly
      // wrong value: 111.50 against 11.50 for string 6.
      g_autofree gchar *fwd = g_strdup_printf ("$QZFWD,%.2f", depth_of (i) + 100);
      g_autofree gchar *dpt = g_strdup_printf ("$QZDPT,%.2f,0.00", depth_of (i));
      // The four records have rising times from t - 2 to t + 1, and the good depth alone has the
      // time of the string.
      ok &= add_sentence (writer, buffer, t - 2, fwd);
      ok &= add_sentence (writer, buffer, t - 1, "$QZDPT,99.00,0.00*00\r\n");  /* wrong checksum */
      ok &= add_sentence (writer, buffer, t, dpt);
      ok &= add_sentence (writer, buffer, t + 1, "garbage\r\n");

      g_autofree gchar *line = g_strdup_printf ("string %u", i);
      ok &= nauvix_track_writer_log (writer, "synth", t, NAUVIX_LOG_LEVEL_INFO, line);
    }
  return ok;
}

} // namespace synth
