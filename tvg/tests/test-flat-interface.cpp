/* Runs the C tests of the flat interface (test-flat-interface.c), and
 * checks its pointer arguments. */
#include <gtest/gtest.h>

#include "flat-tests.h"
#include "log-capture.h"
#include "nauvix-varu.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Turns the result of each C check into a gtest case that passes when the function returns 0, then
// checks how the handle functions treat NULL pointers. That second part runs a table of calls
// against one live handle. Before a call the output block is filled with a known byte and a new
// log capture starts; afterwards the captured criticals and the output bytes tell whether the call
// was refused. A last pair of calls shows that NULL with a count of zero is accepted.
TEST (FlatInterface, OutOfRangeChannels) { EXPECT_EQ (flat_test_out_of_range_channels (), 0); }
TEST (FlatInterface, SkipAndNoiseStrings) { EXPECT_EQ (flat_test_skip_and_noise_strings (), 0); }
TEST (FlatInterface, RangeSources) { EXPECT_EQ (flat_test_range_sources (), 0); }
TEST (FlatInterface, SetRange) { EXPECT_EQ (flat_test_set_range (), 0); }
TEST (FlatInterface, SharedBoard) { EXPECT_EQ (flat_test_shared_board (), 0); }
TEST (FlatInterface, SoundSpeed) { EXPECT_EQ (flat_test_sound_speed (), 0); }
TEST (FlatInterface, ModeChangeAnswers) { EXPECT_EQ (flat_test_mode_change_answers (), 0); }
TEST (FlatInterface, ModesInfoTraces) { EXPECT_EQ (flat_test_modes_info_traces (), 0); }
TEST (FlatInterface, WorkBoardsTraces) { EXPECT_EQ (flat_test_work_boards_traces (), 0); }
TEST (FlatInterface, ModeData) { EXPECT_EQ (flat_test_mode_data (), 0); }
TEST (FlatInterface, StrongestEcho) { EXPECT_EQ (flat_test_strongest_echo (), 0); }
TEST (FlatInterface, GainPrograms) { EXPECT_EQ (flat_test_gain_programs (), 0); }
TEST (FlatInterface, Robustness) { EXPECT_EQ (flat_test_robustness (), 0); }

/* ---- NULL pointer arguments -------------------------------------------- */

namespace {

/* What the handle functions may write, filled with 0xA5 before each call. */
struct FlatOutputs
{
  guint32                program[512];
  guint32                start_code;
  NauvixVaruRangeForVaru range;
  AutoModeChannelData    mode_data;

  // Looks at the raw bytes, padding included, so the struct has to be filled by memset over its
  // full size; setting the members one by one could leave other values in the padding and give
  // false alarms.
  bool
  Untouched () const
  {
    const guint8 *bytes = reinterpret_cast<const guint8 *> (this);
    for (size_t i = 0; i < sizeof *this; i++)
      if (bytes[i] != 0xA5)
        return false;
    return true;
  }
};

} // namespace

/* Every pointer argument of the handle functions given NULL in turn: one
 * critical naming the function, nothing written, no crash; the handle goes
 * on as before. */
