/* The flat interface: every function converts its arguments, calls the
 * controller of the handle under the handle's lock and converts the results
 * back; no exception leaves it (FlatCall). */
#include "nauvix-varu.h"

#include "flat-boundary.h"
#include "signal-parametr-control.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

// One handle: the lock guards both the controller and the word buffer, so code that touches either
// must run inside Locked.
struct _NauvixVaru
{
  // Not recursive: a body passed to Locked must not call another flat function on the same handle,
  // or it would wait for itself.
  std::mutex             lock;
  CSignalParametrControl control;
  std::vector<guint16>   words;   /* the string, reused from call to call */
};

namespace {

// Boards beyond this count are dropped by nauvix_varu_set_modes_info; the working-board record
// likewise has four groups.
constexpr int kMaxBoards = 4;

/* Runs `body` with the handle's controller under the handle's lock; false
 * when it raised (logged by FlatCall). */
template <typename Body>
bool
Locked (const char *function, NauvixVaru *varu, Body &&body)
{
  // The lock is taken inside FlatCall, so a failure to lock is caught as well. When the body
  // raises, the guard releases the mutex during unwinding, before false is returned, and the
  // handle can be used by the next call.
  return FlatCall (function, false, [&] {
    std::lock_guard<std::mutex> guard (varu->lock);
    body (varu->control);
    return true;
  });
}

/* The wide name written back as the bytes it was made of. */
std::string
NarrowBytes (const WideString &wide)
{
  std::string bytes;
  // Only the low eight bits of each unit survive: 0x00C4 becomes the byte 0xC4. This suits names
  // widened byte by byte, not general UTF-16 text.
  for (char16_t c : wide)
    bytes.push_back ((char) (c & 0xFF));
  return bytes;
}

DistListNode
NauvixVaruDistListNode_to_DistListNode (const NauvixVaruDistListNode &in)
{
  DistListNode out;
  std::printf ("NauvixVaruDistListNode_to_DistListNode\n");
  // The name may be NULL, and printing a null pointer with %s is undefined, hence the substitute
  // text.
  std::printf ("in.name = %s\n", in.name != nullptr ? in.name : "(null)");
  out.name = WidenBytes (in.name);
  // The temporary string lives until the end of this statement, so its c_str pointer remains valid
  // throughout the printf.
  std::printf ("ws_name = %s\n", NarrowBytes (out.name).c_str ());
  out.distance = in.distance;
  std::printf ("NauvixVaruDistListNode_to_DistListNode - end\n");
  return out;
}

BortModeInf
NauvixVaruBortModeInf_to_BortModeInf (const NauvixVaruBortModeInf &in)
{
  BortModeInf out;
  out.id = in.id;
  out.name = WidenBytes (in.name);
  // strlen needs a real string, so a missing name is traced as length 0.
  std::printf ("strlen (in.name_Ru) = %d\n",
               in.name_Ru != nullptr ? (int) std::strlen (in.name_Ru) : 0);
  out.name_Ru = WidenBytes (in.name_Ru);
  std::printf ("NauvixVaruBortModeInf_to_BortModeInf - ok\n");
  return out;
}

BoardInfoTech
NauvixVaruBoardInfoTech_to_BoardInfoTech (const NauvixVaruBoardInfoTech &in)
{
  BoardInfoTech out;
  out.name = WidenBytes (in.name);
  out.name_Ru = WidenBytes (in.name_Ru);
  std::printf ("NauvixVaruBoardInfoTech_to_BoardInfoTech: in.nmodes = %d\n", in.nmodes);
  // A board without a mode array is kept with an empty mode list, whatever nmodes says; a zero or
  // negative nmodes also adds nothing.
  if (in.modes != nullptr)
    for (gint32 m = 0; m < in.nmodes; m++)
      out.modes.push_back (NauvixVaruBortModeInf_to_BortModeInf (in.modes[m]));
  std::printf ("NauvixVaruBoardInfoTech_to_BoardInfoTech - end\n");
  return out;
}

WorkBoardsInfo
NauvixVaruWorkBoardsInfo_to_WorkBoardsInfo (const NauvixVaruWorkBoardsInfo &in)
{
  WorkBoardsInfo out;
  // Starts the record from zero bytes, padding included, so nothing in it is indeterminate. This
  // holds only while WorkBoardsInfo is plain data; a member with a constructor would be
  // overwritten.
  std::memset (&out, 0, sizeof out);
  // Any non-zero flag counts as set, so 5 and 1 mean the same; in_use below is treated alike.
  for (int c = 0; c < 7; c++)
    out.channel_flags[c] = in.channel_flags[c] != 0;
  std::printf ("NauvixVaruWorkBoardsInfo_to_WorkBoardsInfo - ok1\n");
  out.work_distance = in.work_distance;
  std::printf ("NauvixVaruWorkBoardsInfo_to_WorkBoardsInfo - ok2\n");
  for (int g = 0; g < 4; g++)
    {
      out.boards[g].mode = in.boards[g].mode;
      out.boards[g].in_use = in.boards[g].in_use != 0;
      out.boards[g].value1 = in.boards[g].value1;
      out.boards[g].count = in.boards[g].count;
      out.boards[g].value2 = in.boards[g].value2;
    }
  std::printf ("NauvixVaruWorkBoardsInfo_to_WorkBoardsInfo - ok3\n");
  return out;
}

} // namespace

