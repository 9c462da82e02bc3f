#ifndef VARNEL_OSC_SCHEMA_H
#define VARNEL_OSC_SCHEMA_H

#include <nauvix-data-schema.h>
#include <nauvix-source.h>

#include <glib-object.h>

#include "varnel-osc-enums.h"
#include "varnel-osc-export.h"

G_BEGIN_DECLS

/* Describes an oscilloscope (scopes and their channels) and builds its
 * data schema.  Three places give the description, in this order: the
 * schema file (XML) and the parameter key file named at construction, whose
 * values override the file's, then the add and set calls made before
 * varnel_osc_schema_bind.  The keys of a scope or channel come from the
 * templates of the library's resource "/org/nauvix/schemas/osc-schema.xml"
 * chosen by scope type and process type.
 *
 * Scope and channel keys are non-empty and hold no "/"; the key paths
 * (/SCOPE/CHANNEL/view/color ...) fit into 128 bytes.  Refusals and file
 * errors are warnings of the domain "VarnelOsc".
 *
 * Properties "schema_uri" and "params_uri" (strings, construct only).  An
 * object belongs to one thread at a time; the colour palette of open
 * colours is shared by every object of the process. */

#define VARNEL_TYPE_OSC_SCHEMA (varnel_osc_schema_get_type ())
VARNEL_OSC_EXPORT
G_DECLARE_FINAL_TYPE (VarnelOscSchema, varnel_osc_schema, VARNEL, OSC_SCHEMA, GObject)

/* A new empty description (new object). */
VARNEL_OSC_EXPORT VarnelOscSchema *varnel_osc_schema_new           (void);

/* A new object; a given schema file is read now, with the values of the
 * parameter file over it.  The object exists whatever the files hold. */
VARNEL_OSC_EXPORT VarnelOscSchema *varnel_osc_schema_new_from_file (const gchar     *schema_uri,
                                                                    const gchar     *params_uri);

/* Before bind: a scope (group SCOPE: "name", "type"); FALSE once bound or
 * for a refused key. */
VARNEL_OSC_EXPORT gboolean varnel_osc_schema_add_scope              (VarnelOscSchema *schema,
                                                                     VarnelScopeType  type,
                                                                     const gchar     *scope_key,
                                                                     const gchar     *name);
/* Before bind: a channel (group SCOPE/CHANNEL: "name", "process"); FALSE
 * once bound, for a refused key or a type without an id. */
VARNEL_OSC_EXPORT gboolean varnel_osc_schema_add_channel            (VarnelOscSchema  *schema,
                                                                     VarnelProcessType type,
                                                                     const gchar      *scope_key,
                                                                     const gchar      *channel_key,
                                                                     const gchar      *name);

/* Before bind, each writes its key into the group of the scope or channel
 * (also for one never added); nothing once bound. */
VARNEL_OSC_EXPORT void varnel_osc_schema_scope_set_show_info        (VarnelOscSchema     *schema,
                                                                     const gchar         *scope_key,
                                                                     gboolean             show);
VARNEL_OSC_EXPORT void varnel_osc_schema_scope_set_distance         (VarnelOscSchema     *schema,
                                                                     const gchar         *scope_key,
                                                                     VarnelDistanceType   distance);
VARNEL_OSC_EXPORT void varnel_osc_schema_scope_set_frequency        (VarnelOscSchema     *schema,
                                                                     const gchar         *scope_key,
                                                                     VarnelFrequencyType  frequency);
/* m/s */
VARNEL_OSC_EXPORT void varnel_osc_schema_scope_set_sound_velocity   (VarnelOscSchema     *schema,
                                                                     const gchar         *scope_key,
                                                                     gdouble              velocity);
VARNEL_OSC_EXPORT void varnel_osc_schema_channel_set_source         (VarnelOscSchema     *schema,
                                                                     const gchar         *scope_key,
                                                                     const gchar         *channel_key,
                                                                     NauvixSourceType     source);
/* Index from 1. */
VARNEL_OSC_EXPORT void varnel_osc_schema_channel_set_channel        (VarnelOscSchema     *schema,
                                                                     const gchar         *scope_key,
                                                                     const gchar         *channel_key,
                                                                     guint                channel);
VARNEL_OSC_EXPORT void varnel_osc_schema_channel_set_noise          (VarnelOscSchema     *schema,
                                                                     const gchar         *scope_key,
                                                                     const gchar         *channel_key,
                                                                     gboolean             noise);
VARNEL_OSC_EXPORT void varnel_osc_schema_channel_set_convolve       (VarnelOscSchema     *schema,
                                                                     const gchar         *scope_key,
                                                                     const gchar         *channel_key,
                                                                     gboolean             convolve);
/* "source_id" = first scope "/" first channel when both are given,
 * "source_id2" likewise from the second pair. */
VARNEL_OSC_EXPORT void varnel_osc_schema_channel_set_channel_source (VarnelOscSchema     *schema,
                                                                     const gchar         *scope_key,
                                                                     const gchar         *channel_key,
                                                                     const gchar         *first_scope_key,
                                                                     const gchar         *first_channel_key,
                                                                     const gchar         *second_scope_key,
                                                                     const gchar         *second_channel_key);
/* With a second colour the re and im parts take one each, else the view. */
VARNEL_OSC_EXPORT void varnel_osc_schema_channel_set_color          (VarnelOscSchema     *schema,
                                                                     const gchar         *scope_key,
                                                                     const gchar         *channel_key,
                                                                     const gchar         *color,
                                                                     const gchar         *color2);
/* complex: the re part takes the first value, the im part the second. */
VARNEL_OSC_EXPORT void varnel_osc_schema_channel_set_show           (VarnelOscSchema     *schema,
                                                                     const gchar         *scope_key,
                                                                     const gchar         *channel_key,
                                                                     gboolean             complex,
                                                                     gboolean             show,
                                                                     gboolean             show2);
VARNEL_OSC_EXPORT void varnel_osc_schema_channel_set_draw_type      (VarnelOscSchema     *schema,
                                                                     const gchar         *scope_key,
                                                                     const gchar         *channel_key,
                                                                     gboolean             complex,
                                                                     gint                 draw_type,
                                                                     gint                 draw_type2);
/* VarnelMathFlags of the low byte. */
VARNEL_OSC_EXPORT void varnel_osc_schema_channel_set_math           (VarnelOscSchema     *schema,
                                                                     const gchar         *scope_key,
                                                                     const gchar         *channel_key,
                                                                     guint                flags);

/* Builds the scopes and channels of the add and set calls and closes the
 * description; FALSE when already bound. */
VARNEL_OSC_EXPORT gboolean          varnel_osc_schema_bind            (VarnelOscSchema *schema);

/* The data schema built so far (new reference). */
VARNEL_OSC_EXPORT NauvixDataSchema *varnel_osc_schema_get_data_schema (VarnelOscSchema *schema);

/* The built scopes and channels as schema-file XML (new string). */
VARNEL_OSC_EXPORT gchar            *varnel_osc_schema_get_data        (VarnelOscSchema *schema);

G_END_DECLS

#endif /* VARNEL_OSC_SCHEMA_H */
