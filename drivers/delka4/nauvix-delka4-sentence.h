/* NMEA-style sentences of the sonar driver: fields written with a point
 * whatever the locale, the checksum and the line end. */
#ifndef NAUVIX_DELKA4_SENTENCE_H
#define NAUVIX_DELKA4_SENTENCE_H

#include <glib.h>

#include <string.h>

#define DELKA4_SENTENCE_SIZE 128

/* "%.2f" of value with a point, into field (of size bytes). */
static inline const gchar *
delka4_sentence_field (gchar *field, gsize size, gdouble value)
{
  return g_ascii_formatd (field, (gint) size, "%.2f", value);
}

/* Appends "*", the XOR of the characters after the leading "$" as two
 * upper-case hex digits, and CR LF to the text in text (of size bytes).
 * Returns the sentence's length with its terminating zero, 0 when it does
 * not fit (the text is then left unusable). */
static inline gsize
delka4_sentence_finish (gchar *text, gsize size)
{
  gsize length = strnlen (text, size);
  if (length == 0 || text[0] != '$' || length + 6 > size)
    return 0;
  guint8 sum = 0;
  for (gsize i = 1; i < length; i++)
    sum ^= (guint8) text[i];
  static const gchar hex[] = "0123456789ABCDEF";
  text[length] = '*';
  text[length + 1] = hex[sum >> 4];
  text[length + 2] = hex[sum & 0xF];
  text[length + 3] = '\r';
  text[length + 4] = '\n';
  text[length + 5] = '\0';
  return length + 6;
}

/* Builds "head,f1[,f2]" with its checksum into text; 0 for a value that
 * is not finite or not below 1e12 in size, and when the sentence would not
 * fit in DELKA4_SENTENCE_SIZE bytes. */
static inline gsize
delka4_sentence_build (gchar text[DELKA4_SENTENCE_SIZE], const gchar *head, gint n_values, const gdouble *values)
{
  gchar field[G_ASCII_DTOSTR_BUF_SIZE];
  for (gint i = 0; i < n_values; i++)
    if (!(values[i] > -1e12 && values[i] < 1e12))
      return 0;
  gsize length = g_strlcpy (text, head, DELKA4_SENTENCE_SIZE);
  for (gint i = 0; i < n_values && length < DELKA4_SENTENCE_SIZE; i++)
    {
      length = g_strlcat (text, ",", DELKA4_SENTENCE_SIZE);
      if (length < DELKA4_SENTENCE_SIZE)
        length = g_strlcat (text, delka4_sentence_field (field, sizeof field, values[i]), DELKA4_SENTENCE_SIZE);
    }
  if (length >= DELKA4_SENTENCE_SIZE)
    return 0;
  return delka4_sentence_finish (text, DELKA4_SENTENCE_SIZE);
}

#endif /* NAUVIX_DELKA4_SENTENCE_H */
