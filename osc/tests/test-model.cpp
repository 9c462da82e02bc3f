/* The oscilloscope model: records from schemas, refreshes on tracks of the
 * track writer, views, conversions and parameters. */
#include "model-lookup.h"
#include "osc-test-support.h"
#include "schema-test-support.h"
#include "synth-track.h"
#include "varnel-osc-model.h"

#include <nauvix-cache.h>
#include <nauvix-config.h>
#include <nauvix-data-schema-builder.h>
#include <nauvix-track-writer.h>

#include "log-capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using db_test::TempDir;
using schema_test::schema_xml;
using testing_support::LogCapture;

namespace {

// These are the source ids in the text form that the schema's source attribute takes; the tests
// join them into their XML.
const std::string SS = nauvix_source_get_id_by_type (NAUVIX_SOURCE_SIDE_SCAN_STARBOARD);
const std::string ECHO = nauvix_source_get_id_by_type (NAUVIX_SOURCE_ECHOSOUNDER);
const std::string PROFILER = nauvix_source_get_id_by_type (NAUVIX_SOURCE_PROFILER);

/* A model on a processor whose player signals the test emits itself, over
 * a synthetic track. */
class ModelTest : public ProcessorTest
{
protected:
  void
  SetUp () override
  {
    // The base fixture is set up first. The database lies in the temporary directory and holds one
    // track, "1" of project "p", which open and track_set use later.
    ProcessorTest::SetUp ();
    db = nauvix_db_new (dir.uri ().c_str ());
    NauvixTrackWriter *writer = nauvix_track_writer_new (db, "p", "1");
    ASSERT_TRUE (synth::write_track (writer, 5));
    g_object_unref (writer);
  }

  void
  TearDown () override
  {
    /* The player's thread may be stepping (the model seeks): it ends before
     * the objects it calls go. */
    nauvix_data_player_shutdown (player);
    // The model and schema are released while the processor and player they work with still exist,
    // and the database last. g_clear_object skips NULL, so a test may have cleared the model
    // itself.
    g_clear_object (&model);
    g_clear_object (&data_schema);
    ProcessorTest::TearDown ();
    g_clear_object (&db);
  }

  void
  make (const std::string &scopes, const char *params = nullptr)
  {
    // The schema stays with the fixture, as tests look up enumeration values in it. model is
    // simply overwritten, so a test that calls make a second time clears the model first.
    NauvixDataSchema *ds = schema_test::build (dir, schema_xml (scopes), params);
    model = varnel_osc_model_new (processor, player, ds);
    g_clear_object (&data_schema);
    data_schema = ds;
    ASSERT_NE (model, nullptr);
    // Scope ids are appended in the order the signals come, and the tests compare that order too.
    // A test clears the list itself before the part it wants to look at.
    g_signal_connect (model, "update", G_CALLBACK (+[] (VarnelOscModel *, gint id, std::vector<gint32> *u) {
                        u->push_back (id);
                      }),
                      &updates);
  }

  VarnelOscScopeInfo *
  scope (const char *path)
  {
    return model_lookup::scope (model, path);
  }

  VarnelOscChannelInfo *
  channel (const char *path)
  {
    return model_lookup::channel (model, path);
  }

  void
  set (std::initializer_list<std::pair<const char *, GVariant *>> values)
  {
    model_lookup::set (model, values);
  }

