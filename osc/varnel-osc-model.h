#ifndef VARNEL_OSC_MODEL_H
#define VARNEL_OSC_MODEL_H

#include <nauvix-acoustic-data-info.h>
#include <nauvix-data-player.h>
#include <nauvix-data-schema.h>
#include <nauvix-db.h>
#include <nauvix-param-list.h>

#include "varnel-osc-processor.h"
#include "varnel-process.h"

G_BEGIN_DECLS

/* One scope of the model, read in place; the model owns it and its
 * strings and arrays while it lives. */
typedef struct
{
  gint32                 id;             /* random, non-zero */
  gint32                 type;           /* VarnelScopeType */
  gchar                 *path;           /* the scope key */
  gchar                 *name;
  gboolean               info;
  gboolean               bipolar;        /* a channel's values can be negative */
  gboolean               chain;
  gboolean               vmarker;
  gboolean               hmarker;
  gint32                 prev_xmeasure;  /* x unit before the last change */
  gint32                 xmeasure;       /* VarnelDistanceType or VarnelFrequencyType */
  gint32                 ymeasure;       /* VarnelYmeasureType or VarnelYmeasureExtType */
  gdouble                norm_bottom;
  gdouble                norm_top;
  gdouble                sound_velocity; /* m/s, 0 without the key */
  NauvixAcousticDataInfo data_info;
  guint32                max_count;      /* largest count of its channels at the last update */
  gint32                *channel_ids;    /* schema order, re before im */
  guint32                channel_count;
} VarnelOscScopeInfo;

/* One drawn curve: complex, signal and binary channels give two (re, im). */
typedef struct
{
  gint32                 id;             /* random, non-zero */
  gchar                 *path;           /* SCOPE/CHANNEL, or .../re and .../im */
  gchar                 *name;           /* with "-re" or "-im" for the parts */
  gint32                 part;           /* 1 re or whole, 0 im */
  gboolean               show;
  gint32                 draw_type;
  gchar                 *color;
  gdouble                value_scale;    /* 0.01 for tvg channels */
  gdouble                value_shift;
  gdouble                time_shift;
  NauvixAcousticDataInfo data_info;
  guint32                count;          /* samples at the last "ready" */
  gdouble                y1;             /* last view y1 / value scale */
  gdouble                y2;
  VarnelProcess          process;
} VarnelOscChannelInfo;

/* The oscilloscope's state: scope and channel records built from a data
 * schema of VarnelOscSchema, the processes of the channels registered with
 * the processor, and the player whose "ready" refreshes them.
 *
 * Properties "processor", "player", "schema" (construct only).
 * Signals, on the player's main context (run last):
 *   "update" (gint scope id): the scope's records or sample counts changed;
 *   "ready" (gint64 time): the data of the player time is processed.
 * Use the model on the main context of the player. */

#define VARNEL_TYPE_OSC_MODEL (varnel_osc_model_get_type ())
VARNEL_OSC_EXPORT
G_DECLARE_FINAL_TYPE (VarnelOscModel, varnel_osc_model, VARNEL, OSC_MODEL, GObject)

/* New model holding a reference to each argument; NULL, with a warning,
 * when one is missing. */
VARNEL_OSC_EXPORT VarnelOscModel *varnel_osc_model_new (VarnelOscProcessor *processor,
                                                        NauvixDataPlayer   *player,
                                                        NauvixDataSchema   *schema);

VARNEL_OSC_EXPORT void varnel_osc_model_track_set (VarnelOscModel *model,
                                                   NauvixDB       *db,
                                                   const gchar    *project,
                                                   const gchar    *track);

/* The model's own arrays and records (borrowed); NULL for none, the count
 * then left as it was (scope list) or 0. */
VARNEL_OSC_EXPORT const gint32         *varnel_osc_model_scope_list       (VarnelOscModel *model,
                                                                           guint32        *count);
VARNEL_OSC_EXPORT VarnelOscScopeInfo   *varnel_osc_model_scope_get_info   (VarnelOscModel *model,
                                                                           gint32          scope_id);
VARNEL_OSC_EXPORT const gint32         *varnel_osc_model_channel_list     (VarnelOscModel *model,
                                                                           gint32          scope_id,
                                                                           guint32        *count);
VARNEL_OSC_EXPORT VarnelOscChannelInfo *varnel_osc_model_channel_get_info (VarnelOscModel *model,
                                                                           gint32          channel_id);

/* The channel's samples (the processor's, valid until the next "ready"). */
VARNEL_OSC_EXPORT const gfloat *varnel_osc_model_channel_get_data  (VarnelOscModel *model,
                                                                    gint32          channel_id,
                                                                    guint32        *count);