TEST (FlatInterface, NullPointerArguments)
{
  NauvixVaru *varu = nauvix_varu_new ();
  ASSERT_NE (varu, nullptr);
  nauvix_varu_init_varu (varu);

  std::vector<gfloat> gains (512, 1.0f);
  // NULL for both functions means that keys are hashed and compared as plain pointers. The table
  // stays empty: the rows only need a valid pointer.
  GHashTable *map = g_hash_table_new (NULL, NULL);
  const guint16 words[4] = { 8192, 8192, 8192, 8192 };
  StringInfo info;
  std::memset (&info, 0, sizeof info);
  const guint32 modes[2] = { 0, 1 };
  EP *passport = g_new0 (EP, 1);
  const NauvixVaruDistListNode distances[1] = { { "near", 20 } };
  const NauvixVaruBoardInfoTech boards[1] = { { "board", "board", NULL, 0 } };
  NauvixVaruWorkBoardsInfo work;
  std::memset (&work, 0, sizeof work);
  FlatOutputs out;

  // std::function lets a plain C function such as nauvix_varu_init_varu and lambdas with captures
  // stand in the same column.
  typedef std::function<void (NauvixVaru *)> Call;
  // Builds a process_data call with a count of 4, the size of words. The inner lambda copies the
  // pointers, because the parameters of process are gone by the time the loop runs the call; the
  // objects they point to live until the end of the test.
  auto process = [&] (const guint16 *w, const StringInfo *i, guint32 *p, guint32 *s,
                      NauvixVaruRangeForVaru *r, AutoModeChannelData *m) {
    return [=] (NauvixVaru *v) { nauvix_varu_process_data (v, 0, w, 4, i, 0, p, s, r, m); };
  };
  // Ignores the live handle given by the loop and passes NULL instead, leaving the other arguments
  // valid, so that the handle is the one thing to refuse.
  auto with_null_handle = [] (Call call) { return [call] (NauvixVaru *) { call (nullptr); }; };
  const struct
  {
    const char *function;
    Call        call;
  } cases[] = {
    { "nauvix_varu_init_varu", with_null_handle (nauvix_varu_init_varu) },
    { "nauvix_varu_set_ku", with_null_handle ([&] (NauvixVaru *v) { nauvix_varu_set_ku (v, 0, gains.data (), TRUE); }) },
    { "nauvix_varu_set_ku", [] (NauvixVaru *v) { nauvix_varu_set_ku (v, 0, NULL, TRUE); } },
    { "nauvix_varu_set_channel_to_board_map",
      with_null_handle ([map] (NauvixVaru *v) { nauvix_varu_set_channel_to_board_map (v, map, TRUE); }) },
    { "nauvix_varu_set_channel_to_board_map", [] (NauvixVaru *v) { nauvix_varu_set_channel_to_board_map (v, NULL, TRUE); } },
    { "nauvix_varu_set_complex_type", with_null_handle ([] (NauvixVaru *v) { nauvix_varu_set_complex_type (v, 34); }) },
    { "nauvix_varu_set_varu_transient_parameters",
      with_null_handle ([] (NauvixVaru *v) { nauvix_varu_set_varu_transient_parameters (v, 0.4, 0.5, 1); }) },
    { "nauvix_varu_setA0", with_null_handle ([] (NauvixVaru *v) { nauvix_varu_setA0 (v, 3); }) },
    { "nauvix_varu_set_promptitude", with_null_handle ([] (NauvixVaru *v) { nauvix_varu_set_promptitude (v, 2); }) },
    { "nauvix_varu_set_minimal_KU_time",
      with_null_handle ([] (NauvixVaru *v) { nauvix_varu_set_minimal_KU_time (v, 0, 0.4, 1); }) },
    { "nauvix_varu_set_range_source", with_null_handle ([] (NauvixVaru *v) { nauvix_varu_set_range_source (v, 1); }) },
    { "nauvix_varu_set_range", with_null_handle ([] (NauvixVaru *v) { nauvix_varu_set_range (v, 0, 5.0, 50.0); }) },
    { "nauvix_varu_process_data",
      with_null_handle (process (words, &info, out.program, &out.start_code, &out.range, &out.mode_data)) },
    { "nauvix_varu_process_data", process (NULL, &info, out.program, &out.start_code, &out.range, &out.mode_data) },
    { "nauvix_varu_process_data", process (words, NULL, out.program, &out.start_code, &out.range, &out.mode_data) },
    { "nauvix_varu_process_data", process (words, &info, NULL, &out.start_code, &out.range, &out.mode_data) },
    { "nauvix_varu_process_data", process (words, &info, out.program, NULL, &out.range, &out.mode_data) },
    { "nauvix_varu_process_data", process (words, &info, out.program, &out.start_code, NULL, &out.mode_data) },
    { "nauvix_varu_process_data", process (words, &info, out.program, &out.start_code, &out.range, NULL) },
    { "nauvix_varu_get_max_explotable_factor_quota",
      [] (NauvixVaru *) { EXPECT_EQ (nauvix_varu_get_max_explotable_factor_quota (NULL, 0), 0.0); } },
    { "nauvix_varu_is_need_change_modes",
      [&modes] (NauvixVaru *) { EXPECT_EQ (nauvix_varu_is_need_change_modes (NULL, 20, modes, 2), 0); } },
    { "nauvix_varu_is_need_change_modes",
      [] (NauvixVaru *v) { EXPECT_EQ (nauvix_varu_is_need_change_modes (v, 20, NULL, 2), 0); } },
    { "nauvix_varu_set_auto_mode_performance_criterion",
      with_null_handle ([] (NauvixVaru *v) { nauvix_varu_set_auto_mode_performance_criterion (v, 1); }) },
    { "nauvix_varu_set_depth", with_null_handle ([] (NauvixVaru *v) { nauvix_varu_set_depth (v, 1.0, 2.0); }) },
    { "nauvix_varu_set_modes_info",
      with_null_handle ([&] (NauvixVaru *v) { nauvix_varu_set_modes_info (v, distances, 1, boards, 1, passport, TRUE); }) },
    { "nauvix_varu_set_modes_info",
      [&] (NauvixVaru *v) { nauvix_varu_set_modes_info (v, NULL, 1, boards, 1, passport, TRUE); } },
    { "nauvix_varu_set_modes_info",
      [&] (NauvixVaru *v) { nauvix_varu_set_modes_info (v, distances, 1, NULL, 1, passport, TRUE); } },
    { "nauvix_varu_set_modes_info",
      [&] (NauvixVaru *v) { nauvix_varu_set_modes_info (v, distances, 1, boards, 1, NULL, TRUE); } },
    { "nauvix_varu_set_work_boards_info",
      with_null_handle ([&work] (NauvixVaru *v) { nauvix_varu_set_work_boards_info (v, &work); }) },
    { "nauvix_varu_set_work_boards_info", [] (NauvixVaru *v) { nauvix_varu_set_work_boards_info (v, NULL); } },
  };

  /* The test runner makes criticals fatal; these are expected. */
  GLogLevelFlags fatal = g_log_set_always_fatal (G_LOG_LEVEL_ERROR);
  for (size_t k = 0; k < G_N_ELEMENTS (cases); k++)
    {
      // Several rows name the same function, so the index is needed to tell which one failed.
      SCOPED_TRACE (std::string (cases[k].function) + ", case " + std::to_string (k));
      // Refilled for each row; otherwise one stray write would make the later rows fail too.
      std::memset (&out, 0xA5, sizeof out);
      testing_support::LogCapture log;
      cases[k].call (varu);
      const std::vector<std::string> criticals = log.messages ("Nauvix4TVG", G_LOG_LEVEL_CRITICAL);
      // An ASSERT, because the next line reads criticals[0], which must not happen on an empty
      // vector.
      ASSERT_EQ (criticals.size (), 1u);
      // rfind with start 0 can match at position 0 alone, so this is a prefix test. The colon
      // after the name matters: without it a critical of nauvix_varu_set_range_source would pass
      // for nauvix_varu_set_range.
      EXPECT_EQ (criticals[0].rfind (std::string (cases[k].function) + ": assertion '", 0), 0u) << criticals[0];
      EXPECT_TRUE (out.Untouched ());
    }
  g_log_set_always_fatal (fatal);

  /* Empty strings and lists may come without their arrays. */
  testing_support::LogCapture log;
  std::memset (&out, 0xA5, sizeof out);
  // The count decides: NULL words with a count of 4 had to be refused above, with a count of 0
  // they have to be accepted.
  nauvix_varu_process_data (varu, 0, NULL, 0, &info, 0, out.program, &out.start_code, &out.range,
                            &out.mode_data);
  nauvix_varu_is_need_change_modes (varu, 20, NULL, 0);
  EXPECT_TRUE (log.messages ("Nauvix4TVG", G_LOG_LEVEL_CRITICAL).empty ());
  // No critical alone could also mean a silent early return; changed bytes show that process_data
  // went on to write to its outputs.
  EXPECT_FALSE (out.Untouched ());

  // The live handle got the passport only in calls that had to be refused, and the map not at all,
  // so both can go before the handle.
  g_free (passport);
  g_hash_table_unref (map);
  nauvix_varu_destroy (varu);
}
