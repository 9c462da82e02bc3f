#ifndef TVG_TESTS_FLAT_TESTS_H
#define TVG_TESTS_FLAT_TESTS_H

/* Tests of the flat interface, written in C against the public header;
 * each answers its number of failed checks (reported on standard error). */

#include <glib.h>

G_BEGIN_DECLS

int flat_test_out_of_range_channels (void);
int flat_test_skip_and_noise_strings (void);
int flat_test_range_sources (void);
int flat_test_set_range (void);
int flat_test_shared_board (void);
int flat_test_sound_speed (void);
int flat_test_mode_change_answers (void);
int flat_test_modes_info_traces (void);
int flat_test_work_boards_traces (void);
int flat_test_mode_data (void);
int flat_test_strongest_echo (void);
int flat_test_gain_programs (void);
int flat_test_robustness (void);

G_END_DECLS

#endif /* TVG_TESTS_FLAT_TESTS_H */