VARNEL_OSC_EXPORT gdouble       varnel_osc_model_channel_get_depth (VarnelOscModel *model,
                                                                    gint32          channel_id);
VARNEL_OSC_EXPORT VarnelOscLogRecord *const *varnel_osc_model_channel_get_log (VarnelOscModel *model,
                                                                               gint32          channel_id,
                                                                               guint32        *count);
/* value: re, then im. */
VARNEL_OSC_EXPORT gboolean varnel_osc_model_channel_get_math (VarnelOscModel     *model,
                                                              gint32              channel_id,
                                                              gint                flag,
                                                              gint64             *first,
                                                              gint64             *last,
                                                              NauvixComplexFloat *value);

/* Seconds. */
VARNEL_OSC_EXPORT gdouble varnel_osc_model_cur_time_get (VarnelOscModel *model);
VARNEL_OSC_EXPORT gdouble varnel_osc_model_max_time_get (VarnelOscModel *model);

VARNEL_OSC_EXPORT void varnel_osc_model_marker_show (VarnelOscModel *model,
                                                     gint32          scope_id,
                                                     gboolean        vertical,
                                                     gboolean        show);

VARNEL_OSC_EXPORT void varnel_osc_model_scope_get_norm_view (VarnelOscModel *model,
                                                             gint32          scope_id,
                                                             gdouble        *bottom,
                                                             gdouble        *top);

/* Static unit lists and names of the scope's axes. */
VARNEL_OSC_EXPORT const gint  *varnel_osc_model_scope_list_xmeasure (VarnelOscModel *model,
                                                                     gint32          scope_id,
                                                                     guint32        *count);
VARNEL_OSC_EXPORT const gint  *varnel_osc_model_scope_list_ymeasure (VarnelOscModel *model,
                                                                     gint32          scope_id,
                                                                     guint32        *count);
VARNEL_OSC_EXPORT const gchar *varnel_osc_model_scope_xmeasure_name (VarnelOscModel *model,
                                                                     gint32          scope_id,
                                                                     gint            unit);
VARNEL_OSC_EXPORT const gchar *varnel_osc_model_scope_ymeasure_name (VarnelOscModel *model,
                                                                     gint32          scope_id,
                                                                     gint            unit);
VARNEL_OSC_EXPORT void         varnel_osc_model_scope_set_prev_xmeasure (VarnelOscModel *model,
                                                                         gint32          scope_id,
                                                                         gint            unit);

/* The statistics window of the scope's channels: x in the scope's x unit,
 * y in displayed values. */
VARNEL_OSC_EXPORT void varnel_osc_model_scope_set_view (VarnelOscModel *model,
                                                        gint32          scope_id,
                                                        gdouble         x1,
                                                        gdouble         x2,
                                                        gdouble         y1,
                                                        gdouble         y2);

/* Unit conversions in place (NULL values are skipped).  A conversion that
 * would divide by zero or take the logarithm of a value <= 0 leaves the
 * value unchanged. */
VARNEL_OSC_EXPORT void varnel_osc_model_distance_convert  (VarnelOscModel *model,
                                                           gint            from,
                                                           gint            to,
                                                           gdouble         data_rate,
                                                           gdouble         sound_velocity,
                                                           gdouble        *a,
                                                           gdouble        *b);
VARNEL_OSC_EXPORT void varnel_osc_model_frequency_convert (VarnelOscModel *model,
                                                           gint            from,
                                                           gint            to,
                                                           gdouble         frequency,
                                                           gdouble         data_rate,
                                                           guint32         count,
                                                           gdouble        *a,
                                                           gdouble        *b);
VARNEL_OSC_EXPORT void varnel_osc_model_ymeasure_convert  (VarnelOscModel *model,
                                                           gint            from,
                                                           gint            to,
                                                           gdouble         voltage_scale,
                                                           gdouble        *a,
                                                           gdouble        *b);

/* Applies a parameter list (paths of the data schema, "/SCOPE/KEY", plus
 * the model's own "xmeasure", "chain", "vmarker" and "hmarker"): the
 * records change, changed processes are queued with the processor. */
VARNEL_OSC_EXPORT void             varnel_osc_model_param_set    (VarnelOscModel  *model,
                                                                  NauvixParamList *list);
/* The values the model changes by itself (new list). */
VARNEL_OSC_EXPORT NauvixParamList *varnel_osc_model_param_get    (VarnelOscModel  *model);
/* Writes the parameter key file that a VarnelOscSchema reads back; FALSE
 * for a NULL path or a file that cannot be saved. */
VARNEL_OSC_EXPORT gboolean         varnel_osc_model_param_export (VarnelOscModel  *model,
                                                                  const gchar     *path);

G_END_DECLS

#endif /* VARNEL_OSC_MODEL_H */
