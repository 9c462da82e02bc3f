/*
 * Turns the text records of one database channel into a growing list of timed numbers and serves
 * it through the navigation data interface. The dispatchers at the top check the object and call
 * the implementation's function, and the parser object supplies those functions. Its calls pull in
 * new records through update, which hands each one to the stateless sentence parser and appends
 * what it yields to a shared vector. Values are only ever appended, so an index keeps its meaning
 * for the life of the object. Those lookups change the object, which is why even reading calls
 * must not overlap.
 */
#include "nauvix-nmea-parser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

G_DEFINE_INTERFACE (NauvixNavData, nauvix_nav_data, G_TYPE_OBJECT)

static void
nauvix_nav_data_default_init (NauvixNavDataInterface *iface)
{
  (void) iface;
}

NauvixDBFindStatus
nauvix_nav_data_find_data (NauvixNavData *data,
                           gint64         time,
                           guint32       *lindex,
                           guint32       *rindex,
                           gint64        *ltime,
                           gint64        *rtime)
{
  g_return_val_if_fail (NAUVIX_IS_NAV_DATA (data), NAUVIX_DB_FIND_EMPTY);
  NauvixNavDataInterface *iface = NAUVIX_NAV_DATA_GET_IFACE (data);
  // A function the implementation left unset counts as having no data, so callers get the empty
  // status and the outputs stay untouched.
  return iface->find_data != NULL ? iface->find_data (data, time, lindex, rindex, ltime, rtime)
                                  : NAUVIX_DB_FIND_EMPTY;
}

gboolean
nauvix_nav_data_get_range (NauvixNavData *data,
                           guint32       *first,
                           guint32       *last)
{
  g_return_val_if_fail (NAUVIX_IS_NAV_DATA (data), FALSE);
  NauvixNavDataInterface *iface = NAUVIX_NAV_DATA_GET_IFACE (data);
  return iface->get_range != NULL && iface->get_range (data, first, last);
}

gboolean
nauvix_nav_data_get (NauvixNavData *data,
                     GCancellable  *cancellable,
                     guint32        index,
                     gint64        *time,
                     gdouble       *value)
{
  g_return_val_if_fail (NAUVIX_IS_NAV_DATA (data), FALSE);
  NauvixNavDataInterface *iface = NAUVIX_NAV_DATA_GET_IFACE (data);
  return iface->get != NULL && iface->get (data, cancellable, index, time, value);
}

namespace {

struct Value
{
  gint64  time;
  gdouble value;
};

/* Checks one sentence "$ttSSS,f1,f2,...*hh" (without its line end) and gives
 * its fields after the sentence id; false when it is not whole or its
 * checksum is wrong. */
bool
split_sentence (const char *line, size_t length, std::vector<std::string> &fields)
{
  // The shortest form let through has ten characters, such as "$SDDPT,*hh". Testing the length
  // first also keeps the indexing from the end within the line.
  if (length < 10 || line[0] != '$' || line[length - 3] != '*')
    return false;
  // The checksum is the XOR of the characters between '$' and '*', both left out. For
  // "$SDDPT,5*4E" the bytes 53 44 44 50 54 2C 35 (hex) give 4E, which matches.
  guint8 sum = 0;
  for (size_t i = 1; i < length - 3; i++)
    {
      if ((guint8) line[i] < 0x20 || (guint8) line[i] > 0x7E || line[i] == '$' || line[i] == '*')
        return false;
      sum ^= (guint8) line[i];
    }
  // Hex digits of either case are taken; a character that is not one gives -1 and refuses the
  // line.
  int hi = g_ascii_xdigit_value (line[length - 2]), lo = g_ascii_xdigit_value (line[length - 1]);
  if (hi < 0 || lo < 0 || sum != (guint8) (hi * 16 + lo))
    return false;

  fields.clear ();
  std::string field;
  for (size_t i = 1; i < length - 3; i++)
    if (line[i] == ',')
      {
        fields.push_back (field);
        field.clear ();
      }
    else
      field += line[i];
  // The last field has no comma after it, so it is added here even when empty. A successful split
  // therefore gives at least one field, and the caller can read fields[0] without a size test.
  fields.push_back (field);
  return true;
}

bool
number (const std::string &text, gdouble *value)
{
  if (text.empty ())
    return false;
  gchar *end = NULL;
  gdouble v = g_ascii_strtod (text.c_str (), &end);
  // The whole field has to be a finite number: "5.2" passes, while "5.2m", "nan" and an empty
  // field do not. Parsing ignores the locale, so the decimal point is a dot everywhere.
  if (end == NULL || *end != '\0' || !std::isfinite (v))
    return false;
  *value = v;
  return true;
}

/* The position of the value in a sentence's fields (field 0 the address)
 * for a kind and field; 0 for a pair not known. */
size_t
field_index (guint kind, guint field, const char **id)
{
  if (kind == NAUVIX_NMEA_KIND_DPT && field == NAUVIX_NMEA_FIELD_DPT_DEPTH)
    {
      *id = "DPT";
      return 1;
    }
  return 0;
}

} // namespace

