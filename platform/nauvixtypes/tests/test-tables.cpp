/*
 * Checks the configuration directories, the lookup tables for sources and log levels, and the
 * copying of sound velocity lists. The directory test depends on the global xdg object, whose
 * constructor sets the environment before any test runs and whose destructor removes the scratch
 * tree at exit. The table tests go from type to id and back, and also try values outside the
 * table.
 */
#include <gtest/gtest.h>

#include "nauvix-config.h"
#include "nauvix-log-level.h"
#include "nauvix-sound-velocity.h"
#include "nauvix-source.h"

#include <glib/gstdio.h>

#include <set>
#include <string>

namespace {

/* The XDG directories are read once per process, so they are pointed at
 * scratch directories before main runs. */
struct XdgDirs
{
  // Members are initialised in the order declared, so root must stay ahead of the paths built from
  // it.
  gchar *root = g_dir_make_tmp ("nauvixtypes-XXXXXX", NULL);
  std::string data1 = std::string (root) + "/data1";
  std::string data2 = std::string (root) + "/data2";
  std::string config = std::string (root) + "/config";

  XdgDirs ()
  {
    // Only the second data directory gets a nauvix folder, so the test shows that the search
    // passes over data1, where there is none. The config folder is not created here; the test
    // expects it to exist after it is asked for.
    g_mkdir_with_parents ((data2 + "/nauvix").c_str (), 0700);
    g_setenv ("XDG_DATA_DIRS", (data1 + ":" + data2).c_str (), TRUE);
    g_setenv ("XDG_CONFIG_HOME", config.c_str (), TRUE);
  }

  ~XdgDirs ()
  {
    // g_rmdir removes empty directories only, so the innermost go first.
    g_rmdir ((config + "/nauvix").c_str ());
    g_rmdir (config.c_str ());
    g_rmdir ((data2 + "/nauvix").c_str ());
    g_rmdir (data2.c_str ());
    g_rmdir (root);
    g_free (root);
  }
} xdg;

} // namespace

TEST (Config, DirectoriesFollowXdg)
{
  EXPECT_EQ (std::string (nauvix_config_get_system_dir ()), xdg.data2 + "/nauvix");
  EXPECT_EQ (std::string (nauvix_config_get_user_dir ()), xdg.config + "/nauvix");
  EXPECT_TRUE (g_file_test (nauvix_config_get_user_dir (), G_FILE_TEST_IS_DIR));
  // Compares pointers, not text: repeated calls must return the same string, which callers
  // therefore must not free.
  EXPECT_EQ (nauvix_config_get_user_dir (), nauvix_config_get_user_dir ());
}

TEST (Source, OneTableBothWays)
{
  std::set<std::string> ids;
  for (int t = 1; t <= 31; t++)
    {
      const gchar *id = nauvix_source_get_id_by_type ((NauvixSourceType) t);
      ASSERT_NE (id, nullptr) << t;
      ASSERT_NE (nauvix_source_get_name_by_type ((NauvixSourceType) t), nullptr) << t;
      EXPECT_EQ (nauvix_source_get_type_by_id (id), t) << id;
      ids.insert (id);
    }
  // A set drops duplicates, so 31 entries prove that no two types share an id.
  EXPECT_EQ (ids.size (), 31u);
  EXPECT_STREQ (nauvix_source_get_id_by_type (NAUVIX_SOURCE_LOG), "log");
  EXPECT_STREQ (nauvix_source_get_id_by_type (NAUVIX_SOURCE_NMEA), "nmea");
  EXPECT_EQ (nauvix_source_get_id_by_type (NAUVIX_SOURCE_INVALID), nullptr);
  EXPECT_EQ (nauvix_source_get_id_by_type ((NauvixSourceType) 32), nullptr);
  EXPECT_EQ (nauvix_source_get_name_by_type ((NauvixSourceType) 63), nullptr);
  EXPECT_EQ (nauvix_source_get_type_by_id ("no-such-source"), NAUVIX_SOURCE_INVALID);
  EXPECT_EQ (nauvix_source_get_type_by_id (NULL), NAUVIX_SOURCE_INVALID);
}

TEST (LogLevel, IdsOfTheSixLevels)
{
  struct { const char *id; int level; } cases[] = {
    { "debug", 1 }, { "message", 2 }, { "info", 4 }, { "warning", 8 }, { "critical", 16 }, { "error", 32 },
  };
  for (const auto &c : cases)
    {
      EXPECT_EQ ((int) nauvix_log_level_get_type_by_id (c.id), c.level) << c.id;
      EXPECT_STREQ (nauvix_log_level_get_id_by_type ((NauvixLogLevel) c.level), c.id);
      EXPECT_NE (nauvix_log_level_get_name_by_type ((NauvixLogLevel) c.level), nullptr);
    }
  EXPECT_EQ (nauvix_log_level_get_type_by_id ("Warning"), NAUVIX_LOG_LEVEL_INVALID);
  EXPECT_EQ (nauvix_log_level_get_type_by_id (NULL), NAUVIX_LOG_LEVEL_INVALID);
  // Levels are single bits, so 3, which is debug and message together, has no id.
  EXPECT_EQ (nauvix_log_level_get_id_by_type ((NauvixLogLevel) 3), nullptr);
}

TEST (SoundVelocity, DeepCopy)
{
  GList *svp = NULL;
  for (int i = 0; i < 3; i++)
    {
      auto *p = g_new (NauvixSoundVelocity, 1);
      p->depth = i * 10.0;
      p->velocity = 1500.0 + i;
      svp = g_list_append (svp, p);
    }
  GList *copy = nauvix_sound_velocity_copy (svp);
  ASSERT_EQ (g_list_length (copy), 3u);
  // Changes the original after copying. If the copy shared its elements, its first velocity would
  // read 0 and not 1500.
  static_cast<NauvixSoundVelocity *> (svp->data)->velocity = 0;
  auto *last = static_cast<NauvixSoundVelocity *> (g_list_last (copy)->data);
  EXPECT_EQ (static_cast<NauvixSoundVelocity *> (copy->data)->velocity, 1500.0);
  EXPECT_EQ (last->depth, 20.0);
  EXPECT_EQ (last->velocity, 1502.0);
  EXPECT_EQ (nauvix_sound_velocity_copy (NULL), nullptr);
  // Each list is freed with its own elements, so shared ones would be freed twice.
  nauvix_sound_velocity_free (svp);
  nauvix_sound_velocity_free (copy);
}
