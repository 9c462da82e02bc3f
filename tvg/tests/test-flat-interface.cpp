/* Runs the C tests of the flat interface (test-flat-interface.c). */
#include <gtest/gtest.h>

#include "flat-tests.h"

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
