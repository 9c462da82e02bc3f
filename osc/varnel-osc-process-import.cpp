/*
 * Loads a list of numbers from a text file into a float buffer that other code reads as a process
 * result. Setting a path only marks the file for reading; the next import_execute does the work
 * and clears the mark, so later runs reuse the loaded samples without touching the disk. The
 * samples do not depend on the time passed to execute.
 */
#include "varnel-osc-process-import.h"

#include <vector>

struct _VarnelOscProcessImport
{
  GObject parent_instance;

  /* Used by one thread at a time (the processor's steps). */
  NauvixBuffer *result;
  // Own copy of the path, or NULL when no file has been chosen.
  gchar        *path;
  // Number of samples in result; 0 until a file has been read.
  guint32       n_values;
  // Set while path still has to be read; cleared only after a successful read.
  gboolean      reload;
};

enum
{
  PROP_0,
  PROP_FILE_URI,
};

static void varnel_osc_process_import_interface_init (VarnelOscProcessInterface *iface);

G_DEFINE_FINAL_TYPE_WITH_CODE (VarnelOscProcessImport, varnel_osc_process_import, G_TYPE_OBJECT,
                               G_IMPLEMENT_INTERFACE (VARNEL_TYPE_OSC_PROCESS,
                                                      varnel_osc_process_import_interface_init))

static void
varnel_osc_process_import_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  VarnelOscProcessImport *self = VARNEL_OSC_PROCESS_IMPORT (object);
  if (id == PROP_FILE_URI)
    {
      g_free (self->path);
      self->path = g_value_dup_string (value);
    }
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
}

static void
varnel_osc_process_import_finalize (GObject *object)
{
  VarnelOscProcessImport *self = VARNEL_OSC_PROCESS_IMPORT (object);
  g_object_unref (self->result);
  g_free (self->path);
  G_OBJECT_CLASS (varnel_osc_process_import_parent_class)->finalize (object);
}

static void
varnel_osc_process_import_class_init (VarnelOscProcessImportClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->set_property = varnel_osc_process_import_set_property;
  object_class->finalize = varnel_osc_process_import_finalize;
  g_object_class_install_property (
    object_class, PROP_FILE_URI,
    g_param_spec_string ("file_uri", "File uri", "File uri", NULL,
                         (GParamFlags) (G_PARAM_WRITABLE | G_PARAM_CONSTRUCT_ONLY | G_PARAM_STATIC_NICK | G_PARAM_STATIC_BLURB)));
}

// reload starts as TRUE because the constructor's path arrives through the property setter, which
// does not set it.
static void
varnel_osc_process_import_init (VarnelOscProcessImport *self)
{
  self->result = nauvix_buffer_new ();
  self->reload = TRUE;
}

// A record always triggers a new read if it carries a file name, even an unchanged one.
static void
import_edit (VarnelOscProcess *process, const VarnelProcess *record)
{
  if (record != NULL)
    varnel_osc_process_import_set_file_uri (process, record->import.file);
}

static gboolean
import_execute (VarnelOscProcess *process, gint64)
{
  VarnelOscProcessImport *self = VARNEL_OSC_PROCESS_IMPORT (process);
  g_autofree gchar *text = NULL;
  // Having nothing to read counts as success, so the earlier samples stay valid for the caller.
  // After a failed read reload is still TRUE, so each later run tries the file again.
  if (!self->reload || self->path == NULL || !g_file_get_contents (self->path, &text, NULL, NULL))
    return TRUE;
  g_auto (GStrv) pieces = g_strsplit (text, ";", -1);
  std::vector<gfloat> values;
  // The text "1.5;2;-3" gives three samples. A piece without a number counts as 0, so "1;2;" gives
  // 1, 2 and 0, while an empty file gives no pieces and therefore no samples.
  for (gchar **p = pieces; *p != NULL; p++)
    values.push_back ((gfloat) g_strtod (*p, NULL));
  nauvix_buffer_set_float (self->result, values.data (), (guint32) values.size ());
  // Updated together with the buffer, so import_get_n_values matches what import_get_data returns.
  self->n_values = (guint32) values.size ();
  self->reload = FALSE;
  return TRUE;
}

static VarnelProcessType
import_type (VarnelOscProcess *)
{
  return VARNEL_PROCESS_IMPORT;
}

static NauvixBuffer *
import_get_data (VarnelOscProcess *process)
{
  return VARNEL_OSC_PROCESS_IMPORT (process)->result;
}

static guint32
import_get_n_values (VarnelOscProcess *process)
{
  return VARNEL_OSC_PROCESS_IMPORT (process)->n_values;
}

static void
varnel_osc_process_import_interface_init (VarnelOscProcessInterface *iface)
{
  iface->edit = import_edit;
  iface->execute = import_execute;
  iface->type = import_type;
  iface->get_data = import_get_data;
  iface->get_n_values = import_get_n_values;
}

VarnelOscProcess *
varnel_osc_process_import_new (const gchar *path)
{
  return VARNEL_OSC_PROCESS (g_object_new (VARNEL_TYPE_OSC_PROCESS_IMPORT, "file_uri", path, NULL));
}

// Passing the current path again is the way to pick up a file whose contents have changed, because
// reload is set without comparing paths. Until the next run the old samples and their count remain
// available.
void
varnel_osc_process_import_set_file_uri (VarnelOscProcess *import,
                                        const gchar      *path)
{
  g_return_if_fail (VARNEL_IS_OSC_PROCESS_IMPORT (import));
  VarnelOscProcessImport *self = VARNEL_OSC_PROCESS_IMPORT (import);
  if (path == NULL)
    return;
  g_free (self->path);
  self->path = g_strdup (path);
  self->reload = TRUE;
}
