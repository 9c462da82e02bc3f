/*
 * Copies, clears and frees channel process records, whose strings sit in a union and can be found
 * only through the type field. One helper releases the strings by the record's current type, and
 * copying, clearing and freeing each run it before they change or drop the record. The assertions
 * ahead of that code stop the build when the compiler lays the record out differently from the
 * fixed offsets.
 */
#include "varnel-process.h"

G_STATIC_ASSERT (sizeof (gboolean) == 4);
G_STATIC_ASSERT (offsetof (VarnelProcess, type) == 0);
G_STATIC_ASSERT (offsetof (VarnelProcess, id) == 4);
G_STATIC_ASSERT (offsetof (VarnelProcess, math) == 8);
G_STATIC_ASSERT (offsetof (VarnelProcess, unit) == 12);
G_STATIC_ASSERT (offsetof (VarnelProcess, acoustic.source) == 16);
G_STATIC_ASSERT (offsetof (VarnelProcess, acoustic.channel) == 20);
G_STATIC_ASSERT (offsetof (VarnelProcess, acoustic.noise) == 24);
G_STATIC_ASSERT (offsetof (VarnelProcess, acoustic.convolve) == 28);
G_STATIC_ASSERT (offsetof (VarnelProcess, depth.channel) == 16);
G_STATIC_ASSERT (offsetof (VarnelProcess, depth.sentence_kind) == 20);
G_STATIC_ASSERT (offsetof (VarnelProcess, depth.sentence_field) == 24);
G_STATIC_ASSERT (offsetof (VarnelProcess, import.file) == 16);
G_STATIC_ASSERT (offsetof (VarnelProcess, spectrum.source_key) == 16);
// An 8-byte pointer precedes this field, so the offsets hold only on targets with 64-bit pointers.
G_STATIC_ASSERT (offsetof (VarnelProcess, spectrum.source_id) == 24);
G_STATIC_ASSERT (offsetof (VarnelProcess, spectrum.heterodyne_change) == 28);
G_STATIC_ASSERT (offsetof (VarnelProcess, spectrum.heterodyne) == 32);
G_STATIC_ASSERT (offsetof (VarnelProcess, binary.first_key) == 16);
G_STATIC_ASSERT (offsetof (VarnelProcess, binary.first_id) == 24);
G_STATIC_ASSERT (offsetof (VarnelProcess, binary.second_key) == 32);
G_STATIC_ASSERT (offsetof (VarnelProcess, binary.second_id) == 40);
G_STATIC_ASSERT (offsetof (VarnelProcess, binary.operation) == 44);
// The binary part is the longest: operation at 44 plus its 4 bytes ends the record at 48.
G_STATIC_ASSERT (sizeof (VarnelProcess) == 48);

/* Releases the strings of a record's own type and forgets them. */
static void
release_strings (VarnelProcess *p)
{
  switch (p->type)
    {
    case VARNEL_PROCESS_IMPORT:
      g_clear_pointer (&p->import.file, g_free);
      break;
    case VARNEL_PROCESS_SPECTRUM:
      g_clear_pointer (&p->spectrum.source_key, g_free);
      break;
    case VARNEL_PROCESS_BINARY:
      g_clear_pointer (&p->binary.first_key, g_free);
      g_clear_pointer (&p->binary.second_key, g_free);
      break;
    default:
      break;
    }
}

void
varnel_process_copy (VarnelProcess       *dst,
                     const VarnelProcess *src)
{
  if (dst == NULL || src == NULL || dst == src)
    return;
  // Runs before type is overwritten, as it picks the strings by dst's old type; dst must therefore
  // be a valid or zero-filled record, not raw memory.
  release_strings (dst);
  dst->type = src->type;
  dst->id = src->id;
  dst->math = src->math;
  switch (src->type)
    {
    case VARNEL_PROCESS_DEPTH:
      dst->unit = src->unit;
      dst->depth = src->depth;
      break;
    case VARNEL_PROCESS_IMPORT:
      dst->import.file = g_strdup (src->import.file);
      break;
    case VARNEL_PROCESS_SPECTRUM:
      dst->unit = src->unit;
      dst->spectrum = src->spectrum;
      // The assignment above copied the pointer too; without a string of its own, both records
      // would free the same one.
      dst->spectrum.source_key = g_strdup (src->spectrum.source_key);
      break;
    case VARNEL_PROCESS_BINARY:
      dst->unit = src->unit;
      dst->binary = src->binary;
      dst->binary.first_key = g_strdup (src->binary.first_key);
      dst->binary.second_key = g_strdup (src->binary.second_key);
      break;
    // Types without a case of their own, such as log, hold no strings and are copied as the
    // acoustic part.
    default:
      dst->unit = src->unit;
      dst->acoustic = src->acoustic;
      break;
    }
}

VarnelProcess *
varnel_process_new_copy (const VarnelProcess *src)
{
  if (src == NULL)
    return NULL;
  VarnelProcess *dst = g_new0 (VarnelProcess, 1);
  varnel_process_copy (dst, src);
  return dst;
}

void
varnel_process_clear (VarnelProcess *process)
{
  if (process == NULL)
    return;
  release_strings (process);
  *process = VarnelProcess ();
}

void
varnel_process_free (VarnelProcess *process)
{
  if (process == NULL)
    return;
  release_strings (process);
  g_free (process);
}
