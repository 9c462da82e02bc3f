/* The oscilloscope's processing chain against plain work on the same
 * data, measured in the same run:
 * - BM_Spectrum: the spectrum process on 16384 complex samples against a
 *   bare single-precision transform of them and its magnitudes.  Counter
 *   "speed" = bare time / process time (aim: at least 0.7).
 * - BM_ControlStep: one step of the Control scope (complex, amplitude and
 *   TVG of 16384 points, a spectrum of the complex channel) from a seek to
 *   its "ready", against the same reads, transform and per-sample work in
 *   a plain loop.  Counter "speed" = loop time / step time (aim: at least
 *   0.5); "processing" the share of the step spent in the processor.
 * - BM_RealTime: steps a second of a player following a writer of 75
 *   strings a second on each of 7 channels, against min (50, 75).  Counter
 *   "ratio" (aim: at least 0.9). */

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include "nauvix-acoustic-data.h"
#include "nauvix-data-player.h"
#include "nauvix-fft.h"
#include "nauvix-track-writer.h"
#include "varnel-osc-process-acoustic.h"
#include "varnel-osc-process-spectrum.h"
#include "varnel-osc-processor.h"

#include <glib/gstdio.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::chrono::steady_clock Clock;

// A string has 16384 points. The scratch track holds 16 strings stamped kStep apart, from 100000
// to 1600000.
constexpr guint32 kPoints = 16384;
constexpr guint32 kStrings = 16;
constexpr gint64  kStep = 100000;

/* A scratch store removed at the end. */
class Store
{
public:
  // g_dir_make_tmp replaces the XXXXXX and returns a string this object owns. dir_ must stay
  // declared before db_, because the constructor body builds the URI from it.
  Store () : dir_ (g_dir_make_tmp ("bench-osc-XXXXXX", NULL))
  {
    std::string uri = std::string ("file://") + dir_;
    db_ = nauvix_db_new (uri.c_str ());
  }
  ~Store ()
  {
    // The database is let go before its directory is removed from under it, and dir_ is freed last
    // because the command is built from it.
    g_clear_object (&db_);
    g_autofree gchar *command = g_strdup_printf ("rm -rf '%s'", dir_);
    if (system (command) != 0)
      fprintf (stderr, "could not remove %s\n", dir_);
    g_free (dir_);
  }
  NauvixDB *db () { return db_; }

private:
  gchar    *dir_;
  NauvixDB *db_;
};

// Fields not set here stay zero through the empty initialiser. The voltage scale of 2.5 is
// repeated by hand in the plain loop of BM_ControlStep, so the two must change together.
NauvixAcousticDataInfo
info_of (NauvixDataType type)
{
  NauvixAcousticDataInfo info = {};
  info.data_type = type;
  info.data_rate = 100000;
  info.signal.frequency = 100000;
  info.signal.heterodyne = 100000;
  info.adc.voltage_scale = 2.5;
  return info;
}

/* Complex strings of noise with TVG curves, on channel 1 of the starboard
 * side scan. */
void
write_track (NauvixDB *db, const char *track)
{
  NauvixTrackWriter *w = nauvix_track_writer_new (db, "p", track);
  NauvixAcousticDataInfo info = info_of (NAUVIX_DATA_TYPE_COMPLEX_FLOAT);
  nauvix_track_writer_source_info (w, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, NULL, NULL, &info);
  // The fixed seed gives the same noise on each run, so results can be compared between runs.
  std::mt19937 rng (1);
  std::uniform_real_distribution<float> u (-0.5f, 0.5f);
  std::vector<NauvixComplexFloat> z (kPoints);
  std::vector<gfloat> tvg (kPoints);
  NauvixBuffer *b = nauvix_buffer_new ();
  for (guint32 i = 0; i < kStrings; i++)
    {
      for (auto &p : z)
        p = { u (rng), u (rng) };
      // The curve rises from 1.0 to just under 2.0 (k = 8192 gives 1.5). It stays above zero, so
      // the logarithm taken of it in BM_ControlStep is finite.
      for (guint32 k = 0; k < kPoints; k++)
        tvg[k] = 1.0f + (gfloat) k / kPoints;
      // One buffer serves both writes, so each must directly follow its own set call. The samples
      // and the curve share a time, which makes them one string: i = 0 is stamped 100000.
      nauvix_buffer_set_complex_float (b, z.data (), kPoints);
      nauvix_track_writer_acoustic_data (w, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, FALSE, kStep * (i + 1), b);
      nauvix_buffer_set_float (b, tvg.data (), kPoints);
      nauvix_track_writer_tvg (w, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, kStep * (i + 1), b);
    }
  g_object_unref (b);
  g_object_unref (w);
}

