/* The oscilloscope widgets' tests: a model over a synthetic track on a
 * processor whose player signals the test emits itself, and its records
 * by path. */
#ifndef WIDGET_TEST_SUPPORT_H
#define WIDGET_TEST_SUPPORT_H

#include "osc-test-support.h"
#include "schema-test-support.h"
#include "synth-track.h"
#include "model-lookup.h"
#include "varnel-osc-model.h"

#include "gui-support.h"

#include <nauvix-track-writer.h>

#include <gtest/gtest.h>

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
    return model_lookup::scope (model, path);
  }

  VarnelOscChannelInfo *
  channel (const char *path)
  {
    return model_lookup::channel (model, path);
  }

  /* Applies parameters ("/SCOPE/KEY" paths). */
  void
  set (std::initializer_list<std::pair<const char *, GVariant *>> values)
  {
    model_lookup::set (model, values);
  }

  db_test::TempDir  dir;
  NauvixDB         *db = nullptr;
  VarnelOscModel   *model = nullptr;
};

namespace widget_test {

const std::string SS = nauvix_source_get_id_by_type (NAUVIX_SOURCE_SIDE_SCAN_STARBOARD);
const std::string ECHO = nauvix_source_get_id_by_type (NAUVIX_SOURCE_ECHOSOUNDER);
const std::string PROFILER = nauvix_source_get_id_by_type (NAUVIX_SOURCE_PROFILER);

/* A drag with the first button through the X server, from (x, y) by
 * (dx, dy) widget pixels. */
inline void
drag (GtkWidget *widget, double x, double y, double dx, double dy)
{
  using namespace testing_support;
  EventCounter seen (widget);
  pointer_move (widget, x, y);
  ASSERT_TRUE (wait_for ([&] { return seen.motions >= 1; }));
  pointer_button (widget, x, y, 1, GDK_BUTTON_PRESS);
  ASSERT_TRUE (wait_for ([&] { return seen.presses == 1; }));
  pointer_move (widget, x + dx, y + dy);
  ASSERT_TRUE (wait_for ([&] { return seen.motions >= 2; }));
  pointer_button (widget, x + dx, y + dy, 1, GDK_BUTTON_RELEASE);
  ASSERT_TRUE (wait_for ([&] { return seen.releases == 1; }));
}

} // namespace widget_test

#endif /* WIDGET_TEST_SUPPORT_H */