NauvixVaru *
nauvix_varu_new (void)
{
  // The typed null is the fallback result: if the allocation or a member's constructor raises, the
  // caller receives NULL instead of an exception.
  return FlatCall (G_STRFUNC, (NauvixVaru *) nullptr, [] { return new _NauvixVaru (); });
}

void
nauvix_varu_destroy (NauvixVaru *varu)
{
  // Deletion does not take the handle's lock, since the mutex goes away with the handle. The
  // caller must make sure that no other call on it is running or follows.
  FlatCall (G_STRFUNC, [varu] { delete varu; });
}

void
nauvix_varu_init_varu (NauvixVaru *varu)
{
  g_return_if_fail (varu != NULL);
  Locked (G_STRFUNC, varu, [] (CSignalParametrControl &c) { c.InitVaru (); });
}

void
nauvix_varu_set_ku (NauvixVaru *varu, guint32 channel, const gfloat *gains, gboolean complex)
{
  g_return_if_fail (varu != NULL);
  g_return_if_fail (gains != NULL);
  Locked (G_STRFUNC, varu, [&] (CSignalParametrControl &c) {
    // A channel too large for int turns negative in the cast, 0xFFFFFFFF becoming -1, and thus
    // stays outside the range 0 to 6.
    c.SetKu ((int) channel, gains, complex != 0);
  });
}

void
nauvix_varu_set_channel_to_board_map (NauvixVaru *varu, GHashTable *map, gboolean flag)
{
  g_return_if_fail (varu != NULL);
  g_return_if_fail (map != NULL);
  Locked (G_STRFUNC, varu, [&] (CSignalParametrControl &c) {
    // The hash table yields its entries in no fixed order; the ordered map hands them over by
    // increasing channel. The caller must leave the table alone during the call, because changing
    // it invalidates the iterator.
    std::map<int, int> ordered;
    GHashTableIter iter;
    gpointer key, value;
    g_hash_table_iter_init (&iter, map);
    while (g_hash_table_iter_next (&iter, &key, &value))
      ordered[GPOINTER_TO_INT (key)] = GPOINTER_TO_INT (value);
    c.setChannelToBoardMap (ordered, flag != 0);
  });
}

void
nauvix_varu_set_complex_type (NauvixVaru *varu, guint32 type)
{
  g_return_if_fail (varu != NULL);
  Locked (G_STRFUNC, varu, [type] (CSignalParametrControl &c) {
    c.setComplexType (KV::ComplexType (type));
  });
}

void
nauvix_varu_set_varu_transient_parameters (NauvixVaru *varu, gdouble minimal_gain_time,
                                           gdouble transient_time, gint32 hold_samples)
{
  g_return_if_fail (varu != NULL);
  Locked (G_STRFUNC, varu, [&] (CSignalParametrControl &c) {
    c.SetVaruTransientParameters (minimal_gain_time, transient_time, hold_samples);
  });
}

void
nauvix_varu_setA0 (NauvixVaru *varu, gint32 index)
{
  g_return_if_fail (varu != NULL);
  Locked (G_STRFUNC, varu, [index] (CSignalParametrControl &c) { c.SetA0 (index); });
}

