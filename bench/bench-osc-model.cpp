/* The oscilloscope schema and model against plain work on the same data,
 * measured in the same run:
 * - BM_SchemaBuild: a schema file of 16 scopes of 8 channels built into
 *   its data schema, against one parse of a template from the library's
 *   resource plus a libxml2 parse of the file.  Counter "ratio" = build
 *   time / reference time (aim: at most 20).
 * - BM_ModelReady: the model's "ready" over 8 scopes of 4 channels of
 *   100000 samples, against the same reads of a processor of the same
 *   processes in a bare loop (both after the processor has published its
 *   results).  Counter "ratio" = model time / loop time (aim: at most 2). */

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include "nauvix-track-writer.h"
#include "varnel-osc-model.h"
#include "varnel-osc-schema.h"

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

typedef std::chrono::steady_clock Clock;

constexpr guint32 kPoints = 100000;
constexpr gint64  kTime = 100000;

/* A scratch directory removed at the end. */
class Scratch
{
public:
  Scratch () : dir_ (g_dir_make_tmp ("bench-osc-model-XXXXXX", NULL)) {}
  ~Scratch ()
  {
    g_autofree gchar *command = g_strdup_printf ("rm -rf '%s'", dir_);
    if (system (command) != 0)
      fprintf (stderr, "could not remove %s\n", dir_);
    g_free (dir_);
  }
  std::string file (const char *name) const { return std::string (dir_) + "/" + name; }
  std::string uri () const { return std::string ("file://") + dir_ + "/store"; }

private:
  gchar *dir_;
};

std::string
schema_text (guint scopes, guint channels, const char *(*process) (guint))
{
  std::string text = "<?xml version=\"1.0\"?>\n<schema name=\"bench\">\n";
  for (guint s = 0; s < scopes; s++)
    {
      text += "  <scope id=\"s" + std::to_string (s) + "\" name=\"Scope " + std::to_string (s) + "\">\n";
      for (guint c = 0; c < channels; c++)
        text += "    <channel id=\"c" + std::to_string (c) + "\" name=\"C\" process=\"" + process (c)
                + "\" source=\"ss-starboard\" channel=\"1\" value_scale=\"2\"/>\n";
      text += "  </scope>\n";
    }
  return text + "</schema>\n";
}

const char *
mixed (guint c)
{
  static const char *const kinds[] = { "real", "amplitude", "tvg", "complex", "signal", "amplitude", "real", "complex" };
  return kinds[c % G_N_ELEMENTS (kinds)];
}

const char *
amplitude (guint)
{
  return "amplitude";
}

void
BM_SchemaBuild (benchmark::State &state)
{
  Scratch scratch;
  std::string path = scratch.file ("schema.xml");
  std::string text = schema_text (16, 8, mixed);
  g_file_set_contents (path.c_str (), text.c_str (), -1, NULL);

  auto build = [&] {
    VarnelOscSchema *schema = varnel_osc_schema_new_from_file (path.c_str (), NULL);
    varnel_osc_schema_bind (schema);
    NauvixDataSchema *ds = varnel_osc_schema_get_data_schema (schema);
    benchmark::DoNotOptimize (ds);
    g_object_unref (ds);
    g_object_unref (schema);
  };
  auto reference = [&] {
    NauvixDataSchema *t = nauvix_data_schema_new_from_resource ("/org/nauvix/schemas/osc-schema.xml", "channel-complex");
    xmlDoc *doc = xmlReadFile (path.c_str (), NULL, XML_PARSE_NONET);
    benchmark::DoNotOptimize (t);
    benchmark::DoNotOptimize (doc);
    xmlFreeDoc (doc);
    g_object_unref (t);
  };
  build ();
  reference ();
  double ours = 0, bare = 0;
  for (auto _ : state)
    {
      Clock::time_point t0 = Clock::now ();
      build ();
      Clock::time_point t1 = Clock::now ();
      reference ();
      Clock::time_point t2 = Clock::now ();
      ours += std::chrono::duration<double> (t1 - t0).count ();
      bare += std::chrono::duration<double> (t2 - t1).count ();
    }
  state.counters["ratio"] = ours / bare;
}

