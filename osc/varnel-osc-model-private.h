/* Shared by the facets of VarnelOscModel (records, parameters). */
#ifndef VARNEL_OSC_MODEL_PRIVATE_H
#define VARNEL_OSC_MODEL_PRIVATE_H

#include "varnel-osc-model.h"

#include <atomic>
#include <vector>

struct _VarnelOscModel
{
  GObject parent_instance;

  /* Set at construction. */
  VarnelOscProcessor *processor;
  NauvixDataPlayer   *player;
  NauvixDataSchema   *schema;

  /* Main context only. */
  gint64              range_start;
  gdouble             cur_time;
  gint64              last_time;
  gdouble             track_length;
  GArray             *scope_list;  /* gint32 ids, schema order */
  GHashTable         *scopes;      /* id -> VarnelOscScopeInfo (owned) */
  GHashTable         *channels;    /* id -> VarnelOscChannelInfo (owned) */
  /* The channel records in schema order (borrowed from the table). */
  std::vector<VarnelOscChannelInfo *> *channel_order;

  /* Set by parameter sets and by the processor's "handler-changed", which
   * comes on the player thread; cleared by "ready". */
  std::atomic<gboolean> update_all;
};

/* The record of a binary or spectrum source key: the record whose path
 * is the key (binary only), else the key + "/re"; records of the channel
 * `self_key` are never found. */
VarnelOscChannelInfo *varnel_osc_model_find_source (VarnelOscModel *model,
                                                    const gchar    *key,
                                                    gboolean        exact,
                                                    const gchar    *self_key);

/* The path of the record's channel node (without "/re" or "/im"; new). */
gchar                *varnel_osc_model_channel_node (const VarnelOscChannelInfo *channel);

/* The path of the record's view node (new): the record path of re and im
 * records, PATH/view for the others. */
gchar                *varnel_osc_model_view_node    (const VarnelOscChannelInfo *channel);

/* The processes whose records come in pairs (re, im). */
static inline gboolean
varnel_osc_model_is_pair (gint type)
{
  return type == VARNEL_PROCESS_COMPLEX || type == VARNEL_PROCESS_SIGNAL || type == VARNEL_PROCESS_BINARY;
}

#endif /* VARNEL_OSC_MODEL_PRIVATE_H */
