/* Shared pieces of the oscilloscope tests: a processor on an idle data
 * player whose signals the test emits itself. */
#ifndef OSC_TEST_SUPPORT_H
#define OSC_TEST_SUPPORT_H

#include "varnel-osc-processor.h"

#include <gtest/gtest.h>

class ProcessorTest : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
    player = nauvix_data_player_new ();
    processor = varnel_osc_processor_new (player, NULL);
    ASSERT_NE (processor, nullptr);
  }

  void
  TearDown () override
  {
    g_clear_object (&processor);
    nauvix_data_player_shutdown (player);
    g_clear_object (&player);
  }

  /* The player's signals of a track change, as its thread emits them. */
  void
  open (NauvixDB *db = NULL, const char *project = "p", const char *track = "1")
  {
    g_signal_emit_by_name (player, "track-changed", db, project, track);
    g_signal_emit_by_name (player, "channels-opened");
  }

  /* One step: "process", then "ready". */
  void
  step (gint64 time)
  {
    g_signal_emit_by_name (player, "process", time);
    g_signal_emit_by_name (player, "ready", time);
  }

  NauvixDataPlayer   *player = nullptr;
  VarnelOscProcessor *processor = nullptr;
};

#endif /* OSC_TEST_SUPPORT_H */