void
nauvix_varu_set_promptitude (NauvixVaru *varu, gint32 index)
{
  g_return_if_fail (varu != NULL);
  Locked (G_STRFUNC, varu, [index] (CSignalParametrControl &c) { c.SetPromptitude (index); });
}

void
nauvix_varu_set_minimal_KU_time (NauvixVaru *varu, gint32 channel, gdouble time, gint32 flag)
{
  g_return_if_fail (varu != NULL);
  Locked (G_STRFUNC, varu, [&] (CSignalParametrControl &c) {
    c.SetMinimalKUTime (channel, time, flag);
  });
}

void
nauvix_varu_set_range_source (NauvixVaru *varu, guint32 source)
{
  g_return_if_fail (varu != NULL);
  // Converted case by case instead of by a cast, so an unlisted value such as 7 arrives as Other
  // and not as an unknown enumerator.
  CSignalParametrControl::VaruRangeSource converted =
    source == 0 ? CSignalParametrControl::External
    : source == 1 ? CSignalParametrControl::Bottom
                  : CSignalParametrControl::Other;
  Locked (G_STRFUNC, varu, [converted] (CSignalParametrControl &c) {
    c.SetRangeSource (converted);
  });
}

void
nauvix_varu_set_range (NauvixVaru *varu, guint32 channel, gdouble minimum, gdouble maximum)
{
  g_return_if_fail (varu != NULL);
  Locked (G_STRFUNC, varu, [&] (CSignalParametrControl &c) {
    c.SetRange ((int) channel, minimum, maximum);
  });
}

void
nauvix_varu_process_data (NauvixVaru *varu, guint32 channel, const guint16 *words,
                          guint32 count, const StringInfo *info, gint32 mode,
                          guint32 *program, guint32 *start_code,
                          NauvixVaruRangeForVaru *range, AutoModeChannelData *mode_data)
{
  g_return_if_fail (varu != NULL);
  // An empty string may come with a null pointer. A failed check returns at once, with none of the
  // output records written.
  g_return_if_fail (words != NULL || count == 0);
  g_return_if_fail (info != NULL && program != NULL && start_code != NULL);
  g_return_if_fail (range != NULL && mode_data != NULL);

  // The two records are filled locally and copied out at the end, so the caller does not see them
  // half written. The program and start code are passed on directly instead, which lets an ignored
  // channel leave the caller's values as they are.
  RangeForVaru result;
  AutoModeChannelData data;
  std::memset (&result, 0, sizeof result);
  std::memset (&data, 0, sizeof data);
  bool done = Locked (G_STRFUNC, varu, [&] (CSignalParametrControl &c) {
    // Done under the lock because the buffer belongs to the handle. assign keeps the capacity, so
    // strings of similar length soon need no new allocation. count is in words, not I/Q pairs:
    // 1024 words are 512 samples.
    varu->words.assign (words, words + count);
    StringInfo copy;
    std::memcpy (&copy, info, sizeof copy);
    c.ProcessData ((int) channel, varu->words, copy, mode, program, *start_code, result, data);
  });
  if (!done)
    {
      // The body may have filled part of the records before it raised; zeroing them again reports
      // no result, as a range time of 0 means.
      std::memset (&result, 0, sizeof result);
      std::memset (&data, 0, sizeof data);
    }
  *range = ToFlatRange (result);
  std::memcpy (mode_data, &data, sizeof data);
}

gdouble
nauvix_varu_get_max_explotable_factor_quota (NauvixVaru *varu, gint32 channel)
{
  g_return_val_if_fail (varu != NULL, 0.0);
  // Remains the answer when the body raises, the same value as for a null handle.
  double quota = 0.0;
  Locked (G_STRFUNC, varu, [&] (CSignalParametrControl &c) {
    quota = c.GetMaxExplotableFactorQuota (channel);
  });
  return quota;
}

NeedChangeModesResult
nauvix_varu_is_need_change_modes (NauvixVaru *varu, gint32 distance, const guint32 *modes,
                                  guint32 count)
{
  g_return_val_if_fail (varu != NULL, (NeedChangeModesResult) 0);
  g_return_val_if_fail (modes != NULL || count == 0, (NeedChangeModesResult) 0);
  // Zero has no change bit set, so a call that raises reads as no change needed.
  NeedChangeModesResult result = (NeedChangeModesResult) 0;
  Locked (G_STRFUNC, varu, [&] (CSignalParametrControl &c) {
    std::vector<int> array (modes, modes + count);
    int recommended = distance;
    result = c.IsNeedChangeModes (recommended, array);
  });
  return result;
}

