#ifndef NAUVIX_VARU_RECORDS_H
#define NAUVIX_VARU_RECORDS_H

#include <glib.h>

G_BEGIN_DECLS

/* Records and enumerations of the flat interface of the automatic TVG
 * library, byte for byte as the callers build or receive them.  Receive
 * channels are numbered 0 to 6, receiver boards 0 to 3. */

/* Description of one received string (18 bytes). */
typedef struct
{
  guint16 signal_code;    /* code of the sonar signal (number of its .ppi record) */
  guint16 milliseconds;   /* time of day of the string */
  guint8  seconds;
  guint8  minutes;
  guint16 hours;
  guint8  skip;           /* 128 or more: the string is ignored */
  guint8  reserved1;      /* copied, not interpreted */
  guint8  reserved2;      /* copied, not interpreted */
  guint16 start_code;     /* gain code in force at the first sample */
  guint8  noise;          /* non-zero: received in the noise slot */
  guint16 flags;          /* 0x4000: the words carry no zero bias */
} StringInfo;

#define NAUVIX_VARU_STRING_NO_BIAS 0x4000

/* Bottom range found for the string's board (48 bytes). */
typedef struct
{
  gint32  state;          /* 2 when the bottom tracker filled the record */
  gint32  time;           /* string time in ms of the result; 0: no result */
  gint32  channel;        /* receive channel of the string */
  gdouble range_min;      /* metres: the bottom distance */
  gdouble range_max;      /* metres: the far end of the useful signal */
  gint32  quality;        /* 1 or above: the far end was found */
  gdouble last;           /* metres: the end of the bottom echo */
} NauvixVaruRangeForVaru;

/* Per-string output of the working-mode recommendation (84 bytes). */
typedef struct
{
  gint32  state;          /* 3: holds a recommendation; -1: none */
  gint32  channel;
  gfloat  near_distance;
  gfloat  middle_distance;
  gfloat  far_distance;
  gfloat  near_level;
  gfloat  middle_level;
  gfloat  far_level;
  gfloat  noise_level;
  gint32  recommendation;
  gfloat  near_slope;
  gfloat  far_slope;
  gint32  noise_known;
  gfloat  recommended_distance;
  gfloat  line_distances[3];   /* fields 15 to 21 are 0 while settling */
  gfloat  line_levels[3];
  gint32  line_count;
} AutoModeChannelData;

/* Records of the mode recommendation; strings are NUL-terminated 8-bit. */
typedef struct
{
  const gchar *name;      /* may be NULL */
  gint32       distance;
} NauvixVaruDistListNode;

typedef struct
{
  const gchar *name;
  const gchar *name_Ru;
  gint32       id;
} NauvixVaruBortModeInf;

typedef struct
{
  const gchar                 *name;
  const gchar                 *name_Ru;
  const NauvixVaruBortModeInf *modes;
  gint32                       nmodes;
} NauvixVaruBoardInfoTech;

typedef struct
{
  gint32  mode;
  gint32  in_use;
  gdouble value1;
  gint32  count;
  gdouble value2;
} NauvixVaruWorkBoardGroup;

typedef struct
{
  gint32                   channel_flags[7];
  gint32                   work_distance;
  NauvixVaruWorkBoardGroup boards[4];
} NauvixVaruWorkBoardsInfo;

/* Complex type given by nauvix_varu_set_complex_type: only the values 34 to
 * 38 (complex types) are told apart from all others. */
typedef guint32 NauvixVaruComplexType;

/* Source of the channels' distance ranges. */
typedef enum
{
  NAUVIX_VARU_RANGE_SOURCE_EXTERNAL = 0,  /* set from outside */
  NAUVIX_VARU_RANGE_SOURCE_BOTTOM   = 1,  /* the library's own bottom detection */
  NAUVIX_VARU_RANGE_SOURCE_OTHER    = 2   /* set from outside, range modes kept */
} NauvixVaruRangeSource;

/* Bit set answered by nauvix_varu_is_need_change_modes. */
typedef enum
{
  NAUVIX_VARU_NEED_CHANGE_MODE          = 1,
  NAUVIX_VARU_NEED_CHANGE_DISTANCE_STEP = 2,
  NAUVIX_VARU_NEED_CHANGE_URGENT        = 4
} NeedChangeModesResult;

#define NAUVIX_VARU_ASSERT_OFFSET(type, field, offset) \
  G_STATIC_ASSERT (G_STRUCT_OFFSET (type, field) == (offset))