/* Complex strings of noise on channel 1 of the starboard side scan. */
void
write_track (NauvixDB *db)
{
  NauvixTrackWriter *w = nauvix_track_writer_new (db, "p", "1");
  NauvixAcousticDataInfo info = {};
  info.data_type = NAUVIX_DATA_TYPE_COMPLEX_FLOAT;
  info.data_rate = 100000;
  info.signal.frequency = 100000;
  info.adc.voltage_scale = 2.5;
  nauvix_track_writer_source_info (w, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, NULL, NULL, &info);
  std::mt19937 rng (1);
  std::uniform_real_distribution<float> u (-0.5f, 0.5f);
  std::vector<NauvixComplexFloat> z (kPoints);
  for (auto &p : z)
    p = { u (rng), u (rng) };
  NauvixBuffer *b = nauvix_buffer_new ();
  nauvix_buffer_set_complex_float (b, z.data (), kPoints);
  nauvix_track_writer_acoustic_data (w, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, FALSE, kTime, b);
  g_object_unref (b);
  g_object_unref (w);
}

/* A player whose signals the benchmark emits, and its processor. */
struct Chain
{
  NauvixDataPlayer   *player = nauvix_data_player_new ();
  VarnelOscProcessor *processor = varnel_osc_processor_new (player, NULL);

  void
  open (NauvixDB *db)
  {
    g_signal_emit_by_name (player, "track-changed", db, "p", "1");
    g_signal_emit_by_name (player, "channels-opened");
    g_signal_emit_by_name (player, "process", kTime);
  }

  ~Chain ()
  {
    nauvix_data_player_shutdown (player);
    g_object_unref (processor);
    g_object_unref (player);
  }
};

void
BM_ModelReady (benchmark::State &state)
{
  Scratch scratch;
  NauvixDB *db = nauvix_db_new (scratch.uri ().c_str ());
  write_track (db);
  std::string path = scratch.file ("schema.xml");
  std::string text = schema_text (8, 4, amplitude);
  g_file_set_contents (path.c_str (), text.c_str (), -1, NULL);
  VarnelOscSchema *schema = varnel_osc_schema_new_from_file (path.c_str (), NULL);
  varnel_osc_schema_bind (schema);
  NauvixDataSchema *ds = varnel_osc_schema_get_data_schema (schema);
  g_object_unref (schema);

  Chain model_chain;
  VarnelOscModel *model = varnel_osc_model_new (model_chain.processor, model_chain.player, ds);
  g_object_unref (ds);
  model_chain.open (db);

  /* The same 32 processes without a model, read in a plain loop. */
  Chain bare_chain;
  std::vector<gint32> ids;
  for (int i = 0; i < 32; i++)
    ids.push_back (varnel_osc_processor_add_amplitude (bare_chain.processor, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD, 1, FALSE,
                                                       FALSE, VARNEL_MATH_AVR | VARNEL_MATH_AVS | VARNEL_MATH_AVD
                                                                | VARNEL_MATH_MIN | VARNEL_MATH_MAX));
  varnel_osc_processor_bind (bare_chain.processor);
  bare_chain.open (db);

  auto reads = [&] {
    double minimum = 0, maximum = 0;
    guint32 largest = 0;
    for (gint32 id : ids)
      {
        guint32 n = 0;
        benchmark::DoNotOptimize (varnel_osc_processor_get_real (bare_chain.processor, id, &n));
        largest = MAX (largest, n);
        NauvixComplexFloat lo, hi;
        varnel_osc_processor_get_math (bare_chain.processor, id, VARNEL_MATH_MIN, NULL, NULL, &lo);
        varnel_osc_processor_get_math (bare_chain.processor, id, VARNEL_MATH_MAX, NULL, NULL, &hi);
        minimum = MIN (minimum, lo.re);
        maximum = MAX (maximum, hi.re);
      }
    benchmark::DoNotOptimize (minimum);
    benchmark::DoNotOptimize (maximum);
    benchmark::DoNotOptimize (largest);
  };

  /* The first "ready" refreshes everything once. */
  g_signal_emit_by_name (model_chain.player, "ready", kTime);
  double ours = 0, bare = 0;
  for (auto _ : state)
    {
      Clock::time_point t0 = Clock::now ();
      g_signal_emit_by_name (model_chain.player, "ready", kTime);
      Clock::time_point t1 = Clock::now ();
      g_signal_emit_by_name (bare_chain.player, "ready", kTime);
      reads ();
      Clock::time_point t2 = Clock::now ();
      ours += std::chrono::duration<double> (t1 - t0).count ();
      bare += std::chrono::duration<double> (t2 - t1).count ();
    }
  state.counters["ratio"] = ours / bare;
  guint32 n = 0;
  const gint32 *scopes = varnel_osc_model_scope_list (model, &n);
  state.counters["points"] = scopes != NULL ? varnel_osc_model_scope_get_info (model, scopes[0])->max_count : 0;
  g_object_unref (model);
  g_object_unref (db);
}

} // namespace

BENCHMARK (BM_SchemaBuild)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ModelReady)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN ();