void
nauvix_varu_set_auto_mode_performance_criterion (NauvixVaru *varu, gint32 criterion)
{
  g_return_if_fail (varu != NULL);
  Locked (G_STRFUNC, varu, [criterion] (CSignalParametrControl &c) {
    c.SetAutoModePerformanceCriterion (criterion);
  });
}

void
nauvix_varu_set_depth (NauvixVaru *varu, gdouble a, gdouble b)
{
  g_return_if_fail (varu != NULL);
  Locked (G_STRFUNC, varu, [a, b] (CSignalParametrControl &c) { c.SetDepth (a, b); });
}

void
nauvix_varu_set_modes_info (NauvixVaru *varu, const NauvixVaruDistListNode *distances,
                            gint32 distance_count, const NauvixVaruBoardInfoTech *boards,
                            gint32 board_count, const EP *passport, gboolean flag)
{
  g_return_if_fail (varu != NULL);
  // A null list is accepted when its count is zero or negative, and the loops below then run no
  // times. The passport has no such exception.
  g_return_if_fail (distances != NULL || distance_count <= 0);
  g_return_if_fail (boards != NULL || board_count <= 0);
  g_return_if_fail (passport != NULL);
  Locked (G_STRFUNC, varu, [&] (CSignalParametrControl &c) {
    std::printf ("nauvix_varu_set_modes_info - start\n");
    // Held on the heap because the passport is large for a stack frame; the unique_ptr frees it on
    // return and also when a later conversion raises.
    auto copy = std::make_unique<EP> ();
    std::memcpy (copy.get (), passport, sizeof (EP));
    g_message ("sizeof Nauvix 4 EP OBJ %d", (int) sizeof *copy);
    g_message ("sizeof Nauvix 4 EP %d", (int) sizeof (EP));
    g_message ("sizeof Delka 4 EP %d", (int) DELKA_EP_SIZE);
    std::printf ("nauvix_varu_set_modes_info - memcpy (kv4_ep, &ep, sizeof(EP)) - ok\n");

    std::printf ("Dists.size() = %d\n", distance_count);
    std::vector<DistListNode> dists;
    for (gint32 i = 0; i < distance_count; i++)
      dists.push_back (NauvixVaruDistListNode_to_DistListNode (distances[i]));
    std::printf ("nauvix_varu_set_modes_info - ok\n");

    std::vector<BoardInfoTech> converted;
    // With a board_count of 6, boards 0 to 3 are taken; with 2, boards 0 and 1. The order must be
    // kept, because the mode control uses a board's position to find its presets in the passport.
    for (int i = 0; i < kMaxBoards; i++)
      if (i < board_count)
        {
          std::printf ("i = %d", i);
          BoardInfoTech board = NauvixVaruBoardInfoTech_to_BoardInfoTech (boards[i]);
          std::printf ("i = %d", i);
          // The board is moved, not copied, so it must not be read after this line.
          converted.push_back (std::move (board));
          std::printf ("i = %d", i);
        }

    std::printf ("nauvix_varu_set_modes_info - ok2\n");
    // The controller is reached only after every list has been converted. If a conversion raises,
    // for instance when memory runs out, it keeps its former lists and passport.
    c.SetModesInfo (dists, converted, *copy, flag != 0);
    std::printf ("nauvix_varu_set_modes_info - end\n");
  });
}

void
nauvix_varu_set_work_boards_info (NauvixVaru *varu, const NauvixVaruWorkBoardsInfo *info)
{
  g_return_if_fail (varu != NULL);
  g_return_if_fail (info != NULL);
  Locked (G_STRFUNC, varu, [&] (CSignalParametrControl &c) {
    NauvixVaruWorkBoardsInfo copy;
    // The conversion works on a local copy of the full 160 bytes, so the caller's record is read
    // once and never kept.
    std::memcpy (&copy, info, sizeof copy);
    std::printf ("nauvix_varu_set_work_boards_info\n");
    c.SetWorkBoardsInfo (NauvixVaruWorkBoardsInfo_to_WorkBoardsInfo (copy));
  });
}