void
BM_Spectrum (benchmark::State &state)
{
  Store store;
  write_track (store.db (), "1");
  // The processes are driven by hand here, without a player. The source is executed once on the
  // first string, so the timed loop pays for the spectrum alone.
  VarnelOscProcess *source =
    varnel_osc_process_acoustic_new (VARNEL_PROCESS_COMPLEX, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, FALSE, FALSE);
  varnel_osc_process_create_handler (source, NULL, store.db (), "p", "1");
  varnel_osc_process_execute (source, kStep);
  VarnelOscProcess *spectrum = varnel_osc_process_spectrum_new (source);
  varnel_osc_process_spectrum_set_heterodyne (spectrum, FALSE, 0);

  // Taken once for all iterations: the source is not executed again while this pointer is in use,
  // so both sides work on the same string.
  const NauvixComplexFloat *samples =
    nauvix_buffer_get_complex_float (varnel_osc_process_get_data (source), NULL);
  fftwf_complex *in = fftwf_alloc_complex (kPoints), *out = fftwf_alloc_complex (kPoints);
  fftwf_plan plan = fftwf_plan_dft_1d ((int) kPoints, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
  std::vector<gfloat> magnitudes (kPoints);
  auto bare = [&] {
    // The copy counts as part of the bare time. It relies on NauvixComplexFloat being laid out as
    // two consecutive floats, like fftwf_complex.
    std::memcpy (in, samples, sizeof (fftwf_complex) * kPoints);
    fftwf_execute (plan);
    // FFTW does not normalise: a constant input of 1 would give 16384 in bin 0, and dividing by
    // kPoints brings it back to 1.
    for (guint32 k = 0; k < kPoints; k++)
      magnitudes[k] = sqrtf (out[k][0] * out[k][0] + out[k][1] * out[k][1]) / kPoints;
    benchmark::DoNotOptimize (magnitudes.data ());
  };

  // One untimed call of each side keeps work done only on a first call out of the sums.
  varnel_osc_process_execute (spectrum, 0);
  bare ();
  double ours = 0, reference = 0;
  for (auto _ : state)
    {
      Clock::time_point t0 = Clock::now ();
      benchmark::DoNotOptimize (varnel_osc_process_execute (spectrum, 0));
      Clock::time_point t1 = Clock::now ();
      bare ();
      Clock::time_point t2 = Clock::now ();
      double seconds = std::chrono::duration<double> (t1 - t0).count ();
      ours += seconds;
      reference += std::chrono::duration<double> (t2 - t1).count ();
      state.SetIterationTime (seconds);
    }
  // Reference over ours, so higher is better: 70 us bare against 100 us for the process gives 0.7.
  state.counters["speed"] = reference / ours;
  state.counters["points"] = varnel_osc_process_get_n_values (spectrum);
  fftwf_destroy_plan (plan);
  fftwf_free (in);
  fftwf_free (out);
  g_object_unref (spectrum);
  g_object_unref (source);
}

/* Runs the main context until the player's "ready" of time. */
struct ReadyWait
{
  // Starts at -1, a time no string has, so the first wait cannot end before a "ready" has come.
  std::atomic<gint64> last { -1 };
  static void on_ready (NauvixDataPlayer *, gint64 time, ReadyWait *w) { w->last = time; }
  void
  wait (gint64 time)
  {
    // Only an exactly equal time ends the loop, and a time equal to the last one returns at once.
    // Successive seeks must therefore go to different strings, or the second wait would measure
    // nothing.
    while (last.load () != time)
      g_main_context_iteration (NULL, TRUE);
  }
};

void
BM_ControlStep (benchmark::State &state)
{
  Store store;
  write_track (store.db (), "1");
  NauvixDataPlayer *player = nauvix_data_player_new ();
  /* Around the processor's own "process" handler: the time it works. */
  struct Work
  {
    gint64 start = 0, total = 0;
  } work;
  g_signal_connect_swapped (player, "process", G_CALLBACK (+[] (Work *w) { w->start = g_get_monotonic_time (); }),
                            &work);
  // The processor has to be created between the two connections: handlers of a signal run in the
  // order they were connected, so the first stamps the start and the second adds the time spent in
  // between.
  VarnelOscProcessor *processor = varnel_osc_processor_new (player, NULL);
  g_signal_connect_swapped (player, "process",
                            G_CALLBACK (+[] (Work *w) { w->total += g_get_monotonic_time () - w->start; }), &work);
  gint32 complex =
    varnel_osc_processor_add_complex (processor, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, FALSE, FALSE, 0);
  varnel_osc_processor_add_amplitude (processor, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, FALSE, FALSE, 0);
  varnel_osc_processor_add_tvg (processor, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, FALSE, 0);
  // The spectrum takes the id returned for the complex channel as its input, so that channel is
  // added first.
  varnel_osc_processor_add_spectrum (processor, complex, 0);
  varnel_osc_processor_bind (processor);
  ReadyWait ready;
  // Connected after the processor exists, so it runs after any "ready" handler the processor
  // connected on creation.
  g_signal_connect (player, "ready", G_CALLBACK (ReadyWait::on_ready), &ready);
  nauvix_data_player_set_track (player, store.db (), "p", "1");
  ready.wait (kStep);
  // Opening the track and its first step are dropped, so that the total covers the same steps as
  // the timed loop.
  work.total = 0;

  /* The plain loop: the same reads, transform and per-sample work (volts,
   * parts, dB, magnitudes) on the caller's own arrays. */
  NauvixAcousticData *reader =
    nauvix_acoustic_data_new (store.db (), NULL, "p", "1", NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, FALSE);
  NauvixFFT *fft = nauvix_fft_new ();
  nauvix_fft_set_transposition (fft, 1, 100000, 100000, 100000);
  std::vector<NauvixComplexFloat> volts (kPoints);
  std::vector<gfloat> re (kPoints), im (kPoints), amplitude (kPoints), db (kPoints), spectrum (kPoints);
  auto plain = [&] (guint32 index) {
    // Each read sets n again. The arrays hold kPoints values, which is enough because write_track
    // stores strings of exactly that length.
    guint32 n = 0;
    const NauvixComplexFloat *z = nauvix_acoustic_data_get_complex (reader, NULL, index, &n, NULL);
    for (guint32 k = 0; k < n; k++)
      {
        volts[k] = { 2.5f * z[k].re, 2.5f * z[k].im };
        re[k] = volts[k].re;
        im[k] = volts[k].im;
      }
    const NauvixComplexFloat *x = nauvix_fft_transform_const_complex (fft, 0, volts.data (), n);
    for (guint32 k = 0; k < n; k++)
      spectrum[k] = sqrtf (x[k].re * x[k].re + x[k].im * x[k].im);
    const gfloat *a = nauvix_acoustic_data_get_amplitude (reader, NULL, index, &n, NULL);
    for (guint32 k = 0; k < n; k++)
      amplitude[k] = 2.5f * a[k];
    const gfloat *t = nauvix_acoustic_data_get_tvg (reader, index, &n, NULL);
    // Gain to decibels: 1.0 gives 0 dB and 1.5 about 3.5 dB.
    for (guint32 k = 0; k < n; k++)
      db[k] = 20.0f * log10f (t[k]);
    benchmark::DoNotOptimize (spectrum.data ());
    benchmark::DoNotOptimize (db.data ());
  };

  double ours = 0, reference = 0;
  guint32 i = 0;
  for (auto _ : state)
    {
      // The player already stands on string 0, so the first step goes to index 1 at time 200000.
      // After index 15 it wraps to 0 at time 100000, and each step thus changes the time waited
      // for.
      i = (i + 1) % kStrings;
      gint64 time = kStep * (i + 1);
      Clock::time_point t0 = Clock::now ();
      nauvix_data_player_seek (player, time);
      ready.wait (time);
      Clock::time_point t1 = Clock::now ();
      // Index i is the string stamped kStep * (i + 1), the one the player has just shown.
      plain (i);
      Clock::time_point t2 = Clock::now ();
      double seconds = std::chrono::duration<double> (t1 - t0).count ();
      ours += seconds;
      reference += std::chrono::duration<double> (t2 - t1).count ();
      state.SetIterationTime (seconds);
    }
  state.counters["speed"] = reference / ours;
  // Microseconds to seconds, then over the step time: 30000 us of work in 0.05 s of steps gives
  // 0.6.
  state.counters["processing"] = work.total / 1e6 / ours;   /* share of the step */
  // The handlers point at work and ready on this stack, so the player is shut down before they go
  // out of scope.
  nauvix_data_player_shutdown (player);
  g_object_unref (fft);
  g_object_unref (reader);
  g_object_unref (processor);
  g_object_unref (player);
}

void
BM_RealTime (benchmark::State &state)
{
  const int channels = 7, rate = 75;
  const guint32 points = 2048;
  Store store;
  NauvixDataPlayer *player = nauvix_data_player_new ();
  VarnelOscProcessor *processor = varnel_osc_processor_new (player, NULL);
  for (int c = 1; c <= channels; c++)
    varnel_osc_processor_add_amplitude (processor, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, c, FALSE, FALSE,
                                        VARNEL_MATH_MAX);
  varnel_osc_processor_bind (processor);
  std::atomic<long> steps { 0 };
  g_signal_connect_swapped (player, "ready", G_CALLBACK (+[] (std::atomic<long> *s) { (*s)++; }), &steps);

  int round = 0;
  double ratio = 0;
  for (auto _ : state)
    {
      // A new track name for each iteration (live0, live1) keeps the strings of the previous round
      // out of this one.
      std::string track = "live" + std::to_string (round++);
      NauvixTrackWriter *w = nauvix_track_writer_new (store.db (), "p", track.c_str ());
      std::atomic<bool> writing { true };
      // The thread captures w, writing and the other locals by reference, so it must be joined
      // before this iteration's scope ends.
      std::thread writer ([&] {
        NauvixBuffer *b = nauvix_buffer_new ();
        std::vector<gfloat> v (points, 0.25f);
        nauvix_buffer_set_float (b, v.data (), points);
        NauvixAcousticDataInfo info = info_of (NAUVIX_DATA_TYPE_FLOAT);
        for (int c = 1; c <= channels; c++)
          nauvix_track_writer_source_info (w, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, (guint) c, NULL, NULL, &info);
        Clock::time_point next = Clock::now ();
        for (gint64 i = 0; writing; i++)
          {
            // All channels of a step share one time. Multiplying before dividing keeps the stamps
            // from drifting: i = 1, 2, 3 give 13333, 26666, 40000.
            for (int c = 1; c <= channels; c++)
              nauvix_track_writer_acoustic_data (w, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, (guint) c, FALSE,
                                                 i * 1000000 / rate, b);
            // The deadline advances from the previous deadline, not from the current time, so the
            // time spent writing does not slow the pace.
            next += std::chrono::microseconds (1000000 / rate);
            std::this_thread::sleep_until (next);   /* the writer's pace */
          }
        g_object_unref (b);
      });
      nauvix_data_player_set_track (player, store.db (), "p", track.c_str ());
      nauvix_data_player_real_time (player);
      /* Settle, then count a second. */
      gint64 settle = g_get_monotonic_time () + 300000;
      // Non-blocking iterations, so that the clock is checked even when no event is pending.
      while (g_get_monotonic_time () < settle)
        g_main_context_iteration (NULL, FALSE);
      long before = steps.load ();
      gint64 start = g_get_monotonic_time (), end = start + 1000000;
      while (g_get_monotonic_time () < end)
        g_main_context_iteration (NULL, FALSE);
      // The last iteration may run past the end, so the rate is taken over the time that really
      // passed.
      double seconds = (g_get_monotonic_time () - start) / 1e6;
      // 48 steps in one second give 48 / 50 = 0.96. Each round overwrites the value, so the
      // counter shows the last one.
      ratio = (steps.load () - before) / seconds / std::min (50, rate);
      // The order matters: the flag ends the loop, join waits for the thread's last use of w, and
      // only then is w released. Destroying a thread that is still joinable would terminate the
      // program.
      writing = false;
      writer.join ();
      g_object_unref (w);
      state.SetIterationTime (seconds);
    }
  state.counters["ratio"] = ratio;
  nauvix_data_player_shutdown (player);
  g_object_unref (processor);
  g_object_unref (player);
}

} // namespace

BENCHMARK (BM_Spectrum)->UseManualTime ()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ControlStep)->UseManualTime ()->Unit (benchmark::kMicrosecond);
// The iteration count is fixed because each one lasts over a second of real time, settling
// included.
BENCHMARK (BM_RealTime)->UseManualTime ()->Iterations (2)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN ();