  TempDir              dir;
  NauvixDB            *db = nullptr;
  VarnelOscModel      *model = nullptr;
  NauvixDataSchema    *data_schema = nullptr;
  std::vector<gint32>  updates;
};

/* Scope and channel records from the schema. */
TEST_F (ModelTest, RecordsOfTheSchema)
{
  // The scope covers sources that work and sources that don't: a spectrum over an amplitude, a
  // spectrum over a complex channel, a binary over two earlier channels, a spectrum over that
  // binary, and a binary naming itself.
  make ("<scope id=\"s\" name=\"S\" sound_velocity=\"1400\" distance=\"2\">"
        "<channel id=\"c\" name=\"C\" process=\"complex\" source=\"" + SS + "\" channel=\"1\"/>"
        "<channel id=\"a\" name=\"A\" process=\"amplitude\" source=\"" + ECHO + "\" convolve=\"true\" avd=\"false\""
        " value_scale=\"0\"/>"
        "<channel id=\"t\" process=\"tvg\" source=\"" + SS + "\" value_scale=\"7\"/>"
        "<channel id=\"sa\" process=\"spectrum\" source_id=\"s/a\"/>"
        "<channel id=\"sc\" process=\"spectrum\" source_id=\"s/c\"/>"
        "<channel id=\"b\" process=\"binary\" source_id=\"s/c\" source_id2=\"s/a\"/>"
        "<channel id=\"sb\" process=\"spectrum\" source_id=\"s/b\"/>"
        "<channel id=\"self\" process=\"binary\" source_id=\"s/self\" source_id2=\"s/a\"/>"
        "</scope><scope id=\"u\" type=\"spectrum\" frequency=\"1\"><channel id=\"a\" process=\"amplitude\"/></scope>");
  guint32 n = 0;
  const gint32 *ids = varnel_osc_model_scope_list (model, &n);
  // Scopes are listed in the order of the schema. Both must be there before ids[1] is read.
  ASSERT_EQ (n, 2u);
  VarnelOscScopeInfo *s = varnel_osc_model_scope_get_info (model, ids[0]);
  EXPECT_STREQ (s->path, "s");
  EXPECT_STREQ (s->name, "S");
  EXPECT_TRUE (s->bipolar);
  EXPECT_EQ (s->sound_velocity, 1400.0);
  // The schema's number picks the unit: distance 2 is milliseconds here, and frequency 1 is kHz
  // for the spectrum scope, which has no sound velocity.
  EXPECT_EQ (s->xmeasure, VARNEL_DISTANCE_MS);
  VarnelOscScopeInfo *u = varnel_osc_model_scope_get_info (model, ids[1]);
  EXPECT_FALSE (u->bipolar);
  EXPECT_EQ (u->type, VARNEL_SCOPE_SPECTRUM);
  EXPECT_EQ (u->xmeasure, VARNEL_FREQUENCY_KHZ);
  EXPECT_EQ (u->sound_velocity, 0.0);

  std::vector<std::string> paths;
  // A complex or binary channel becomes two records, re before im, while the others keep one.
  // Eight channels, three of them split, give eleven paths.
  for (guint32 k = 0; k < s->channel_count; k++)
    paths.push_back (varnel_osc_model_channel_get_info (model, s->channel_ids[k])->path);
  EXPECT_EQ (paths, (std::vector<std::string>{ "s/c/re", "s/c/im", "s/a", "s/t", "s/sa", "s/sc", "s/b/re", "s/b/im",
                                               "s/sb", "s/self/re", "s/self/im" }));
  VarnelOscChannelInfo *re = channel ("s/c/re"), *im = channel ("s/c/im"), *a = channel ("s/a");
  EXPECT_STREQ (re->name, "C-re");
  EXPECT_STREQ (im->name, "C-im");
  // Both halves of a complex channel read one process, and part tells which component each takes:
  // 1 for re, 0 for im.
  EXPECT_EQ (re->part, 1);
  EXPECT_EQ (im->part, 0);
  EXPECT_NE (re->process.id, -1);
  EXPECT_EQ (im->process.id, re->process.id);
  EXPECT_EQ (re->process.acoustic.source, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD);
  EXPECT_TRUE (a->process.acoustic.convolve);
  // avd="false" takes one bit out of the mask and leaves the other four set.
  EXPECT_EQ (a->process.math, VARNEL_MATH_AVR | VARNEL_MATH_AVS | VARNEL_MATH_MIN | VARNEL_MATH_MAX);
  // A tvg channel keeps its fixed scale of 0.01; the 7 in the schema has no effect.
  EXPECT_EQ (channel ("s/t")->value_scale, 0.01);
  EXPECT_EQ (a->value_scale, 1.0);   /* 0 would hide the curve */
  EXPECT_EQ (channel ("s/sa")->process.id, -1);   /* an amplitude has no re part */
  EXPECT_STREQ (channel ("s/sa")->process.spectrum.source_key, "s/a");
  EXPECT_EQ (channel ("s/sc")->process.spectrum.source_id, re->process.id);
  EXPECT_NE (channel ("s/sc")->process.id, -1);
  /* Each part of a binary channel has its own process; a spectrum over an
   * earlier binary finds it. */
  VarnelOscChannelInfo *bre = channel ("s/b/re"), *bim = channel ("s/b/im");
  EXPECT_NE (bre->process.id, -1);
  EXPECT_NE (bim->process.id, -1);
  EXPECT_NE (bre->process.id, bim->process.id);
  // A source that names a complex channel as a whole, like s/c, is resolved to the process of its
  // re record. The im half of the binary is bound in the same way as the re half.
  EXPECT_EQ (bre->process.binary.first_id, re->process.id);
  EXPECT_EQ (bre->process.binary.second_id, a->process.id);
  EXPECT_EQ (channel ("s/sb")->process.spectrum.source_id, bre->process.id);
  EXPECT_NE (channel ("s/sb")->process.id, -1);
  /* A binary is never its own source. */
  EXPECT_EQ (channel ("s/self/re")->process.id, -1);
  EXPECT_EQ (channel ("s/self/im")->process.id, -1);

  // Unknown ids give NULL from each of these lookups.
  EXPECT_EQ (varnel_osc_model_scope_get_info (model, 12345), nullptr);
  EXPECT_EQ (varnel_osc_model_channel_get_info (model, 12345), nullptr);
  EXPECT_EQ (varnel_osc_model_channel_get_data (model, 12345, &n), nullptr);
  EXPECT_STREQ (varnel_osc_model_scope_xmeasure_name (model, s->id, VARNEL_DISTANCE_US), "us");
  EXPECT_STREQ (varnel_osc_model_scope_ymeasure_name (model, u->id, VARNEL_YMEASURE_EXT_DBV), "dBV");
  // The list is compared by address: the model passes on the library's own table, which is not
  // freed here, and sets n to its length.
  EXPECT_EQ (varnel_osc_model_scope_list_ymeasure (model, u->id, &n), varnel_ymeasure_ext_list (NULL));
  EXPECT_EQ (n, 4u);
}

TEST_F (ModelTest, EmptyAndRefusedSchemas)
{
  LogCapture log;
  // Without a schema there is no model at all, in contrast to the refused schema further down.
  EXPECT_EQ (varnel_osc_model_new (processor, player, NULL), nullptr);
  EXPECT_EQ (log.messages ("VarnelOsc"), std::vector<std::string>{ "VarnelOscModel: failed to create object." });

  make ("");
  // An empty schema gives a model without scopes. The list is then NULL and the count isn't
  // written, so n keeps its 77 and a caller has to look at the pointer.
  guint32 n = 77;
  EXPECT_EQ (varnel_osc_model_scope_list (model, &n), nullptr);
  EXPECT_EQ (n, 77u);
  /* A released model hears nothing more. */
  g_clear_object (&model);
  // The player and processor outlive the model, so these signals would reach a freed object if a
  // handler were still connected.
  g_signal_emit_by_name (player, "range", (gint64) 0, (gint64) 1);
  g_signal_emit_by_name (player, "ready", (gint64) 1);
  g_signal_emit_by_name (processor, "handler-changed");

  /* Another identification: no scopes, no processes. */
  NauvixDataSchemaBuilder *b = nauvix_data_schema_builder_new ("oscilloscope");
  nauvix_data_schema_builder_key_integer_create (b, "/schema/id", "id", "Id", G_GINT64_CONSTANT (1374641138494383488));
  nauvix_data_schema_builder_key_integer_create (b, "/schema/version", "version", "Version", 20180100);
  nauvix_data_schema_builder_key_string_create (b, "/s/c/process", "p", "p", "real");
  NauvixDataSchema *ds = nauvix_data_schema_builder_get_schema (b);
  g_object_unref (b);
  // The log is emptied so that the comparison below sees just what the new model writes.
  log.clear ();
  // The refused schema gets a processor of its own, which is asked afterwards whether it still
  // takes a process.
  VarnelOscProcessor *other = varnel_osc_processor_new (player, NULL);
  model = varnel_osc_model_new (other, player, ds);
  g_object_unref (ds);
  EXPECT_EQ (log.messages ("VarnelOsc"), std::vector<std::string>{ "VarnelOscModel: unsupported oscilloscope schema." });
  EXPECT_EQ (varnel_osc_model_scope_list (model, &n), nullptr);
  // A refused schema still gives a model object, one that has no scopes and answers every lookup
  // here with NULL.
  EXPECT_EQ (varnel_osc_model_scope_get_info (model, 1), nullptr);
  /* The processor stays open. */
  EXPECT_NE (varnel_osc_processor_add_real (other, NAUVIX_SOURCE_ECHOSOUNDER, 1, FALSE, 0), -1);
  // The model goes before the processor it was built on.
  g_clear_object (&model);
  g_object_unref (other);
}

/* "ready" on a track: update for every scope first, then for changed
 * counts; data information, import rates, the norm view and the window. */
TEST_F (ModelTest, ReadyOnATrack)
{
  g_autofree gchar *import = g_build_filename (nauvix_config_get_system_dir (), "osc", "import", NULL);
  g_mkdir_with_parents (import, 0700);
  g_autofree gchar *curve = g_build_filename (import, "curve.csv", NULL);
  // The file is written before make, since the import channel refers to its file by the number 0
  // and not by name.
  g_file_set_contents (curve, "1;2;3\n", -1, NULL);
  make ("<scope id=\"s\" distance=\"3\">"
        "<channel id=\"c\" process=\"complex\" source=\"" + SS + "\"><re show=\"false\"/><im show=\"false\"/></channel>"
        "<channel id=\"t\" process=\"tvg\" source=\"" + SS + "\"/>"
        "<channel id=\"i\" process=\"import\" file_name=\"0\" show=\"false\"/>"
        "</scope><scope id=\"e\"><channel id=\"r\" process=\"real\" source=\"" + ECHO + "\" channel=\"9\"/></scope>"
        "<scope id=\"l\" type=\"log\"><channel id=\"log\" process=\"log\"/></scope>");
  // The record pointers are taken once and read again after each step, which works because the
  // model changes its records in place.
  VarnelOscScopeInfo *s = scope ("s"), *e = scope ("e"), *l = scope ("l");
  gint ready_count = 0;
  g_signal_connect (model, "ready", G_CALLBACK (+[] (VarnelOscModel *, gint64, gint *c) { (*c)++; }), &ready_count);

  /* No data yet: a view does nothing. */
  varnel_osc_model_scope_set_view (model, s->id, 1000, 2000, 1, 2);
  EXPECT_EQ (channel ("s/t")->y1, 0.0);

  open (db);
  step (synth::time_of (2));
  EXPECT_EQ (ready_count, 1);
  // The first step updates every scope in schema order, even e, whose source yields no points, and
  // the log scope.
  EXPECT_EQ (updates, (std::vector<gint32>{ s->id, e->id, l->id }));
  // The processor finds the rate in the track. An imported curve has no rate of its own and takes
  // over the scope's 100000 points a second.
  EXPECT_EQ (s->data_info.data_rate, 100000.0);
  EXPECT_EQ (s->data_info.adc.voltage_scale, 2.5);
  EXPECT_EQ (channel ("s/i")->data_info.data_rate, 100000.0);
  EXPECT_EQ (s->max_count, synth::kPoints);
  EXPECT_EQ (channel ("s/c/im")->count, synth::kPoints);
  EXPECT_EQ (e->max_count, 0u);
  EXPECT_EQ (s->xmeasure, VARNEL_DISTANCE_US);
  // Track times are in microseconds, the model's times in seconds.
  EXPECT_EQ (varnel_osc_model_cur_time_get (model), synth::time_of (2) / 1e6);   /* no "range" yet */

  /* The first window is the whole trace, though the scope's unit is us. */
  updates.clear ();
  // The counts are the same as in the step before, so no scope is updated.
  step (synth::time_of (3));
  EXPECT_TRUE (updates.empty ());
  // The start values are ones the call can't leave by accident: -1 in either would show that the
  // window wasn't written.
  gint64 first = -1, last = -1;
  NauvixComplexFloat max = {};
  ASSERT_TRUE (varnel_osc_model_channel_get_math (model, channel ("s/t")->id, VARNEL_MATH_MAX, &first, &last, &max));
  EXPECT_EQ (first, 0);
  // The end of the window is the point count, one past the index of the last sample.
  EXPECT_EQ (last, (gint64) synth::kPoints);
  gdouble bottom = 1, top = 0;
  varnel_osc_model_scope_get_norm_view (model, s->id, &bottom, &top);
  EXPECT_EQ (bottom, 0.0);
  // The largest value is scaled by the channel's 0.01 and given a tenth of room above. The complex
  // and import channels are hidden and don't count.
  EXPECT_NEAR (top, max.re * 0.01 * 1.1, 1e-9);   /* only the tvg channel is shown */

  /* A view in us reaches the processor in points. */
  varnel_osc_model_scope_set_view (model, s->id, 1000, 2000, 0.5, 1.5);
  // A channel's y range is the scope's divided by its value scale: 0.5 / 0.01 = 50 for the tvg
  // channel, while the import channel with scale 1 keeps 1.5.
  EXPECT_EQ (channel ("s/t")->y1, 50.0);
  EXPECT_EQ (channel ("s/i")->y2, 1.5);
  // The new window takes effect at the next step. At 100000 points a second one point lasts 10 us,
  // so 1000 to 2000 us becomes points 100 to 200.
  step (synth::time_of (3));
  ASSERT_TRUE (varnel_osc_model_channel_get_math (model, channel ("s/t")->id, VARNEL_MATH_MAX, &first, &last, &max));
  EXPECT_EQ (first, 100);
  EXPECT_EQ (last, 200);

  /* A parameter set refreshes every scope again. */
  updates.clear ();
  // The parameter belongs to scope e alone, yet all three scopes are updated, once each, although
  // no count has changed.
  set ({ { "/e/info", g_variant_new_boolean (TRUE) } });
  step (synth::time_of (4));
  EXPECT_EQ (updates, (std::vector<gint32>{ s->id, e->id, l->id }));
  EXPECT_TRUE (e->info);
  // The curve lies in the system directory, outside the fixture's temporary one, so it is removed
  // here.
  g_unlink (curve);
}

TEST_F (ModelTest, Conversions)
{
  make ("");
  const struct
  {
    char        kind;   /* d distance, f frequency, y ymeasure */
    gint        from, to;
    // The meaning of p1 and p2 follows kind. Metres count the way there and back: 2 * 1500 / 1500
    // = 2 s. Point 1000 of 1000 lies half the rate above the centre: 100000 + 25000 = 125 kHz. A
    // normalised 1 is half the voltage scale, 1.25 V, so 0.5 is 625 mV. Where a factor is 0 or a
    // unit unknown, the value comes back unchanged.
    gdouble     p1, p2; /* rate and velocity, frequency and rate, scale */
    guint32     count;
    gdouble     in, out;
  } cases[] = {
    { 'd', VARNEL_DISTANCE_MS, VARNEL_DISTANCE_POINT, 100000, 1500, 0, 1, 100 },
    { 'd', VARNEL_DISTANCE_POINT, VARNEL_DISTANCE_US, 100000, 1500, 0, 100, 1000 },
    { 'd', VARNEL_DISTANCE_M, VARNEL_DISTANCE_S, 100000, 1500, 0, 1500, 2 },
    { 'd', VARNEL_DISTANCE_S, VARNEL_DISTANCE_M, 100000, 1500, 0, 2, 1500 },
    { 'd', VARNEL_DISTANCE_M, VARNEL_DISTANCE_POINT, 100000, 0, 0, 7, 7 },       /* no velocity */
    { 'd', VARNEL_DISTANCE_POINT, VARNEL_DISTANCE_MS, 0, 1500, 0, 7, 7 },        /* no rate */
    { 'd', 9, VARNEL_DISTANCE_S, 100000, 1500, 0, 7, 7 },
    { 'f', VARNEL_FREQUENCY_POINT, VARNEL_FREQUENCY_HZ, 100000, 50000, 1000, 500, 100000 },
    { 'f', VARNEL_FREQUENCY_HZ, VARNEL_FREQUENCY_POINT, 100000, 50000, 1000, 75000, 0 },
    { 'f', VARNEL_FREQUENCY_POINT, VARNEL_FREQUENCY_KHZ, 100000, 50000, 1000, 1000, 125 },
    { 'f', VARNEL_FREQUENCY_HZ, VARNEL_FREQUENCY_POINT, 100000, 50000, 0, 75000, 75000 }, /* no count */
    { 'y', VARNEL_YMEASURE_EXT_DBV, VARNEL_YMEASURE_EXT_V, 2.5, 0, 0, 0, 1 },
    { 'y', VARNEL_YMEASURE_EXT_V, VARNEL_YMEASURE_EXT_DBV, 2.5, 0, 0, 10, 20 },
    { 'y', VARNEL_YMEASURE_EXT_V, VARNEL_YMEASURE_EXT_DBV, 2.5, 0, 0, -1, -1 },  /* no logarithm */
    { 'y', VARNEL_YMEASURE_EXT_V, VARNEL_YMEASURE_EXT_NORM, 2.5, 0, 0, 1.25, 1 },
    { 'y', VARNEL_YMEASURE_EXT_V, VARNEL_YMEASURE_EXT_NORM, 0, 0, 0, 1.25, 1.25 }, /* no scale */
    { 'y', VARNEL_YMEASURE_EXT_NORM, VARNEL_YMEASURE_EXT_V, 0, 0, 0, 0.5, 0.5 },   /* no scale */
    { 'y', VARNEL_YMEASURE_EXT_NORM, VARNEL_YMEASURE_EXT_MV, 2.5, 0, 0, 0.5, 625 },
    { 'y', VARNEL_YMEASURE_EXT_MV, VARNEL_YMEASURE_EXT_V, 2.5, 0, 0, 1500, 1.5 },
  };
  for (const auto &c : cases)
    {
      gdouble a = c.in, b = c.in;
      // A distance is converted one value at a time here, with NULL for the second. The other two
      // kinds convert both ends, which start equal and must stay so.
      if (c.kind == 'd')
        varnel_osc_model_distance_convert (model, c.from, c.to, c.p1, c.p2, &a, NULL);
      else if (c.kind == 'f')
        varnel_osc_model_frequency_convert (model, c.from, c.to, c.p1, c.p2, c.count, &a, &b);
      else
        varnel_osc_model_ymeasure_convert (model, c.from, c.to, c.p1, &a, &b);
      EXPECT_NEAR (a, c.out, 1e-9) << c.kind << " " << c.from << " -> " << c.to << " of " << c.in;
      if (c.kind != 'd')
        {
          EXPECT_EQ (a, b);
        }
    }
}

/* The axes of a scope follow its type: a log scope's x axis is always in
 * seconds, its y axis has no unit. */
TEST_F (ModelTest, AxesByScopeType)
{
  make ("<scope id=\"a\"><channel id=\"r\" process=\"real\"/></scope>"
        "<scope id=\"f\" type=\"spectrum\"><channel id=\"c\" process=\"complex\"/></scope>"
        "<scope id=\"l\" type=\"log\"><channel id=\"log\" process=\"log\"/></scope>");
  const struct
  {
    const char  *scope;
    // The lists are compared by address, as the model passes on the shared unit tables. A log
    // scope has no list to choose from, but its axes still have names: "s" and the empty text.
    const gint  *xs, *ys;
    const gchar *xname, *yname;   /* of unit 2 */
  } cases[] = {
    { "a", varnel_distance_list (NULL), varnel_ymeasure_list (NULL), varnel_distance_get_name_by_type (2),
      varnel_ymeasure_get_name_by_type (2) },
    { "f", varnel_frequency_list (NULL), varnel_ymeasure_ext_list (NULL), varnel_frequency_get_name_by_type (2),
      varnel_ymeasure_ext_get_name_by_type (2) },
    { "l", NULL, NULL, "s", "" },
  };
  for (const auto &c : cases)
    {
      gint32 id = scope (c.scope)->id;
      guint32 n = 99;
      EXPECT_EQ (varnel_osc_model_scope_list_xmeasure (model, id, &n), c.xs) << c.scope;
      EXPECT_EQ (varnel_osc_model_scope_list_ymeasure (model, id, &n), c.ys) << c.scope;
      EXPECT_STREQ (varnel_osc_model_scope_xmeasure_name (model, id, 2), c.xname) << c.scope;
      EXPECT_STREQ (varnel_osc_model_scope_ymeasure_name (model, id, 2), c.yname) << c.scope;
    }

  /* Markers shown or hidden: the scope is updated; an unknown one is not. */
  varnel_osc_model_marker_show (model, scope ("f")->id, TRUE, TRUE);
  varnel_osc_model_marker_show (model, scope ("f")->id, FALSE, TRUE);
  varnel_osc_model_marker_show (model, 12345, TRUE, TRUE);
  EXPECT_TRUE (scope ("f")->vmarker && scope ("f")->hmarker);
  EXPECT_FALSE (scope ("a")->vmarker || scope ("a")->hmarker);
  EXPECT_EQ (updates, (std::vector<gint32>{ scope ("f")->id, scope ("f")->id }));
}

/* Later steps update only the scopes whose counts changed: the signal
 * image ends at string kToneFrom. */
TEST_F (ModelTest, UpdatesFollowCounts)
{
  // Two scopes on two sources, so that a change of count in one can be told from the other, which
  // stays the same.
  make ("<scope id=\"s\"><channel id=\"g\" process=\"signal\" source=\"" + SS + "\"/></scope>"
        "<scope id=\"e\"><channel id=\"r\" process=\"real\" source=\"" + ECHO + "\"/></scope>");
  open (db);
  step (synth::time_of (1));
  EXPECT_EQ (updates, (std::vector<gint32>{ scope ("s")->id, scope ("e")->id }));
  EXPECT_EQ (channel ("s/g/im")->count, synth::kImage);
  updates.clear ();
  // This string has the same signal image as the one before it, so the counts stay as they are and
  // nothing is reported.
  step (synth::time_of (2));
  EXPECT_TRUE (updates.empty ());
  step (synth::time_of (synth::kToneFrom + 1));
  // Past the end of the image the count differs. Just the signal's scope is updated, and its
  // max_count follows the new count.
  EXPECT_NE (channel ("s/g/re")->count, synth::kImage);
  EXPECT_EQ (updates, std::vector<gint32>{ scope ("s")->id });
  EXPECT_EQ (scope ("s")->max_count, channel ("s/g/re")->count);
}

/* The real player: a track set through the model ends in its "ready". */
TEST_F (ModelTest, OnThePlayer)
{
  make ("<scope id=\"s\"><channel id=\"a\" process=\"amplitude\" source=\"" + SS + "\"/></scope>");
  gint readies = 0;
  g_signal_connect (model, "ready", G_CALLBACK (+[] (VarnelOscModel *, gint64, gint *c) { (*c)++; }), &readies);
  varnel_osc_model_track_set (model, db, "p", "1");
  // The player answers through the main loop, so the loop is turned until the first "ready"
  // arrives, with ten seconds as the limit.
  gint64 end = g_get_monotonic_time () + 10 * G_USEC_PER_SEC;
  while (readies == 0 && g_get_monotonic_time () < end)
    g_main_context_iteration (NULL, TRUE);
  // More than one "ready" may have come by now, so the number is only bounded from below.
  ASSERT_GE (readies, 1);
  EXPECT_EQ (scope ("s")->max_count, synth::kPoints);
  EXPECT_EQ (updates.front (), scope ("s")->id);
  // The longest time is counted in seconds from the start of the track; the last string marks its
  // end, give or take a second.
  EXPECT_NEAR (varnel_osc_model_max_time_get (model), (synth::time_of (synth::kStrings - 1) - synth::kStart) / 1e6, 1.0);
}

} // namespace