G_STATIC_ASSERT (sizeof (StringInfo) == 18);
NAUVIX_VARU_ASSERT_OFFSET (StringInfo, signal_code, 0);
NAUVIX_VARU_ASSERT_OFFSET (StringInfo, milliseconds, 2);
NAUVIX_VARU_ASSERT_OFFSET (StringInfo, seconds, 4);
NAUVIX_VARU_ASSERT_OFFSET (StringInfo, minutes, 5);
NAUVIX_VARU_ASSERT_OFFSET (StringInfo, hours, 6);
NAUVIX_VARU_ASSERT_OFFSET (StringInfo, skip, 8);
NAUVIX_VARU_ASSERT_OFFSET (StringInfo, reserved1, 9);
NAUVIX_VARU_ASSERT_OFFSET (StringInfo, reserved2, 10);
NAUVIX_VARU_ASSERT_OFFSET (StringInfo, start_code, 12);
NAUVIX_VARU_ASSERT_OFFSET (StringInfo, noise, 14);
NAUVIX_VARU_ASSERT_OFFSET (StringInfo, flags, 16);

G_STATIC_ASSERT (sizeof (NauvixVaruRangeForVaru) == 48);
NAUVIX_VARU_ASSERT_OFFSET (NauvixVaruRangeForVaru, state, 0);
NAUVIX_VARU_ASSERT_OFFSET (NauvixVaruRangeForVaru, time, 4);
NAUVIX_VARU_ASSERT_OFFSET (NauvixVaruRangeForVaru, channel, 8);
NAUVIX_VARU_ASSERT_OFFSET (NauvixVaruRangeForVaru, range_min, 16);
NAUVIX_VARU_ASSERT_OFFSET (NauvixVaruRangeForVaru, range_max, 24);
NAUVIX_VARU_ASSERT_OFFSET (NauvixVaruRangeForVaru, quality, 32);
NAUVIX_VARU_ASSERT_OFFSET (NauvixVaruRangeForVaru, last, 40);

G_STATIC_ASSERT (sizeof (AutoModeChannelData) == 84);
NAUVIX_VARU_ASSERT_OFFSET (AutoModeChannelData, channel, 4);
NAUVIX_VARU_ASSERT_OFFSET (AutoModeChannelData, noise_level, 32);
NAUVIX_VARU_ASSERT_OFFSET (AutoModeChannelData, recommendation, 36);
NAUVIX_VARU_ASSERT_OFFSET (AutoModeChannelData, noise_known, 48);
NAUVIX_VARU_ASSERT_OFFSET (AutoModeChannelData, recommended_distance, 52);
NAUVIX_VARU_ASSERT_OFFSET (AutoModeChannelData, line_distances, 56);
NAUVIX_VARU_ASSERT_OFFSET (AutoModeChannelData, line_levels, 68);
NAUVIX_VARU_ASSERT_OFFSET (AutoModeChannelData, line_count, 80);

G_STATIC_ASSERT (sizeof (NauvixVaruWorkBoardGroup) == 32);
NAUVIX_VARU_ASSERT_OFFSET (NauvixVaruWorkBoardGroup, in_use, 4);
NAUVIX_VARU_ASSERT_OFFSET (NauvixVaruWorkBoardGroup, value1, 8);
NAUVIX_VARU_ASSERT_OFFSET (NauvixVaruWorkBoardGroup, count, 16);
NAUVIX_VARU_ASSERT_OFFSET (NauvixVaruWorkBoardGroup, value2, 24);
G_STATIC_ASSERT (sizeof (NauvixVaruWorkBoardsInfo) == 160);
NAUVIX_VARU_ASSERT_OFFSET (NauvixVaruWorkBoardsInfo, work_distance, 28);
NAUVIX_VARU_ASSERT_OFFSET (NauvixVaruWorkBoardsInfo, boards, 32);

G_STATIC_ASSERT (sizeof (NauvixVaruComplexType) == 4);
G_STATIC_ASSERT (sizeof (NauvixVaruRangeSource) == 4);
G_STATIC_ASSERT (sizeof (NeedChangeModesResult) == 4);

#if GLIB_SIZEOF_VOID_P == 8
G_STATIC_ASSERT (sizeof (NauvixVaruDistListNode) == 16);
NAUVIX_VARU_ASSERT_OFFSET (NauvixVaruDistListNode, distance, 8);
G_STATIC_ASSERT (sizeof (NauvixVaruBortModeInf) == 24);
NAUVIX_VARU_ASSERT_OFFSET (NauvixVaruBortModeInf, name_Ru, 8);
NAUVIX_VARU_ASSERT_OFFSET (NauvixVaruBortModeInf, id, 16);
G_STATIC_ASSERT (sizeof (NauvixVaruBoardInfoTech) == 32);
NAUVIX_VARU_ASSERT_OFFSET (NauvixVaruBoardInfoTech, name_Ru, 8);
NAUVIX_VARU_ASSERT_OFFSET (NauvixVaruBoardInfoTech, modes, 16);
NAUVIX_VARU_ASSERT_OFFSET (NauvixVaruBoardInfoTech, nmodes, 24);
#endif

G_END_DECLS

#endif /* NAUVIX_VARU_RECORDS_H */
