/*
 * Forwards schema, set and get calls to whichever object implements the interface, and builds
 * slash-separated parameter paths. The three forwarding functions check their arguments first and
 * then call the matching slot of the interface. An empty slot is a normal case and gives NULL or
 * FALSE, so an implementation may fill in only part of the table. The path builder is independent
 * of them and works only in the caller's buffer.
 */
#include "nauvix-param.h"

#include <cstdarg>
#include <cstring>

G_DEFINE_INTERFACE (NauvixParam, nauvix_param, G_TYPE_OBJECT)

static void
nauvix_param_default_init (NauvixParamInterface *iface)
{
  (void) iface;
}

NauvixDataSchema *
nauvix_param_schema (NauvixParam *param)
{
  g_return_val_if_fail (NAUVIX_IS_PARAM (param), NULL);

  NauvixParamInterface *iface = NAUVIX_PARAM_GET_IFACE (param);
  return iface->schema != NULL ? iface->schema (param) : NULL;
}

gboolean
nauvix_param_set (NauvixParam     *param,
                  NauvixParamList *list)
{
  g_return_val_if_fail (NAUVIX_IS_PARAM (param), FALSE);
  g_return_val_if_fail (NAUVIX_IS_PARAM_LIST (list), FALSE);

  NauvixParamInterface *iface = NAUVIX_PARAM_GET_IFACE (param);
  return iface->set != NULL ? iface->set (param, list) : FALSE;
}

gboolean
nauvix_param_get (NauvixParam     *param,
                  NauvixParamList *list)
{
  g_return_val_if_fail (NAUVIX_IS_PARAM (param), FALSE);
  g_return_val_if_fail (NAUVIX_IS_PARAM_LIST (list), FALSE);

  NauvixParamInterface *iface = NAUVIX_PARAM_GET_IFACE (param);
  return iface->get != NULL ? iface->get (param, list) : FALSE;
}

gchar *
nauvix_param_name_constructor (gchar       *buffer,
                               gsize        size,
                               const gchar *first_part,
                               ...)
{
  g_return_val_if_fail (buffer != NULL && size > 0, NULL);

  gsize used = 0;
  gboolean fits = TRUE;
  va_list args;

  va_start (args, first_part);
  for (const gchar *part = first_part; part != NULL && fits; part = va_arg (args, const gchar *))
    {
      // Trimming moves two indexes and leaves the caller's string alone: "/a/b/" gives begin 1 and
      // end 4, so "a/b" is copied.
      gsize begin = 0, end = strlen (part);
      while (begin < end && part[begin] == '/')
        begin++;
      while (end > begin && part[end - 1] == '/')
        end--;
      if (begin == end)
        continue;
      /* A slash, the part and the terminating zero. */
      if (size - used < 1 + (end - begin) + 1)
        fits = FALSE;
      else
        {
          // The check above keeps one byte spare for the terminator, so used stays below size and
          // size - used cannot wrap. With size 5, "ab" brings used to 3; a following "c" needs 3
          // bytes, finds 2 and ends the loop.
          buffer[used++] = '/';
          memcpy (buffer + used, part + begin, end - begin);
          used += end - begin;
        }
    }
  va_end (args);

  if (!fits)
    {
      buffer[0] = '\0';
      return NULL;
    }
  if (used == 0)
    {
      // No part had any text, so the result is the root path "/", which takes two bytes with its
      // terminator.
      if (size < 2)
        {
          buffer[0] = '\0';
          return NULL;
        }
      buffer[used++] = '/';
    }
  buffer[used] = '\0';
  return buffer;
}
