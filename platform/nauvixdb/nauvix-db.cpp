/*
 * Wraps a nauvixdb::Store in a GObject with a C interface. nauvix_db_new picks the store by the
 * URI's scheme and creates the object only once that store is open, so the functions after it can
 * use the store pointer without a check. Each of them tests its arguments, forwards to the
 * matching Store method and, where names come back, turns the C++ vector into a C string array. No
 * lock is taken here; the two fields stay unchanged until finalize, and guarding the store's own
 * state is left to the Store.
 */
#include "nauvix-db-private.h"
#include "nauvix-db-server-private.h"

#include <cstring>

struct _NauvixDB
{
  GObject parent_instance;

  /* Set at construction, then only read. */
  gchar                   *uri;
  // Owned. A raw pointer, because GObject allocates this struct as zeroed memory and runs no C++
  // constructors or destructors on it.
  nauvixdb::Store         *store;
};

G_DEFINE_FINAL_TYPE (NauvixDB, nauvix_db, G_TYPE_OBJECT)

static void
nauvix_db_finalize (GObject *object)
{
  // Runs when the last reference is dropped. Deleting through the base pointer reaches the
  // concrete store's destructor, which for a TCP store closes the socket. The parent's finalize
  // comes last, after the fields of this type are released.
  NauvixDB *self = NAUVIX_DB (object);

  delete self->store;
  g_free (self->uri);

  G_OBJECT_CLASS (nauvix_db_parent_class)->finalize (object);
}

static void
nauvix_db_class_init (NauvixDBClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = nauvix_db_finalize;
}

static void
nauvix_db_init (NauvixDB *self)
{
  (void) self;
}

// Returns NULL when no store could be opened, so a caller never gets an object without one.
// Instances must be made here and not with a bare g_object_new, which would leave store and uri
// NULL.
NauvixDB *
nauvix_db_new (const gchar *uri)
{
  g_return_val_if_fail (uri != NULL, NULL);

  static const char file_scheme[] = "file://";
  std::unique_ptr<nauvixdb::Store> store;
  if (g_str_has_prefix (uri, file_scheme) && uri[strlen (file_scheme)] != '\0')
    store = nauvixdb::file_store_open (uri + strlen (file_scheme));
  else if (g_str_has_prefix (uri, "tcp://"))
    store = nauvixdb::tcp_store_open (uri);
  else
    g_warning ("NauvixDB: unsupported uri %s", uri);
  if (store == nullptr)
    return NULL;

  NauvixDB *self = NAUVIX_DB (g_object_new (NAUVIX_TYPE_DB, NULL));
  self->uri = g_strdup (uri);
  // Ownership moves from the unique_ptr to the object; from here on finalize is what deletes the
  // store.
  self->store = store.release ();
  return self;
}

const gchar *
nauvix_db_get_uri (NauvixDB *db)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), NULL);
  return db->uri;
}

// The array has one slot more than there are names, and g_new0 leaves that slot NULL as the
// terminator: two names give three slots. An empty vector gives an array holding only the
// terminator, which callers can tell from the NULL of a failed listing.
static gchar **
to_strv (const std::vector<std::string> &names)
{
  gchar **out = g_new0 (gchar *, names.size () + 1);
  for (size_t i = 0; i < names.size (); i++)
    out[i] = g_strdup (names[i].c_str ());
  return out;
}

// Shared by the three listing functions. When ok is false the names are dropped, since a store may
// have filled in part of them before it failed.
static gchar **
list (NauvixDB *db, nauvixdb::Kind kind, gint32 parent)
{
  bool ok = false;
  std::vector<std::string> names = db->store->list (kind, parent, ok);
  return ok ? to_strv (names) : NULL;
}

gchar **
nauvix_db_project_list (NauvixDB *db)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), NULL);
  // Projects have no parent, so -1, the handle that names nothing, fills the parameter.
  return list (db, nauvixdb::Kind::Project, -1);
}

gchar **
nauvix_db_track_list (NauvixDB *db,
                      gint32    project)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), NULL);
  return list (db, nauvixdb::Kind::Track, project);
}

gchar **
nauvix_db_channel_list (NauvixDB *db,
                        gint32    track)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), NULL);
  return list (db, nauvixdb::Kind::Channel, track);
}

gint32
nauvix_db_project_open (NauvixDB    *db,
                        const gchar *name)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), -1);
  g_return_val_if_fail (name != NULL, -1);
  // As in the project list, -1 stands for the missing parent; tracks and channels pass the handle
  // of the object that holds them.
  return db->store->open (nauvixdb::Kind::Project, -1, name);
}

gint32
nauvix_db_track_open (NauvixDB    *db,
                      gint32       project,
                      const gchar *name)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), -1);
  g_return_val_if_fail (name != NULL, -1);
  return db->store->open (nauvixdb::Kind::Track, project, name);
}

