#ifndef VARNEL_OSC_ENUMS_H
#define VARNEL_OSC_ENUMS_H

#include <glib.h>

#include "varnel-osc-export.h"

G_BEGIN_DECLS

/* The oscilloscope's enumerations.  Each has a stable text id, used in
 * schema files, parameter keys and key files, and a display name looked
 * up in the "varnelosc" translation domain.  All functions may be called
 * from any thread; the strings and lists they return are static. */

typedef enum
{
  VARNEL_PROCESS_INVALID   = 0,
  VARNEL_PROCESS_REAL      = 1,
  VARNEL_PROCESS_AMPLITUDE = 2,
  VARNEL_PROCESS_TVG       = 3,
  VARNEL_PROCESS_COMPLEX   = 4,
  VARNEL_PROCESS_SIGNAL    = 5,
  VARNEL_PROCESS_DEPTH     = 6,
  VARNEL_PROCESS_IMPORT    = 7,
  VARNEL_PROCESS_LOG       = 8,
  VARNEL_PROCESS_SPECTRUM  = 9,
  VARNEL_PROCESS_BINARY    = 10
} VarnelProcessType;

typedef enum
{
  VARNEL_SCOPE_ACOUSTIC = 0,
  VARNEL_SCOPE_SPECTRUM = 1,
  VARNEL_SCOPE_LOG      = 2
} VarnelScopeType;

typedef enum
{
  VARNEL_OPERATION_NONE  = 0,
  VARNEL_OPERATION_SUM   = 1,
  VARNEL_OPERATION_SUB   = 2,
  VARNEL_OPERATION_MUL   = 3,
  VARNEL_OPERATION_PHASE = 4
} VarnelOperationType;

/* x unit of acoustic scopes. */
typedef enum
{
  VARNEL_DISTANCE_M     = 0,
  VARNEL_DISTANCE_S     = 1,
  VARNEL_DISTANCE_MS    = 2,
  VARNEL_DISTANCE_US    = 3,
  VARNEL_DISTANCE_POINT = 4
} VarnelDistanceType;

/* x unit of spectrum scopes. */
typedef enum
{
  VARNEL_FREQUENCY_HZ    = 0,
  VARNEL_FREQUENCY_KHZ   = 1,
  VARNEL_FREQUENCY_POINT = 2
} VarnelFrequencyType;

/* y unit of acoustic scopes. */
typedef enum
{
  VARNEL_YMEASURE_V    = 0,
  VARNEL_YMEASURE_MV   = 1,
  VARNEL_YMEASURE_NORM = 2
} VarnelYmeasureType;

/* y unit of spectrum scopes. */
typedef enum
{
  VARNEL_YMEASURE_EXT_V    = 0,
  VARNEL_YMEASURE_EXT_MV   = 1,
  VARNEL_YMEASURE_EXT_NORM = 2,
  VARNEL_YMEASURE_EXT_DBV  = 3
} VarnelYmeasureExtType;

/* Statistics computed over a range of a channel's samples, as a bit set. */
typedef enum
{
  VARNEL_MATH_AVR = 1,  /* average */
  VARNEL_MATH_AVS = 2,  /* average of squares */
  VARNEL_MATH_AVD = 4,  /* deviation */
  VARNEL_MATH_MIN = 8,  /* minimum */
  VARNEL_MATH_MAX = 16  /* maximum */
} VarnelMathFlags;

/* For every enumeration: the id of a value (NULL when no entry has it),
 * its translated display name (NULL when none), the value of an id (0
 * for NULL or an unknown id) and, for four of them, the values in
 * ascending order with their number in count (not to be freed). */

VARNEL_OSC_EXPORT const gchar *varnel_process_get_id_by_type        (gint         type);
VARNEL_OSC_EXPORT const gchar *varnel_process_get_name_by_type      (gint         type);
VARNEL_OSC_EXPORT gint         varnel_process_get_type_by_id        (const gchar *id);

VARNEL_OSC_EXPORT const gchar *varnel_scope_get_id_by_type          (gint         type);
VARNEL_OSC_EXPORT const gchar *varnel_scope_get_name_by_type        (gint         type);
VARNEL_OSC_EXPORT gint         varnel_scope_get_type_by_id          (const gchar *id);

VARNEL_OSC_EXPORT const gchar *varnel_operation_get_id_by_type      (gint         type);
VARNEL_OSC_EXPORT const gchar *varnel_operation_get_name_by_type    (gint         type);
VARNEL_OSC_EXPORT gint         varnel_operation_get_type_by_id      (const gchar *id);

VARNEL_OSC_EXPORT const gchar *varnel_distance_get_id_by_type       (gint         type);
VARNEL_OSC_EXPORT const gchar *varnel_distance_get_name_by_type     (gint         type);
VARNEL_OSC_EXPORT gint         varnel_distance_get_type_by_id       (const gchar *id);
VARNEL_OSC_EXPORT const gint  *varnel_distance_list                 (guint32     *count);

VARNEL_OSC_EXPORT const gchar *varnel_frequency_get_id_by_type      (gint         type);
VARNEL_OSC_EXPORT const gchar *varnel_frequency_get_name_by_type    (gint         type);
VARNEL_OSC_EXPORT gint         varnel_frequency_get_type_by_id      (const gchar *id);
VARNEL_OSC_EXPORT const gint  *varnel_frequency_list                (guint32     *count);

VARNEL_OSC_EXPORT const gchar *varnel_ymeasure_get_id_by_type       (gint         type);
VARNEL_OSC_EXPORT const gchar *varnel_ymeasure_get_name_by_type     (gint         type);
VARNEL_OSC_EXPORT gint         varnel_ymeasure_get_type_by_id       (const gchar *id);
VARNEL_OSC_EXPORT const gint  *varnel_ymeasure_list                 (guint32     *count);

VARNEL_OSC_EXPORT const gchar *varnel_ymeasure_ext_get_id_by_type   (gint         type);
VARNEL_OSC_EXPORT const gchar *varnel_ymeasure_ext_get_name_by_type (gint         type);
VARNEL_OSC_EXPORT gint         varnel_ymeasure_ext_get_type_by_id   (const gchar *id);
VARNEL_OSC_EXPORT const gint  *varnel_ymeasure_ext_list             (guint32     *count);

G_END_DECLS

#endif /* VARNEL_OSC_ENUMS_H */
