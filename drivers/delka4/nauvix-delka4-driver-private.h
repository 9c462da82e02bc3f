/* What the facets of NauvixDelka4Driver share: its records and fields. */
#ifndef NAUVIX_DELKA4_DRIVER_PRIVATE_H
#define NAUVIX_DELKA4_DRIVER_PRIVATE_H

#include "nauvix-delka4-atvg.h"
#include "nauvix-delka4-driver.h"
#include "nauvix-delka4-gain-program.h"
#include "nauvix-delka4-nmea-echo.h"

#include <delka-control.h>
#include <nauvix-ahrs.h>
#include <nauvix-param-controller.h>
#include <nauvix-sound-velocity.h>
#include <nauvixdriver.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#define DELKA4_GAIN_ENTRIES 512
#define DELKA4_NO_PERIOD    9223372036854.0

/* One signal of the sonar, made on first use. */
struct Delka4Signal
{
  guint32       code = 0;
  std::string   name;
  guint         type = 0;          /* 0 tone, 1 LFM */
  gdouble       centre = 0.0;      /* Hz */
  gdouble       bandwidth = 0.0;   /* Hz */
  gdouble       heterodyne = 0.0;  /* Hz */
  gdouble       duration = 0.0;    /* s */
  gdouble       rate = 0.0;        /* Hz */
  NauvixBuffer *image = nullptr;   /* LFM only: complex floats */

  ~Delka4Signal () { g_clear_object (&image); }
};

struct Delka4Preset
{
  guint                        id = 0;
  guint                        source = 0;
  std::vector<Delka4Signal *>  signals; /* the main signal first, up to 4 */
};

struct Delka4Channel
{
  guint32           source = 0;
  guint32           number = 0;          /* from 1 within the source */
  guint32           receive_channel = 0; /* 0 to 6 */
  guint32           ar_number = 0;       /* the passport's AR number */
  gdouble           antenna_a = 0.0;
  gdouble           antenna_b = 0.0;
  guint32           antenna_group = 0;
  guint32           negative = 0;
  gfloat            gain_db[DELKA4_GAIN_ENTRIES] = {};
  gfloat            gain[DELKA4_GAIN_ENTRIES] = {};
  guint32           n_gains = 0;

  /* data path */
  guint32           send_info = 1;
  guint32           last_signal = 0;
  std::atomic<gint> tvg_counter { 0 };
  NauvixBuffer     *tvg_buffer = nullptr; /* wraps tvg_points */
  std::vector<gfloat> tvg_points;        /* only grows */
  guint32           tvg_hash = 0;

  Delka4Channel () { tvg_buffer = nauvix_buffer_new (); }
  ~Delka4Channel () { g_clear_object (&tvg_buffer); }
};

/* A main source.  Settings are written under the driver lock unless
 * marked atomic. */
struct Delka4Source
{
  guint                 type = 0;
  gint32                boards[4] = { -1, -1, -1, -1 };
  guint32               held_samples = 0;
  gdouble               voltage_scale = 2.5;
  gdouble               min_time = 0.0;
  gdouble               max_time = 0.0;
  gboolean              side_scan = FALSE;
  gboolean              isss = FALSE;
  gdouble               sampling_rate = 0.0;
  gdouble               pulse_duration = 0.0;
  std::atomic<guint32>  linked_receiver { 0 };
  std::string           frequency_label;
  std::string           actuator;        /* empty: none */

  guint32               receiver_mode = 0;
  std::atomic<guint32>  receiver_pending { 0 };
  gdouble               receive_time = 0.0;
  gdouble               wait_time = 0.0;
  guint32               generator_pending = 0;
  std::atomic<guint32>  generator_on { 0 };
  Delka4Preset         *preset = nullptr;
  guint32               tvg_mode = 0;
  guint32               tvg_mode_changed = 0;
  guint32               tvg_pending = 0;
  gdouble               constant_gain = 0.0;
  gdouble               linear_gain0 = 0.0;
  gdouble               linear_step = 0.0;
  gdouble               log_gain0 = 0.0;
  gdouble               log_beta = 0.0;
  gdouble               log_alpha = 0.0;