gint32
nauvix_db_channel_open (NauvixDB    *db,
                        gint32       track,
                        const gchar *name)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), -1);
  g_return_val_if_fail (name != NULL, -1);
  return db->store->open (nauvixdb::Kind::Channel, track, name);
}

gint32
nauvix_db_project_create (NauvixDB    *db,
                          const gchar *name)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), -1);
  g_return_val_if_fail (name != NULL, -1);
  return db->store->create (nauvixdb::Kind::Project, -1, name);
}

gint32
nauvix_db_track_create (NauvixDB    *db,
                        gint32       project,
                        const gchar *name)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), -1);
  g_return_val_if_fail (name != NULL, -1);
  return db->store->create (nauvixdb::Kind::Track, project, name);
}

gint32
nauvix_db_channel_create (NauvixDB    *db,
                          gint32       track,
                          const gchar *name)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), -1);
  g_return_val_if_fail (name != NULL, -1);
  return db->store->create (nauvixdb::Kind::Channel, track, name);
}

void
nauvix_db_close (NauvixDB *db,
                 gint32    handle)
{
  g_return_if_fail (NAUVIX_IS_DB (db));
  db->store->close (handle);
}

gboolean
nauvix_db_channel_add_data (NauvixDB     *db,
                            gint32        channel,
                            gint64        time,
                            NauvixBuffer *buffer)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), FALSE);
  g_return_val_if_fail (NAUVIX_IS_BUFFER (buffer), FALSE);
  guint32 size = 0;
  // The pointer goes to the store as it is, and a TCP store sends from it while the call runs, so
  // the buffer must not be changed by another thread until this returns.
  const void *data = nauvix_buffer_get (buffer, &size);
  return db->store->add_data (channel, time, nauvix_buffer_get_data_type (buffer), data, size);
}

gboolean
nauvix_db_channel_get_data_range (NauvixDB *db,
                                  gint32    channel,
                                  guint32  *first,
                                  guint32  *last)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), FALSE);
  // first and last are passed on unchecked because the store accepts NULL for either.
  return db->store->get_range (channel, first, last);
}

gint64
nauvix_db_channel_get_data_time (NauvixDB *db,
                                 gint32    channel,
                                 guint32   index)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), -1);
  return db->store->get_time (channel, index);
}

gboolean
nauvix_db_channel_get_data (NauvixDB     *db,
                            gint32        channel,
                            guint32       index,
                            NauvixBuffer *buffer,
                            gint64       *time)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), FALSE);
  g_return_val_if_fail (NAUVIX_IS_BUFFER (buffer), FALSE);
  return db->store->get_data (channel, index, buffer, time);
}

NauvixDBFindStatus
nauvix_db_channel_find_data (NauvixDB *db,
                             gint32    channel,
                             gint64    time,
                             guint32  *lindex,
                             guint32  *rindex,
                             gint64   *ltime,
                             gint64   *rtime)
{
  // A bad db gives the same status as a channel without records, so callers cannot tell the two
  // apart by the result.
  g_return_val_if_fail (NAUVIX_IS_DB (db), NAUVIX_DB_FIND_EMPTY);
  return db->store->find (channel, time, lindex, rindex, ltime, rtime);
}

gboolean
nauvix_db_param_set (NauvixDB    *db,
                     gint32       handle,
                     const gchar *name,
                     GVariant    *value)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), FALSE);
  g_return_val_if_fail (name != NULL, FALSE);
  g_return_val_if_fail (value != NULL, FALSE);
  // Claims a floating reference, or adds one to a value that the caller already owns. The unref
  // below then frees a value made just for this call and leaves an owned one with the count it
  // had.
  g_variant_ref_sink (value);
  gboolean done = db->store->param_set (handle, name, value);
  g_variant_unref (value);
  return done;
}

GVariant *
nauvix_db_param_get (NauvixDB    *db,
                     gint32       handle,
                     const gchar *name)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), NULL);
  g_return_val_if_fail (name != NULL, NULL);
  // The reference that the store returns passes to the caller, who must release it.
  return db->store->param_get (handle, name);
}

gchar **
nauvix_db_param_list (NauvixDB *db,
                      gint32    handle)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), NULL);
  bool ok = false;
  std::vector<std::string> names = db->store->param_list (handle, ok);
  // An object without parameters gives an empty array; NULL means the listing failed.
  return ok ? to_strv (names) : NULL;
}

guint32
nauvix_db_get_mod_count (NauvixDB *db,
                         gint32    handle)
{
  // Only db is checked: handle 0 is valid here and asks about the list of projects.
  g_return_val_if_fail (NAUVIX_IS_DB (db), 0);
  return db->store->mod_count (handle);
}