gboolean
nauvix_nmea_parser_parse (const gchar *text,
                          gsize        size,
                          guint        kind,
                          guint        field,
                          gdouble     *value)
{
  g_return_val_if_fail (text != NULL || size == 0, FALSE);
  const char *id = NULL;
  size_t at = field_index (kind, field, &id);
  if (at == 0)
    return FALSE;

  // The search for a zero is bounded by size, so text needs no terminator, and NULL is never
  // searched when size is 0.
  const gchar *zero = size > 0 ? static_cast<const gchar *> (memchr (text, '\0', size)) : NULL;
  const gchar *end = zero != NULL ? zero : text + size;
  std::vector<std::string> fields;
  for (const gchar *line = text; line < end;)
    {
      const gchar *stop = line;
      while (stop < end && *stop != '\r' && *stop != '\n')
        stop++;
      gdouble v = 0;
      // The order of the tests matters: fields holds this line's content only after a successful
      // split, and the size is checked before fields[at] is read. The address is two talker
      // characters plus the three of id, so comparing from position 2 accepts any talker. A
      // matching sentence with an empty or bad value is passed over, and a later line may still
      // supply it.
      if (split_sentence (line, (size_t) (stop - line), fields) && fields[0].size () == 5 &&
          fields[0].compare (2, 3, id) == 0 && fields.size () > at && number (fields[at], &v))
        {
          if (value != NULL)
            *value = v;
          return TRUE;
        }
      line = stop;
      while (line < end && (*line == '\r' || *line == '\n'))
        line++;
    }
  return FALSE;
}

struct _NauvixNmeaParser
{
  GObject parent_instance;

  /* Set at construction; the object is used by one thread at a time. */
  NauvixDB            *db;
  NauvixCache         *cache;
  gint32               project, track, channel;
  guint                kind, field;
  NauvixBuffer        *record;
  guint32              scanned;   /* records of the channel looked at */
  // Held by pointer because GObject allocates the instance as zeroed memory and runs no C++
  // constructors; init creates it and finalize deletes it.
  std::vector<Value>  *values;
};