  std::map<guint32, Delka4Channel *> channels; /* by receive channel */
  Delka4Preset         *default_preset = nullptr;
};

/* One line for the framework's log, collected under the lock. */
struct Delka4LogEntry
{
  gint64 time;
  guint  level;
  gchar  source[32];
  gchar  text[212];
};

/* The C++ part of the driver, made in init and freed in finalize. */
struct Delka4Tables
{
  std::map<guint, std::unique_ptr<Delka4Source>>  sources;  /* by source type: table order */
  std::map<guint, Delka4Source *>                 linked;   /* linked type -> main source */
  std::map<guint, std::string>                    nmea;     /* echo source -> sensor name */
  std::map<guint, std::unique_ptr<Delka4Channel>> channels; /* by receive channel */
  std::map<guint, std::unique_ptr<Delka4Preset>>  presets;  /* by preset id */
  std::map<guint, std::unique_ptr<Delka4Signal>>  signals;  /* by signal code */
  std::map<std::string, std::string>              tech_keys; /* device key -> control key */
  std::string                                     hash[4];   /* boot, api, pgl, ep; empty: none */
  std::deque<gchar *>                             info;      /* values of the info keys */
  std::vector<std::pair<std::string, std::string>> ar_keys;  /* the "ar" keys and their values */
  gint64                                          production_date = 0;
};

struct _NauvixDelka4Driver
{
  GObject parent_instance;

  /* Connection parameters: set at construction, then read-only except
   * the "/params" keys, written under lock. */
  gchar                  *uri;
  gboolean                tech_mode;
  gchar                  *dev_id;
  gint64                  resolution;
  gboolean                swap_sb_port;
  gchar                  *actuator_name;
  gint64                  n_buffers;
  gdouble                 reconnect_timeout;
  gint64                  atvg_mode;
  gint64                  atvg_max_cpu;
  gdouble                 atvg_update_period;
  gdouble                 echo_period;
  gdouble                 echo_blank;
  gint64                  sync_type;
  gdouble                 sync_duration;
  gdouble                 sync_post_delay;
  gint64                  sync_polarity;

  /* Under lock. */
  NauvixParamController  *params;
  NauvixParamList        *scratch;
  DelkaControl           *control;
  NauvixDataSchema       *schema;

  /* Set at construction. */
  guint16                 model_code;
  guint16                 device_number;
  gboolean                negate_image;
  gboolean                full_blanking;
  NauvixAhrs             *ahrs;           /* NULL: the passport has no attitude sensor */
  gchar                  *ahrs_name;
  std::atomic<guint32>    ahrs_enable;
  GTimer                 *ahrs_timer;     /* parameter handler only */
  guint                   ahrs_frames;    /* parameter handler only */
  NauvixBuffer           *ahrs_sentence;  /* parameter handler only */
  NauvixBuffer           *data_buffer;    /* acoustic handler only: wraps the string */

  /* Link state, under lock. */
  gint64                  last_state_time;
  std::atomic<gint64>     last_data_time; /* atomic: the acoustic handler moves it */
  gint64                  status;
  gint64                  connect_value;
  gint64                  connect_status;
  gdouble                 psu_value;
  gint64                  psu_status;
  gdouble                 humidity_value;
  gint64                  humidity_status;
  gdouble                 temperature_value;
  gint64                  temperature_status;
  gdouble                 pressure_value;
  gint64                  pressure_status;

  /* Tables: built at construction; their settings under lock. */
  Delka4Tables           *tables;

  /* Settings of the whole sonar, under lock. */
  gdouble                 half_velocity;
  std::atomic<guint32>    started;
  gdouble                 longest_period;
  gdouble                 atvg_level;
  gdouble                 atvg_sensitivity;
  guint32                 noise_flag;
  std::atomic<guint32>    ahrs_restart;

