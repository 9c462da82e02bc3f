/* The store behind a NauvixDB: one implementation per URI scheme.  The
 * public functions check their arguments and forward here; every method
 * may be called from any thread. */
#ifndef NAUVIX_DB_PRIVATE_H
#define NAUVIX_DB_PRIVATE_H

#include "nauvix-db.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nauvixdb {

/* The store's locks are standard mutexes, which thread checkers see. */
using Locker = std::lock_guard<std::mutex>;

/* A data type number read from a file or a peer names a type of the types
 * layer (or none): only such a number may become a NauvixDataType. */
inline bool
known_data_type (guint32 type)
{
  return type == NAUVIX_DATA_TYPE_INVALID ||
         (type <= NAUVIX_DATA_TYPE_AMPLITUDE_ADC_24BIT &&
          nauvix_data_get_point_size ((NauvixDataType) type) != 0);
}

enum class Kind
{
  Project,
  Track,
  Channel,
};

class Store
{
public:
  virtual ~Store () = default;

  virtual std::vector<std::string> list (Kind kind, gint32 parent, bool &ok) = 0;
  virtual gint32   open (Kind kind, gint32 parent, const gchar *name) = 0;
  virtual gint32   create (Kind kind, gint32 parent, const gchar *name) = 0;
  virtual void     close (gint32 handle) = 0;

  virtual gboolean add_data (gint32 channel, gint64 time, NauvixDataType type, const void *data,
                             guint32 size) = 0;
  virtual gboolean get_range (gint32 channel, guint32 *first, guint32 *last) = 0;
  virtual gint64   get_time (gint32 channel, guint32 index) = 0;
  virtual gboolean get_data (gint32 channel, guint32 index, NauvixBuffer *buffer, gint64 *time) = 0;
  virtual NauvixDBFindStatus find (gint32 channel, gint64 time, guint32 *lindex, guint32 *rindex,
                                   gint64 *ltime, gint64 *rtime) = 0;

  virtual gboolean  param_set (gint32 handle, const gchar *name, GVariant *value) = 0;
  virtual GVariant *param_get (gint32 handle, const gchar *name) = 0;
  virtual std::vector<std::string> param_list (gint32 handle, bool &ok) = 0;

  virtual guint32   mod_count (gint32 handle) = 0;
};

/* The store of a local directory; nullptr (with a warning) when it cannot
 * be opened or another opener holds it. */
std::unique_ptr<Store> file_store_open (const gchar *path);

/* TRUE for a name the store accepts: UTF-8, 1 to 255 bytes, no control
 * characters. */
bool valid_name (const gchar *name);

} // namespace nauvixdb

#endif /* NAUVIX_DB_PRIVATE_H */
