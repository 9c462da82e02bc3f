#ifndef NAUVIX_NAV_DATA_H
#define NAUVIX_NAV_DATA_H

#include "nauvix-core-export.h"

#include <nauvix-db.h>

#include <gio/gio.h>

G_BEGIN_DECLS

/* Values read from a navigation channel of a track, one per usable
 * record, indexed from 0 in time order.  One thread at a time may use an
 * object. */

#define NAUVIX_TYPE_NAV_DATA (nauvix_nav_data_get_type ())
NAUVIX_CORE_EXPORT
G_DECLARE_INTERFACE (NauvixNavData, nauvix_nav_data, NAUVIX, NAV_DATA, GObject)

struct _NauvixNavDataInterface
{
  GTypeInterface parent_iface;

  NauvixDBFindStatus (*find_data) (NauvixNavData *data, gint64 time, guint32 *lindex, guint32 *rindex,
                                   gint64 *ltime, gint64 *rtime);
  gboolean           (*get_range) (NauvixNavData *data, guint32 *first, guint32 *last);
  gboolean           (*get)       (NauvixNavData *data, GCancellable *cancellable, guint32 index,
                                   gint64 *time, gdouble *value);
};

/* As nauvix_db_channel_find_data over the values. */
NAUVIX_CORE_EXPORT
NauvixDBFindStatus nauvix_nav_data_find_data (NauvixNavData *data,
                                              gint64         time,
                                              guint32       *lindex,
                                              guint32       *rindex,
                                              gint64        *ltime,
                                              gint64        *rtime);

/* First and last index; FALSE when there is no value. */
NAUVIX_CORE_EXPORT
gboolean           nauvix_nav_data_get_range (NauvixNavData *data,
                                              guint32       *first,
                                              guint32       *last);

/* Time and value of an index; FALSE when there is none.  Either output
 * may be NULL. */
NAUVIX_CORE_EXPORT
gboolean           nauvix_nav_data_get       (NauvixNavData *data,
                                              GCancellable  *cancellable,
                                              guint32        index,
                                              gint64        *time,
                                              gdouble       *value);

G_END_DECLS

#endif /* NAUVIX_NAV_DATA_H */