  /* lock guards what is marked so; cond wakes the connection guard. */
  GMutex                  lock;
  GCond                   cond;
  GThread                *guard;
  std::atomic<gint>       shutdown;
  std::atomic<gint>       disconnected;

  NauvixDelka4ATVG       *atvg;
  NauvixDelka4NmeaEcho   *echo;
};

/* nauvix-delka4-driver-sources.cpp: the sources, channels, presets and
 * NMEA sensors of the passport; FALSE (with its log line) ends the build. */
gboolean      delka4_build_sources      (NauvixDelka4Driver *self,
                                         const EP           *ep,
                                         const DelkaPglConst *pgl,
                                         NauvixSonarSchema  *sonar,
                                         NauvixSensorSchema *sensor,
                                         NauvixDataSchemaBuilder *device);

/* The echo source whose depth the automatic-TVG workers use (0: none),
 * one for the whole process. */
gint          delka4_depth_source       (void);

/* The signal record of a code, made on first use; NULL with a log line. */
Delka4Signal *delka4_signal_get         (NauvixDelka4Driver *self,
                                         guint32             code);

/* nauvix-delka4-driver-apply.cpp */
void          delka4_sonar_iface_init   (NauvixSonarInterface  *iface);
gboolean      delka4_device_sync        (NauvixDevice          *device);
gboolean      delka4_device_set_svp     (NauvixDevice          *device,
                                         GList                 *svp);
/* Applies the settings (all with force); lock held. */
gboolean      delka4_apply              (NauvixDelka4Driver    *self,
                                         gboolean               force);
void          delka4_on_atvg_tvg        (NauvixDelka4Driver    *self,
                                         gint                   source,
                                         gint                   channel,
                                         gpointer               program,
                                         NauvixDelka4ATVG      *atvg);
void          delka4_on_atvg_noise_done (NauvixDelka4Driver    *self,
                                         NauvixDelka4ATVG      *atvg);
/* nauvix-delka4-driver-data.cpp: the control's data handlers, the echo
 * worker's "data" handler and the NauvixSensor slots. */
void          delka4_on_gli_ready       (NauvixDelka4Driver    *self,
                                         DelkaGliString        *string,
                                         DelkaControl          *control);
void          delka4_on_prm_ready       (NauvixDelka4Driver    *self,
                                         DelkaPrmFrame         *frame,
                                         DelkaControl          *control);
void          delka4_on_state_ready     (NauvixDelka4Driver    *self,
                                         DelkaStateFrame       *frame,
                                         DelkaControl          *control);
void          delka4_on_echo_data       (NauvixDelka4Driver    *self,
                                         gint                   source,
                                         gint64                 time,
                                         gdouble                distance,
                                         NauvixBuffer          *sentence,
                                         NauvixDelka4NmeaEcho  *echo);
void          delka4_sensor_iface_init  (NauvixSensorInterface *iface);
/* Connects the three data handlers to a control. */
void          delka4_connect_handlers   (NauvixDelka4Driver    *self,
                                         DelkaControl          *control);

/* nauvix-delka4-driver.cpp: opens the sonar at uri (NULL when it does not
 * answer); stops the threads of a control and releases it (NULL: none). */
DelkaControl *delka4_open_control       (const gchar           *uri,
                                         guint                  n_buffers);
void          delka4_release_control    (DelkaControl          *control);

/* nauvix-delka4-driver-guard.cpp: the thread "delka4-guard". */
gpointer      delka4_guard_thread       (gpointer               data);

/* The supply line of a status. */
const gchar  *delka4_supply_text        (gint64                 status,
                                         guint                 *level);

/* The whole-text id of a source type ("" when unknown). */
static inline const gchar *
delka4_source_id (guint type)
{
  const gchar *id = nauvix_source_get_id_by_type ((NauvixSourceType) type);
  return id != NULL ? id : "";
}

#endif /* NAUVIX_DELKA4_DRIVER_PRIVATE_H */
