#ifndef NAUVIX_ACOUSTIC_DATA_INFO_H
#define NAUVIX_ACOUSTIC_DATA_INFO_H

#include <stddef.h>

#include "nauvix-buffer.h"

G_BEGIN_DECLS

/* Description of the data of one sonar source channel: 112 bytes, passed
 * by pointer and copied by whoever keeps it.  The layout is fixed (byte
 * offsets in the comments, little-endian, natural alignment; the gaps
 * after the 32-bit fields are padding).  Fields that no sender fills are
 * reserved and hold 0. */
typedef struct
{
  NauvixDataType data_type;        /*   0: type of the samples */
  gdouble        data_rate;        /*   8: sampling rate, Hz */

  struct
  {
    gdouble      frequency;        /*  16: centre frequency, Hz */
    gdouble      bandwidth;        /*  24: bandwidth, Hz, not negative */
    gdouble      heterodyne;       /*  32: heterodyne frequency, Hz; 0 when
                                    *      the spectrum is not shifted */
  } signal;

  struct
  {
    gdouble      reserved0;        /*  40 */
    gdouble      value_b;          /*  48: antenna value B of the channel */
    gdouble      reserved1;        /*  56 */
    gdouble      reserved2;        /*  64 */
    gdouble      value_a;          /*  72: antenna value A of the channel */
    gdouble      reserved3;        /*  80 */
    guint32      group;            /*  88: antenna group, 0, 1 or 2 */
  } antenna;

  struct
  {
    gdouble      voltage_scale;    /*  96: volts of a full-scale sample */
    guint32      reserved;         /* 104 */
  } adc;
} NauvixAcousticDataInfo;

G_STATIC_ASSERT (sizeof (NauvixDataType) == 4);
G_STATIC_ASSERT (sizeof (NauvixAcousticDataInfo) == 112);
G_STATIC_ASSERT (offsetof (NauvixAcousticDataInfo, data_type) == 0);
G_STATIC_ASSERT (offsetof (NauvixAcousticDataInfo, data_rate) == 8);
G_STATIC_ASSERT (offsetof (NauvixAcousticDataInfo, signal.frequency) == 16);
G_STATIC_ASSERT (offsetof (NauvixAcousticDataInfo, signal.bandwidth) == 24);
G_STATIC_ASSERT (offsetof (NauvixAcousticDataInfo, signal.heterodyne) == 32);
G_STATIC_ASSERT (offsetof (NauvixAcousticDataInfo, antenna.reserved0) == 40);
G_STATIC_ASSERT (offsetof (NauvixAcousticDataInfo, antenna.value_b) == 48);
G_STATIC_ASSERT (offsetof (NauvixAcousticDataInfo, antenna.reserved1) == 56);
G_STATIC_ASSERT (offsetof (NauvixAcousticDataInfo, antenna.reserved2) == 64);
G_STATIC_ASSERT (offsetof (NauvixAcousticDataInfo, antenna.value_a) == 72);
G_STATIC_ASSERT (offsetof (NauvixAcousticDataInfo, antenna.reserved3) == 80);
G_STATIC_ASSERT (offsetof (NauvixAcousticDataInfo, antenna.group) == 88);
G_STATIC_ASSERT (offsetof (NauvixAcousticDataInfo, adc.voltage_scale) == 96);
G_STATIC_ASSERT (offsetof (NauvixAcousticDataInfo, adc.reserved) == 104);

G_END_DECLS

#endif /* NAUVIX_ACOUSTIC_DATA_INFO_H */
