#ifndef NAUVIX_SONAR_SCHEMA_H
#define NAUVIX_SONAR_SCHEMA_H

#include <nauvix-data-schema-builder.h>
#include <nauvix-source.h>
#include <nauvixdriver-export.h>

G_BEGIN_DECLS

/* Receiver capabilities (bit flags). */
typedef enum
{
  NAUVIX_SONAR_RECEIVER_MODE_TIME = 1 << 0,
  NAUVIX_SONAR_RECEIVER_MODE_AUTO = 1 << 1
} NauvixSonarReceiverMode;

/* TVG capabilities (bit flags). */
typedef enum
{
  NAUVIX_SONAR_TVG_MODE_AUTO        = 1 << 0,
  NAUVIX_SONAR_TVG_MODE_CONSTANT    = 1 << 1,
  NAUVIX_SONAR_TVG_MODE_LINEAR_DB   = 1 << 2,
  NAUVIX_SONAR_TVG_MODE_LOGARITHMIC = 1 << 3
} NauvixSonarTVGMode;

/* Writes the sources of a sonar into its device schema builder, each under
 * "/sonar/SOURCE-ID" (the text id of the source type), all keys read-only:
 *   dev-id, description, actuator (strings; actuator only when given),
 *   linked (the id of the linked source),
 *   receiver/capabilities (integer), receiver/min-time, receiver/max-time
 *     (doubles, s),
 *   generator/KEY/id (integer), generator/KEY/name, generator/KEY/description
 *     (strings), one node per preset,
 *   tvg/capabilities (integer), tvg/min-gain, tvg/max-gain (doubles, dB),
 *   tvg/flag (boolean, a value the driver hands to its clients).
 * A refused call changes nothing. */

#define NAUVIX_TYPE_SONAR_SCHEMA (nauvix_sonar_schema_get_type ())
NAUVIX_DRIVER_API GType nauvix_sonar_schema_get_type (void);
G_DECLARE_FINAL_TYPE (NauvixSonarSchema, nauvix_sonar_schema, NAUVIX, SONAR_SCHEMA, GObject)

/* A new builder writing into schema, of which it keeps a reference. */
NAUVIX_DRIVER_API
NauvixSonarSchema *nauvix_sonar_schema_new                 (NauvixDataSchemaBuilder *schema);

/* FALSE for an unknown or repeated source or texts that are not valid
 * UTF-8 (actuator may be NULL; an actuator name must be one path part). */
NAUVIX_DRIVER_API
gboolean           nauvix_sonar_schema_source_add          (NauvixSonarSchema       *schema,
                                                            NauvixSourceType         source,
                                                            const gchar             *dev_id,
                                                            const gchar             *description,
                                                            const gchar             *actuator);

/* Links the added source `linked` to the added source `source`.  FALSE
 * when either is missing, they are the same, or either is linked already. */
NAUVIX_DRIVER_API
gboolean           nauvix_sonar_schema_source_link         (NauvixSonarSchema       *schema,
                                                            NauvixSourceType         source,
                                                            NauvixSourceType         linked);

/* capabilities: NauvixSonarReceiverMode bits.  The limits are kept as
 * given (a minimum above the maximum included).  FALSE for an unknown
 * source, receiver parameters already set, bits outside the flags or a
 * limit that is not finite. */
NAUVIX_DRIVER_API
gboolean           nauvix_sonar_schema_receiver_set_params (NauvixSonarSchema       *schema,
                                                            NauvixSourceType         source,
                                                            guint                    capabilities,
                                                            gdouble                  min_time,
                                                            gdouble                  max_time);

/* key: one path part naming the preset; id: the preset id given to
 * nauvix_sonar_generator_set_preset.  FALSE for an unknown source, a key
 * or id that the source has already, or texts that are not valid UTF-8. */
NAUVIX_DRIVER_API
gboolean           nauvix_sonar_schema_generator_add_preset (NauvixSonarSchema      *schema,
                                                            NauvixSourceType         source,
                                                            const gchar             *key,
                                                            guint                    id,
                                                            const gchar             *name,
                                                            const gchar             *description);

/* capabilities: NauvixSonarTVGMode bits.  FALSE for an unknown source,
 * TVG parameters already set, bits outside the flags or a gain that is
 * not finite. */
NAUVIX_DRIVER_API
gboolean           nauvix_sonar_schema_tvg_set_params      (NauvixSonarSchema       *schema,
                                                            NauvixSourceType         source,
                                                            guint                    capabilities,
                                                            gdouble                  min_gain,
                                                            gdouble                  max_gain,
                                                            gboolean                 flag);

G_END_DECLS

#endif /* NAUVIX_SONAR_SCHEMA_H */