namespace {

GVariant *
integer (gint64 v)
{
  return g_variant_new_int64 (v);
}

/* Parameter lists as the data box and the controller make them, seen in
 * the records and in the next processing step. */
TEST_F (ModelTest, ParameterEdits)
{
  make ("<scope id=\"s\" distance=\"4\" sound_velocity=\"1500\">"
        "<channel id=\"c\" process=\"complex\" source=\"" + PROFILER + "\"/>"
        "<channel id=\"a\" process=\"amplitude\" source=\"" + SS + "\"/>"
        "<channel id=\"t\" process=\"tvg\" source=\"" + SS + "\"/>"
        "<channel id=\"b\" process=\"binary\" source_id=\"s/c\" source_id2=\"s/c\"/>"
        "<channel id=\"sp\" process=\"spectrum\" source_id=\"s/b\"/>"
        "</scope>");
  NauvixDataSchema *ds = data_schema;
  // A source parameter carries the number of an enumeration value, not the path of the channel, so
  // the numbers are looked up in the schema first.
  gint64 value_of_a = nauvix_data_schema_enum_find_by_id (ds, "source_id", "s/a")->value;
  gint64 value_of_c = nauvix_data_schema_enum_find_by_id (ds, "source_id", "s/c")->value;
  gint64 value_of_b = nauvix_data_schema_enum_find_by_id (ds, "source_id", "s/b")->value;
  VarnelOscScopeInfo *s = scope ("s");
  VarnelOscChannelInfo *re = channel ("s/c/re"), *im = channel ("s/c/im"), *a = channel ("s/a"), *t = channel ("s/t");
  VarnelOscChannelInfo *bre = channel ("s/b/re"), *bim = channel ("s/b/im"), *sp = channel ("s/sp");
  open (db);
  step (synth::time_of (2));
  // The profiler gives no voltage scale, the side scan source gives 2.5. The scale therefore shows
  // below whether the processor really works with the new source.
  EXPECT_EQ (varnel_osc_processor_get_data_info (processor, re->process.id).adc.voltage_scale, 0.0);

  /* The y unit goes into every record; the complex channel's new source
   * survives the im record's copy, queued after the re record's. */
  set ({ { "/s/ymeasure", integer (VARNEL_YMEASURE_NORM) },
         { "/s/c/source", integer (NAUVIX_SOURCE_SIDE_SCAN_STARBOARD) } });
  EXPECT_EQ (s->ymeasure, VARNEL_YMEASURE_NORM);
  for (VarnelOscChannelInfo *c : { re, im, a, t, bre, bim })
    EXPECT_EQ (c->process.unit, VARNEL_YMEASURE_NORM) << c->path;
  EXPECT_EQ (im->process.acoustic.source, NAUVIX_SOURCE_SIDE_SCAN_STARBOARD);
  // An edit is seen in the records at once, but it reaches the processor's data with the next
  // step.
  step (synth::time_of (2));
  EXPECT_EQ (varnel_osc_processor_get_data_info (processor, re->process.id).adc.voltage_scale, 2.5);

  const struct
  {
    // value is a function so that the variant is made when its case runs, and holds captures the
    // records by reference so that it reads them after the edit.
    const char *name;
    GVariant *(*value) ();
    std::function<bool ()> holds;
  } cases[] = {
    { "/s/c/re/value_scale", [] { return g_variant_new_double (0); }, [&] { return re->value_scale == 1.0; } },
    { "/s/t/view/value_scale", [] { return g_variant_new_double (5); }, [&] { return t->value_scale == 0.01; } },
    { "/s/a/view/value_scale", [] { return g_variant_new_double (5); }, [&] { return a->value_scale == 5.0; } },
    { "/s/a/view/color", [] { return g_variant_new_string ("red"); }, [&] { return g_strcmp0 (a->color, "#FF0000") == 0; } },
    { "/s/a/view/color", [] { return g_variant_new_string ("no colour"); }, [&] { return g_strcmp0 (a->color, "#FF0000") == 0; } },
    { "/s/c/im/show", [] { return g_variant_new_boolean (FALSE); }, [&] { return !im->show && re->show; } },
    { "/s/a/view/draw_type", [] { return g_variant_new_int64 (0); }, [&] { return a->draw_type == 1; } },
    { "/s/c/channel", [] { return g_variant_new_int64 (0); }, [&] { return re->process.acoustic.channel == 1; } },
    { "/s/c/channel", [] { return g_variant_new_int64 (3); },
      [&] { return re->process.acoustic.channel == 3 && im->process.acoustic.channel == 3; } },
    { "/s/c/math/min", [] { return g_variant_new_boolean (FALSE); },
      [&] { return !(re->process.math & VARNEL_MATH_MIN) && !(im->process.math & VARNEL_MATH_MIN); } },
    { "/s/sound_velocity", [] { return g_variant_new_double (0); }, [&] { return s->sound_velocity == 1500.0; } },
    { "/s/sound_velocity", [] { return g_variant_new_double (1400); }, [&] { return s->sound_velocity == 1400.0; } },
    { "/s/xmeasure", [] { return g_variant_new_int64 (2); },
      [&] { return s->xmeasure == 2 && s->prev_xmeasure == VARNEL_DISTANCE_POINT; } },
    { "/s/chain", [] { return g_variant_new_boolean (TRUE); }, [&] { return s->chain == TRUE; } },
  };
  for (const auto &c : cases)
    {
      // The cases build on one another. A refused value must leave what was there: velocity 0
      // keeps the schema's 1500 until 1400 is set, an unreadable colour keeps the red set just
      // before, and channel 0 keeps channel 1. A value scale of 0 becomes 1.
      set ({ { c.name, c.value () } });
      EXPECT_TRUE (c.holds ()) << c.name;
    }

  /* Several x units in one list: the last wins. */
  set ({ { "/s/xmeasure", integer (1) }, { "/s/distance", integer (3) } });
  // The list is applied entry by entry: the unit goes from 2 to 1 and then to 3, so the previous
  // unit is 1 and not the 2 from before the call. "xmeasure" and "distance" set the same field.
  EXPECT_EQ (s->xmeasure, 3);
  EXPECT_EQ (s->prev_xmeasure, 1);

  /* Sources of a binary channel: both parts, each its own process; never
   * the channel itself. */
  set ({ { "/s/b/source_id", integer (value_of_a) } });
  for (VarnelOscChannelInfo *c : { bre, bim })
    {
      EXPECT_STREQ (c->process.binary.first_key, "s/a") << c->path;
      // Only the first source changes; the second still points at the re process of s/c.
      EXPECT_EQ (c->process.binary.first_id, a->process.id) << c->path;
      EXPECT_EQ (c->process.binary.second_id, re->process.id) << c->path;
    }
  // The value is that of the binary channel itself, so it is refused and the old second source
  // stays.
  set ({ { "/s/b/source_id2", integer (value_of_b) } });
  EXPECT_STREQ (bre->process.binary.second_key, "s/c");
  set ({ { "/s/sp/source_id", integer (value_of_c) }, { "/s/sp/heterodyne", g_variant_new_double (500) } });
  EXPECT_STREQ (sp->process.spectrum.source_key, "s/c");
  EXPECT_EQ (sp->process.spectrum.source_id, re->process.id);
  EXPECT_EQ (sp->process.spectrum.heterodyne, 500.0);
  // No source has this number, so the spectrum keeps s/c.
  set ({ { "/s/sp/source_id", integer (9999) } });
  EXPECT_STREQ (sp->process.spectrum.source_key, "s/c");
  // After all these edits the spectrum must still yield data, one value for each point of its
  // source.
  step (synth::time_of (3));
  guint32 n = 0;
  EXPECT_NE (varnel_osc_model_channel_get_data (model, sp->id, &n), nullptr);
  EXPECT_EQ (n, synth::kPoints);
}

TEST_F (ModelTest, ParametersTheModelChanges)
{
  // The channels differ in what can be changed about them: curves in one and two parts, a depth
  // channel, and log channels both inside a plain scope and in a log scope.
  make ("<scope id=\"s\" type=\"spectrum\" frequency=\"1\"><channel id=\"a\" process=\"amplitude\" value_shift=\"2\"/>"
        "<channel id=\"c\" process=\"complex\"/></scope>"
        "<scope id=\"e\"><channel id=\"d\" process=\"depth\"/><channel id=\"lg\" process=\"log\" channel=\"2\"/></scope>"
        "<scope id=\"l\" type=\"log\"><channel id=\"log\" process=\"log\"/></scope>");
  /* The unit of a log record is its database channel. */
  set ({ { "/e/ymeasure", integer (VARNEL_YMEASURE_NORM) } });
  EXPECT_EQ (channel ("e/lg")->process.unit, 2);
  EXPECT_EQ (channel ("e/d")->process.unit, VARNEL_YMEASURE_NORM);
  NauvixParamList *list = varnel_osc_model_param_get (model);
  std::vector<std::string> names;
  // The array of names ends with NULL, and the order of the names is part of the comparison.
  for (const gchar *const *p = nauvix_param_list_params (list); *p != NULL; p++)
    names.push_back (*p);
  // A scope adds its x unit under the name for its type, frequency or distance. A curve adds its
  // scale and shifts, under "view" if it has one part and under "re" and "im" if it has two. Depth
  // and log channels add nothing, and neither does a log scope.
  EXPECT_EQ (names, (std::vector<std::string>{ "/s/frequency", "/s/a/view/value_scale", "/s/a/view/value_shift",
                                               "/s/a/view/time_shift", "/s/c/re/value_scale", "/s/c/re/value_shift",
                                               "/s/c/re/time_shift", "/s/c/im/value_scale", "/s/c/im/value_shift",
                                               "/s/c/im/time_shift", "/e/distance" }));
  // The list carries current values along with the names. It belongs to the caller, who releases
  // it.
  EXPECT_EQ (nauvix_param_list_get_integer (list, "/s/frequency"), 1);
  EXPECT_EQ (nauvix_param_list_get_double (list, "/s/a/view/value_shift"), 2.0);
  g_object_unref (list);
  g_clear_object (&model);

  make ("<scope id=\"l\" type=\"log\"><channel id=\"log\" process=\"log\"/></scope>");
  list = varnel_osc_model_param_get (model);
  // With nothing to report the list is still an object; its array of names just starts with the
  // closing NULL.
  EXPECT_EQ (nauvix_param_list_params (list)[0], nullptr);
  g_object_unref (list);
}

/* The parameter file holds exactly its groups and keys and reads back into
 * the same records. */
TEST_F (ModelTest, ExportReadsBack)
{
  // The schema text is kept, because the second model has to be built from the same one for the
  // file to fit it.
  const std::string xml = "<scope id=\"s1\"><channel id=\"a\" process=\"amplitude\" source=\"" + SS + "\"/></scope>"
                          "<scope id=\"s2\" type=\"spectrum\"><channel id=\"c\" process=\"complex\"/></scope>";
  make (xml);
  set ({ { "/s1/a/view/color", g_variant_new_string ("red") },
         { "/s1/a/view/show", g_variant_new_boolean (FALSE) },
         { "/s1/a/view/value_scale", g_variant_new_double (3) },
         { "/s1/a/view/draw_type", integer (5) },
         { "/s1/a/convolve", g_variant_new_boolean (TRUE) },
         { "/s1/distance", integer (2) },
         { "/s1/sound_velocity", g_variant_new_double (1450) },
         { "/s1/info", g_variant_new_boolean (TRUE) },
         { "/s2/c/noise", g_variant_new_boolean (TRUE) },
         { "/s2/c/im/color", g_variant_new_string ("#0000ff") } });
  std::string path = dir.file ("export.ini");
  ASSERT_TRUE (varnel_osc_model_param_export (model, path.c_str ()));
  // A missing directory and a NULL path both end in FALSE.
  EXPECT_FALSE (varnel_osc_model_param_export (model, dir.file ("missing/x.ini").c_str ()));
  EXPECT_FALSE (varnel_osc_model_param_export (model, NULL));

  g_autoptr (GKeyFile) kf = g_key_file_new ();
  ASSERT_TRUE (g_key_file_load_from_file (kf, path.c_str (), G_KEY_FILE_NONE, NULL));
  // Settings shared by both halves of a complex channel are stored once under the channel, those
  // of a curve under its part. The keys of a group are compared in file order; the groups
  // themselves may come in any order, as they are counted and looked up by name.
  const std::map<std::string, std::vector<std::string>> expected = {
    { "s1", { "info", "distance", "sound_velocity" } },
    { "s1/a", { "noise", "convolve" } },
    { "s1/a/view", { "show", "draw_type", "color", "value_scale" } },
    { "s2", { "info", "frequency" } },
    { "s2/c", { "noise", "convolve" } },
    { "s2/c/re", { "show", "draw_type", "color", "value_scale" } },
    { "s2/c/im", { "show", "draw_type", "color", "value_scale" } },
  };
  gsize n = 0;
  gchar **groups = g_key_file_get_groups (kf, &n);
  EXPECT_EQ (n, expected.size ());
  for (gsize i = 0; i < n; i++)
    {
      auto it = expected.find (groups[i]);
      ASSERT_NE (it, expected.end ()) << groups[i];
      gchar **keys = g_key_file_get_keys (kf, groups[i], NULL, NULL);
      // The key array ends with NULL, so its length gives the end of the range to copy.
      EXPECT_EQ (std::vector<std::string> (keys, keys + g_strv_length (keys)), it->second) << groups[i];
      g_strfreev (keys);
    }
  g_strfreev (groups);

  // These are copies, as the records go with the model. scope_before copies the struct alone: its
  // strings are gone once the model is released, so just plain numbers may be read from it.
  std::string colour = channel ("s1/a")->color;
  gboolean show = channel ("s1/a")->show;
  VarnelOscScopeInfo scope_before = *scope ("s1");
  std::string im_colour = channel ("s2/c/im")->color;
  g_clear_object (&model);
  // The second model gets a new processor, so nothing the first one registered is left over. The
  // fixture's pointer is replaced, and the old processor is released after the model that used it.
  g_object_unref (processor);
  processor = varnel_osc_processor_new (player, NULL);
  g_autofree gchar *text = nullptr;
  g_file_get_contents (path.c_str (), &text, NULL, NULL);
  // make takes the content of the file as its parameters, not the path.
  make (xml, text);
  VarnelOscChannelInfo *after = channel ("s1/a");
  // The expected colour is the one the first model had stored, not the "red" that was set, since a
  // colour name is kept in its "#" form.
  EXPECT_EQ (after->color, colour);
  EXPECT_EQ (after->show, show);
  EXPECT_EQ (after->value_scale, 3.0);
  EXPECT_EQ (after->draw_type, 5);
  EXPECT_TRUE (after->process.acoustic.convolve);
  EXPECT_EQ (scope ("s1")->xmeasure, scope_before.xmeasure);
  EXPECT_EQ (scope ("s1")->sound_velocity, 1450.0);
  EXPECT_TRUE (scope ("s1")->info);
  // Noise was set on the channel as a whole and must come back in the re record as well.
  EXPECT_TRUE (channel ("s2/c/re")->process.acoustic.noise);
  EXPECT_EQ (channel ("s2/c/im")->color, im_colour);
}

} // namespace