static void nauvix_nmea_parser_iface_init (NauvixNavDataInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (NauvixNmeaParser, nauvix_nmea_parser, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (NAUVIX_TYPE_NAV_DATA, nauvix_nmea_parser_iface_init))

static void
nauvix_nmea_parser_finalize (GObject *object)
{
  NauvixNmeaParser *self = NAUVIX_NMEA_PARSER (object);

  // Handles are closed in the reverse order of opening, while the database reference is still
  // held. Those still at -1 were never opened, which also covers an object dropped halfway through
  // construction.
  if (self->db != NULL)
    for (gint32 handle : { self->channel, self->track, self->project })
      if (handle >= 0)
        nauvix_db_close (self->db, handle);
  g_clear_object (&self->db);
  g_clear_object (&self->cache);
  g_object_unref (self->record);
  delete self->values;

  G_OBJECT_CLASS (nauvix_nmea_parser_parent_class)->finalize (object);
}

static void
nauvix_nmea_parser_class_init (NauvixNmeaParserClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = nauvix_nmea_parser_finalize;
}

static void
nauvix_nmea_parser_init (NauvixNmeaParser *self)
{
  // Zero counts as an open handle in finalize, so the zero-filled fields must be set to -1 before
  // anything can fail.
  self->project = self->track = self->channel = -1;
  self->record = nauvix_buffer_new ();
  self->values = new std::vector<Value> ();
}

/* Takes in the records recorded since the last look. */
static void
update (NauvixNmeaParser *self)
{
  guint32 last = 0;
  if (!nauvix_db_channel_get_data_range (self->db, self->channel, NULL, &last))
    return;
  // scanned is also the next record to read: with scanned 3 and last 5, records 3 to 5 are read
  // and it ends at 6. Records that cannot be read or hold no value advance it too, so value
  // indices may fall behind record numbers.
  for (; self->scanned <= last; self->scanned++)
    {
      gint64 time = 0;
      if (!nauvix_db_channel_get_data (self->db, self->channel, self->scanned, self->record, &time))
        continue;
      guint32 size = 0;
      const gchar *text = static_cast<const gchar *> (nauvix_buffer_get (self->record, &size));
      gdouble value = 0;
      if (nauvix_nmea_parser_parse (text, size, self->kind, self->field, &value))
        self->values->push_back ({ time, value });
    }
}

// With values at 10, 20 and 30, time 25 gives indices 1 and 2, and time 20 gives 1 for both. Time
// 5 gives 0 for both with the before status, and 35 gives 2 for both with the after status.
static NauvixDBFindStatus
parser_find_data (NauvixNavData *data, gint64 time, guint32 *lindex, guint32 *rindex, gint64 *ltime,
                  gint64 *rtime)
{
  NauvixNmeaParser *self = NAUVIX_NMEA_PARSER (data);
  update (self);
  const std::vector<Value> &v = *self->values;
  if (v.empty ())
    return NAUVIX_DB_FIND_EMPTY;
  size_t l, r;
  NauvixDBFindStatus status = NAUVIX_DB_FIND_OK;
  if (time < v.front ().time)
    {
      l = r = 0;
      status = NAUVIX_DB_FIND_BEFORE;
    }
  else if (time > v.back ().time)
    {
      l = r = v.size () - 1;
      status = NAUVIX_DB_FIND_AFTER;
    }
  else
    {
      // The binary search relies on times that never decrease along the vector. As time is not
      // below the first value, the result lies past the beginning and subtracting one cannot wrap.
      // Among equal times the last one is chosen.
      auto after = std::upper_bound (v.begin (), v.end (), time, [] (gint64 t, const Value &e) { return t < e.time; });
      l = (size_t) (after - v.begin ()) - 1;
      r = v[l].time == time || l + 1 == v.size () ? l : l + 1;
    }
  if (lindex != NULL)
    *lindex = (guint32) l;
  if (rindex != NULL)
    *rindex = (guint32) r;
  if (ltime != NULL)
    *ltime = v[l].time;
  if (rtime != NULL)
    *rtime = v[r].time;
  return status;
}

static gboolean
parser_get_range (NauvixNavData *data, guint32 *first, guint32 *last)
{
  NauvixNmeaParser *self = NAUVIX_NMEA_PARSER (data);
  update (self);
  // Must come before the last index is worked out, since size minus one would wrap on an empty
  // vector.
  if (self->values->empty ())
    return FALSE;
  if (first != NULL)
    *first = 0;
  if (last != NULL)
    *last = (guint32) self->values->size () - 1;
  return TRUE;
}

static gboolean
parser_get (NauvixNavData *data, GCancellable *cancellable, guint32 index, gint64 *time, gdouble *value)
{
  (void) cancellable;
  NauvixNmeaParser *self = NAUVIX_NMEA_PARSER (data);
  // The database is asked only for an index not yet held; known values are answered from memory.
  if (index >= self->values->size ())
    update (self);
  if (index >= self->values->size ())
    return FALSE;
  if (time != NULL)
    *time = (*self->values)[index].time;
  if (value != NULL)
    *value = (*self->values)[index].value;
  return TRUE;
}

static void
nauvix_nmea_parser_iface_init (NauvixNavDataInterface *iface)
{
  iface->find_data = parser_find_data;
  iface->get_range = parser_get_range;
  iface->get = parser_get;
}

NauvixNavData *
nauvix_nmea_parser_new (NauvixDB    *db,
                        NauvixCache *cache,
                        const gchar *project,
                        const gchar *track,
                        guint        channel,
                        guint        kind,
                        guint        field)
{
  g_return_val_if_fail (NAUVIX_IS_DB (db), NULL);
  g_return_val_if_fail (project != NULL && track != NULL, NULL);

  const char *id = NULL;
  // An unsupported pair is refused before an object exists or a handle is opened, so nothing has
  // to be undone.
  if (field_index (kind, field, &id) == 0)
    {
      g_warning ("NauvixNmeaParser: unsupported sentence kind %u and field %u", kind, field);
      return NULL;
    }
  NauvixNmeaParser *self = NAUVIX_NMEA_PARSER (g_object_new (NAUVIX_TYPE_NMEA_PARSER, NULL));
  self->db = NAUVIX_DB (g_object_ref (db));
  self->cache = cache != NULL ? NAUVIX_CACHE (g_object_ref (cache)) : NULL;
  self->kind = kind;
  self->field = field;
  std::string name = "nmea-" + std::to_string (channel);
  self->project = nauvix_db_project_open (db, project);
  self->track = nauvix_db_track_open (db, self->project, track);
  self->channel = nauvix_db_channel_open (db, self->track, name.c_str ());
  // Dropping the only reference runs finalize, which closes whichever handles did open.
  if (self->channel < 0)
    {
      g_object_unref (self);
      return NULL;
    }
  // Needs the database, channel, kind and field set above. It reads all records present so far, so
  // creation takes longer on a long channel and later calls only read what was added.
  update (self);
  return NAUVIX_NAV_DATA (self);
}
