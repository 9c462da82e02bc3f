/* The oscilloscope widgets' tests: a model over a synthetic track on a
 * processor whose player signals the test emits itself, and its records
 * by path. */
#ifndef WIDGET_TEST_SUPPORT_H
#define WIDGET_TEST_SUPPORT_H

#include "osc-test-support.h"
#include "schema-test-support.h"
#include "synth-track.h"
#include "varnel-osc-model.h"

#include "gui-support.h"

#include <nauvix-track-writer.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

class WidgetTest : public ProcessorTest
{
protected:
  void
  SetUp () override
  {
    testing_support::gui_init ();
    ProcessorTest::SetUp ();
    /* The test emits the player's signals; its thread would spin on the
     * seeks of the model's views, which it takes only once it has a range
     * of its own. */
    nauvix_data_player_shutdown (player);
    db = nauvix_db_new (dir.uri ().c_str ());
    NauvixTrackWriter *writer = nauvix_track_writer_new (db, "p", "1");
    ASSERT_TRUE (synth::write_track (writer, 5));
    g_object_unref (writer);
  }

  void
  TearDown () override
  {
    g_clear_object (&model);
    ProcessorTest::TearDown ();
    g_clear_object (&db);
  }

  /* The model of the scopes' XML; the track opened, its range announced
   * (strings 0 to the last). */
  void
  make (const std::string &scopes, const char *params = nullptr)
  {
    NauvixDataSchema *ds = schema_test::build (dir, schema_test::schema_xml (scopes), params);
    model = varnel_osc_model_new (processor, player, ds);
    g_object_unref (ds);
    ASSERT_NE (model, nullptr);
    open (db);
    g_signal_emit_by_name (player, "range", synth::time_of (0), synth::time_of (synth::kStrings - 1));
  }

  /* The step of string i. */
  void
  play (guint32 i)
  {
    step (synth::time_of (i));
  }

  VarnelOscScopeInfo *
  scope (const char *path)
  {
    guint32 n = 0;
    const gint32 *ids = varnel_osc_model_scope_list (model, &n);
    for (guint32 i = 0; i < n; i++)
      {
        VarnelOscScopeInfo *s = varnel_osc_model_scope_get_info (model, ids[i]);
        if (strcmp (s->path, path) == 0)
          return s;
      }
    return nullptr;
  }

  VarnelOscChannelInfo *
  channel (const char *path)
  {
    guint32 n = 0;
    const gint32 *ids = varnel_osc_model_scope_list (model, &n);
    for (guint32 i = 0; i < n; i++)
      {
        VarnelOscScopeInfo *s = varnel_osc_model_scope_get_info (model, ids[i]);
        for (guint32 k = 0; k < s->channel_count; k++)
          {
            VarnelOscChannelInfo *c = varnel_osc_model_channel_get_info (model, s->channel_ids[k]);
            if (strcmp (c->path, path) == 0)
              return c;
          }
      }
    return nullptr;
  }

  /* Applies parameters ("/SCOPE/KEY" paths). */
  void
  set (std::initializer_list<std::pair<const char *, GVariant *>> values)
  {
    NauvixParamList *list = nauvix_param_list_new ();
    for (const auto &v : values)
      nauvix_param_list_set (list, v.first, v.second);
    varnel_osc_model_param_set (model, list);
    g_object_unref (list);
  }

  db_test::TempDir  dir;
  NauvixDB         *db = nullptr;
  VarnelOscModel   *model = nullptr;
};

namespace widget_test {

const std::string SS = nauvix_source_get_id_by_type (NAUVIX_SOURCE_SIDE_SCAN_STARBOARD);
const std::string ECHO = nauvix_source_get_id_by_type (NAUVIX_SOURCE_ECHOSOUNDER);
const std::string PROFILER = nauvix_source_get_id_by_type (NAUVIX_SOURCE_PROFILER);

} // namespace widget_test

#endif /* WIDGET_TEST_SUPPORT_H */
