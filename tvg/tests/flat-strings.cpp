/*
 * Gives C tests synthetic strings through plain structures. A test fills a FlatScene with
 * flat_scene_init, changes what it needs and passes it to flat_string_new, which translates it for
 * the C++ generator and copies the result to the heap. The caller owns that string and releases it
 * with flat_string_free.
 */
#include "flat-strings.h"

#include "nauvix-ppi-reader.h"
#include "synthetic-strings.h"

#include <cmath>
#include <cstring>

namespace {

// If the record cannot be loaded, the default pulse is used but still carries the requested code.
// The parameters are read before the reader is released.
synthetic::Pulse
PulseOf (guint16 code)
{
  synthetic::Pulse pulse;
  NauvixPpiReader *reader = nauvix_ppi_reader_new ();
  if (nauvix_ppi_reader_load_from_resource (reader, code))
    pulse = synthetic::Pulse::FromRecord (*nauvix_ppi_reader_params (reader));
  g_object_unref (reader);
  pulse.code = code;
  return pulse;
}

} // namespace

void
flat_scene_init (FlatScene *scene)
{
  synthetic::Scene defaults;
  // Leaves the second echo, the noise flag and skip at 0, so it must come before the assignments.
  std::memset (scene, 0, sizeof *scene);
  scene->code = 101;
  scene->sound_speed = defaults.sound_speed;
  scene->max_range = defaults.max_range;
  scene->bottom = defaults.bottom;
  scene->bottom_amplitude = 3000.0;
  scene->bottom_tail = 5.0;
  scene->reverberation = 30.0;
  scene->start_code = defaults.start_code;
  scene->tvg_db_per_decade = defaults.tvg_db_per_decade;
  scene->time = defaults.time;
}

FlatString *
flat_string_new (const FlatScene *flat, guint64 seed)
{
  synthetic::Scene scene;
  scene.sound_speed = flat->sound_speed;
  scene.max_range = flat->max_range;
  scene.has_bottom = flat->bottom > 0.0;
  scene.bottom = flat->bottom;
  scene.second_echo = flat->second_echo;
  scene.bottom_amplitude = flat->bottom_amplitude;
  scene.bottom_tail = flat->bottom_tail;
  scene.reverberation = flat->reverberation;
  scene.start_code = flat->start_code;
  scene.tvg_db_per_decade = flat->tvg_db_per_decade;
  scene.noise_string = flat->noise_string != FALSE;
  scene.skip = flat->skip;
  scene.time = flat->time;

  // A new generator for each call keeps a string independent of the strings made before it.
  synthetic::Generator generator (seed);
  synthetic::String made = generator.Make (PulseOf (flat->code), scene, synthetic::DefaultGains ());

  FlatString *string = g_new0 (FlatString, 1);
  string->count = (guint32) made.words.size ();
  // The extra element keeps the pointer non-null for an empty string, since g_new returns NULL for
  // a count of 0.
  string->words = g_new (guint16, made.words.size () + 1);
  std::memcpy (string->words, made.words.data (), made.words.size () * sizeof (guint16));
  string->info = made.info;
  string->bottom = made.bottom;
  string->second_echo = made.second_echo;
  return string;
}

void
flat_string_free (FlatString *string)
{
  if (string == nullptr)
    return;
  g_free (string->words);
  g_free (string);
}

void
flat_default_gains (gfloat gains[512])
{
  std::vector<float> defaults = synthetic::DefaultGains ();
  std::memcpy (gains, defaults.data (), 512 * sizeof (float));
}
