/*
 * Looks up the constants of one PGL version in a static table and writes them into the caller's
 * packed little-endian record. A lookup first fills the record with defaults and then lays the
 * matching row over them, so a field that Row lacks keeps its default. Without a match the
 * defaults stay and the model code becomes DELKA_PGL_CONST_NO_MODEL, which is the sole sign of
 * failure. The table is constant and nothing else is shared, so calls on different records may run
 * at the same time.
 */
#include "delka-register-const.h"
#include "delka-ep.h"

#include <cstring>
#include <initializer_list>

namespace {

/* The fields that the system reads, shared by the versions of one row. */
struct Row
{
  // The table fills a Row by position, so a member added or moved here must be added or moved in
  // each row as well. An initializer_list only refers to its numbers; those of the static table
  // live as long as the table does.
  std::initializer_list<guint16> versions;
  gdouble clock;
  guint8  sync;
  guint8  time_format;
  gfloat  delay;
  guint8  layout;
  guint8  kinds[4];
  guint32 granularity;
  // Twice the granularity in every row: 726 beside 363, 2048 beside 1024.
  guint32 second_granularity;
  gint32  min_samples;
  guint32 held[4];
  guint32 max_samples;
  gfloat  factor;
  guint32 rdac;
  guint32 gains;
  guint8  complex;
  guint8  transient;
  gfloat  gap;
  guint32 min_m[4];
  guint32 max_m[4];
};

// 2 to the power of 24. It serves both as a column value and as the default of max_samples.
const guint32 MAX24 = 16777216;

/* Versions | clock sync time delay layout | kinds | granularity | held | max samples
 * factor rdac gains complex transient gap | min m | max m */
const Row table[] = {
  { { 0x11, 0x21 },            125, 0, 3, 2, 0, { 2, 255, 255, 255 }, 363, 726, 16,   { 17, 0, 0, 0 },    65536, 1.2f, 512, 512, 2, 25, 0.0f, { 10, 10, 0, 0 },   { 100, 100, 0, 0 } },
  { { 0x31 },                  125, 2, 2, 1, 0, { 0, 1, 0, 1 },       363, 726, 16,   { 0, 0, 0, 0 },     MAX24, 1.2f, 0,   256, 2, 1,  0.1f, { 10, 10, 10, 10 }, { 120, 120, 120, 120 } },
  { { 0x463 },                 100, 1, 1, 4, 0, { 10, 255, 255, 255 },363, 726, 16,   { 0, 0, 0, 0 },     65536, 1.1f, 512, 512, 1, 0,  0.1f, { 10, 10, 0, 0 },   { 0, 0, 0, 0 } },
  { { 0x474, 0x475, 0x476 },   125, 0, 1, 4, 0, { 0, 0, 0, 0 },       363, 726, 16,   { 0, 0, 0, 0 },     65536, 1.1f, 512, 512, 1, 0,  0.1f, { 10, 10, 0, 0 },   { 0, 0, 0, 0 } },
  { { 0x503, 0x504, 0x507 },   125, 0, 3, 2, 1, { 3, 4, 255, 255 },   1024, 2048, 1024, { 17, 17, 0, 0 }, 65536, 1.2f, 512, 512, 2, 25, 0.0f, { 10, 10, 0, 0 },   { 100, 100, 0, 0 } },
  { { 0x505 },                 125, 0, 2, 2, 0, { 0, 1, 2, 255 },     363, 726, 16,   { 17, 17, 17, 0 },  65536, 1.2f, 512, 512, 2, 17, 0.1f, { 10, 10, 10, 0 },  { 300, 300, 120, 0 } },
  { { 0x506, 0x509 },          125, 0, 2, 2, 1, { 3, 4, 255, 255 },   363, 726, 16,   { 17, 17, 0, 0 },   65536, 1.2f, 512, 512, 2, 25, 0.0f, { 10, 10, 0, 0 },   { 120, 120, 0, 0 } },
  { { 0x508 },                 125, 0, 2, 2, 0, { 0, 1, 2, 255 },     363, 726, 16,   { 17, 17, 17, 0 },  65536, 1.2f, 512, 512, 2, 17, 0.1f, { 10, 10, 10, 0 },  { 1500, 1500, 500, 0 } },
  { { 0x50A },                 125, 1, 2, 1, 2, { 3, 4, 5, 255 },     363, 726, 16,   { 12, 12, 8, 0 },   MAX24, 1.2f, 256, 512, 2, 2,  0.1f, { 10, 10, 10, 0 },  { 120, 120, 100, 0 } },
  { { 0x50B, 0x50E, 0x50F },   125, 1, 2, 1, 0, { 0, 1, 2, 255 },     363, 726, 16,   { 17, 17, 17, 0 },  MAX24, 1.2f, 256, 512, 2, 17, 0.1f, { 10, 10, 10, 0 },  { 300, 300, 120, 0 } },
  { { 0x50C },                 125, 1, 2, 1, 0, { 0, 1, 2, 255 },     363, 726, 16,   { 17, 17, 17, 0 },  MAX24, 1.2f, 256, 512, 2, 17, 0.1f, { 10, 10, 10, 0 },  { 1500, 1500, 500, 0 } },
  { { 0x510, 0x511, 0x521 },   125, 1, 2, 1, 0, { 0, 1, 2, 255 },     363, 726, 16,   { 17, 17, 17, 0 },  MAX24, 1.2f, 0,   512, 2, 17, 0.1f, { 10, 10, 10, 0 },  { 120, 120, 30, 0 } },
  { { 0x516, 0x519, 0x546, 0x547, 0x549, 0x5F6 },
                               125, 1, 2, 1, 0, { 3, 4, 255, 255 },   363, 726, 16,   { 17, 17, 0, 0 },   MAX24, 1.2f, 256, 512, 2, 25, 0.0f, { 10, 10, 0, 0 },   { 120, 120, 0, 0 } },
  { { 0x51A, 0x52A },          125, 1, 2, 1, 4, { 0, 1, 5, 255 },     363, 726, 16,   { 17, 17, 8, 0 },   MAX24, 1.2f, 0,   512, 2, 2,  0.1f, { 10, 10, 10, 0 },  { 120, 120, 100, 0 } },
  { { 0x51C },                 125, 1, 2, 1, 0, { 0, 1, 2, 255 },     363, 726, 16,   { 17, 17, 17, 0 },  MAX24, 1.2f, 0,   512, 2, 17, 0.1f, { 10, 10, 10, 0 },  { 1500, 1500, 500, 0 } },
  { { 0x51F },                 125, 1, 2, 1, 0, { 0, 1, 2, 255 },     363, 726, 16,   { 17, 17, 17, 0 },  MAX24, 1.2f, 0,   512, 2, 17, 0.1f, { 10, 10, 10, 0 },  { 300, 300, 120, 0 } },
  { { 0x524 },                 125, 2, 2, 1, 0, { 0, 1, 2, 255 },     363, 726, 16,   { 17, 17, 17, 0 },  MAX24, 1.2f, 256, 512, 2, 17, 0.1f, { 10, 10, 10, 0 },  { 1500, 1500, 500, 0 } },
  { { 0x533, 0x534, 0x535 },   125, 1, 2, 1, 0, { 6, 255, 255, 255 }, 363, 726, 16,   { 0, 0, 0, 0 },     MAX24, 1.2f, 0,   512, 2, 0,  0.0f, { 10, 10, 0, 0 },   { 100, 100, 0, 0 } },
  { { 0x536 },                 125, 1, 2, 1, 0, { 10, 2, 255, 255 },  363, 726, 16,   { 0, 0, 0, 0 },     MAX24, 1.2f, 0,   512, 2, 0,  0.0f, { 10, 10, 0, 0 },   { 300, 300, 0, 0 } },
  { { 0x53A },                 125, 2, 2, 1, 0, { 255, 255, 5, 255 }, 363, 726, 16,   { 0, 0, 17, 0 },    MAX24, 1.2f, 0,   512, 2, 2,  0.1f, { 10, 10, 0, 0 },   { 0, 0, 120, 0 } },
  { { 0x53F, 0x5FF },          125, 1, 2, 1, 0, { 0, 1, 2, 2 },       363, 726, 16,   { 17, 17, 17, 17 }, MAX24, 1.2f, 0,   512, 2, 17, 0.1f, { 10, 10, 10, 10 }, { 1500, 1500, 500, 500 } },
  { { 0x543, 0x590, 0x5A0 },   125, 1, 2, 1, 5, { 0, 1, 2, 255 },     363, 726, 16,   { 0, 0, 0, 0 },     MAX24, 1.2f, 0,   512, 2, 0,  0.1f, { 10, 10, 10, 0 },  { 300, 300, 120, 0 } },
  { { 0x551, 0x552 },          125, 1, 2, 1, 0, { 0, 1, 2, 255 },     363, 726, 16,   { 17, 17, 17, 0 },  MAX24, 1.2f, 0,   512, 2, 2,  0.1f, { 10, 10, 10, 0 },  { 1500, 300, 500, 0 } },
  { { 0x553, 0x554 },          125, 2, 2, 1, 0, { 0, 1, 2, 255 },     363, 726, 16,   { 17, 17, 17, 0 },  MAX24, 1.2f, 0,   512, 2, 2,  0.1f, { 10, 10, 10, 0 },  { 1500, 300, 500, 0 } },
};

// The record is packed, so clock, for one, starts at the odd-sized offset 2. Writing by byte
// offset through delka_le_set_* avoids misaligned access and fixes the byte order on any host.
#define AT(field) offsetof (DelkaPglConst, field)

// Must run before set_row(), because it clears the whole record and would wipe the constants of a
// row.
void
set_defaults (guint32 version, guint8 *r)
{
  // Gives a defined value to the fields not set below. One result is that an unknown version shows
  // board kind 0 four times, not the 255 that means no board, so the model code has to be checked
  // first.
  std::memset (r, 0, DELKA_PGL_CONST_SIZE);
  // The cast drops bits above 15, but such a version matches no 16-bit table entry, so its model
  // code is overwritten with DELKA_PGL_CONST_NO_MODEL in the end.
  delka_le_set_u16 (r, AT (model_code), (guint16) version);
  delka_le_set_f64 (r, AT (clock), 125.0);
  delka_le_set_i32 (r, AT (min_samples), 16);
  delka_le_set_u32 (r, AT (max_samples), MAX24);
  delka_le_set_u32 (r, AT (rdac_count), 512);
  delka_le_set_u32 (r, AT (unk_68), 256);
  delka_le_set_u8 (r, AT (unk_72), 16);
  delka_le_set_u32 (r, AT (gain_count), 512);
  const guint8 unk_77[3] = { 10, 2, 2 };
  std::memcpy (r + AT (unk_77), unk_77, sizeof unk_77);
  delka_le_set_u8 (r, AT (complex), 2);
  delka_le_set_f32 (r, AT (pulse_gap), 0.1f);
  for (gsize i = 0; i < 4; i++)
    {
      // The step is the size of one element: for i = 3 this writes at 90 + 24 = 114 and ends at
      // 122, exactly where unk_122 begins.
      delka_le_set_f64 (r, AT (unk_90) + 8 * i, -1.0);
      delka_le_set_f64 (r, AT (unk_122) + 8 * i, -1.0);
      delka_le_set_u32 (r, AT (unk_154) + 4 * i, G_MAXUINT32);
      delka_le_set_u8 (r, AT (unk_186) + i, 38);
      delka_le_set_i32 (r, AT (unk_270) + 4 * i, 255);
    }
  // Only the first two boards get a default minimum; the other two keep the 0 of the memset.
  delka_le_set_u32 (r, AT (min_distance), 10);
  delka_le_set_u32 (r, AT (min_distance) + 4, 10);
}

// Overwrites every field that Row has a column for. The model code and the unk_* fields are left
// alone, so they must already hold what set_defaults() wrote.
void
set_row (const Row &row, guint8 *r)
{
  delka_le_set_f64 (r, AT (clock), row.clock);
  delka_le_set_u8 (r, AT (sync), row.sync);
  delka_le_set_u8 (r, AT (time_format), row.time_format);
  delka_le_set_f32 (r, AT (receive_delay), row.delay);
  delka_le_set_u8 (r, AT (board_layout), row.layout);
  delka_le_set_u32 (r, AT (sample_granularity), row.granularity);
  delka_le_set_u32 (r, AT (second_granularity), row.second_granularity);
  delka_le_set_i32 (r, AT (min_samples), row.min_samples);
  delka_le_set_u32 (r, AT (max_samples), row.max_samples);
  delka_le_set_f32 (r, AT (delay_factor), row.factor);
  delka_le_set_u32 (r, AT (rdac_count), row.rdac);
  delka_le_set_u32 (r, AT (gain_count), row.gains);
  delka_le_set_u8 (r, AT (complex), row.complex);
  delka_le_set_u8 (r, AT (transient), row.transient);
  delka_le_set_f32 (r, AT (pulse_gap), row.gap);
  for (gsize i = 0; i < 4; i++)
    {
      // One byte per board, so the offset grows by 1 here and by 4 for the 32-bit arrays below.
      delka_le_set_u8 (r, AT (board_kind) + i, row.kinds[i]);
      delka_le_set_u32 (r, AT (held_samples) + 4 * i, row.held[i]);
      delka_le_set_u32 (r, AT (min_distance) + 4 * i, row.min_m[i]);
      delka_le_set_u32 (r, AT (max_distance) + 4 * i, row.max_m[i]);
    }
}

} // namespace

// For 0x553 the search stops at the row { 0x553, 0x554 }: the record gets sync 2, no RDAC codes
// and maximum distances 1500, 300, 500 and 0, with model code 0x553. For 0x999 no row matches, so
// it keeps the clock of 125 and 512 RDAC codes from the defaults, with model code 0xFFFF.
void
delka_register_const_get_PGL_by_version (guint32        version,
                                         DelkaPglConst *record)
{
  g_return_if_fail (record != NULL);
  guint8 *r = (guint8 *) record;

  // Done before the search so that both outcomes leave a completely written record, whatever the
  // caller's memory held.
  set_defaults (version, r);
  for (const Row &row : table)
    for (guint16 v : row.versions)
      if (v == version)
        {
          // The first match wins, so a version entered in two rows would take its values from the
          // upper one.
          set_row (row, r);
          return;
        }
  // Must follow set_defaults(), which has put the requested version here.
  delka_le_set_u16 (r, AT (model_code), DELKA_PGL_CONST_NO_MODEL);
}
