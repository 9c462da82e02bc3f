/*
 * Turns bottom results and the passport's signal presets into advice on working modes. Each usable
 * bottom result passes through the level estimator of its channel and then, outside a settling
 * window, into that channel's long-term statistics. Separately, a new passport version rebuilds
 * one table of levels per board, from which a request for advice picks the mode nearest a target
 * level. A restart flag, raised by resets and by new board settings, opens the settling window; a
 * first-check flag lets one request through after each reset. The class takes no lock, so its
 * caller must serialise the calls.
 */
#include "modes-control.h"

#include "bottom-tracker.h"
#include "ppi-manager.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

/* The passport version and the signal presets (16-bit codes). */
constexpr size_t kVersionOffset = 15;
constexpr size_t kPresetOffset = 24309;
// One board's block is exactly its 32 presets of 38 bytes (32 * 38 = 1216). The last code, board 3
// preset 31, occupies bytes 29135 and 29136, inside the 32768 copied bytes.
constexpr size_t kPresetBoardStride = 1216;
constexpr size_t kPresetStride = 38;
constexpr size_t kPresetBoards = 4;
constexpr int    kPresets = 32;

constexpr double kSettleSeconds = 7.0;

guint16
ReadU16 (const guint8 *bytes, size_t offset)
{
  // Low byte first: 0x34 0x12 gives 0x1234. Going byte by byte also allows odd offsets such as 15.
  return (guint16) (bytes[offset] | (bytes[offset + 1] << 8));
}

} // namespace

CModesControl::CModesControl ()
  : passport_ (kPassportBytes, 0), modes_info_flag_ (false), work_boards_ (), passport_version_ (0),
    channel_to_board_flag_ (false), restart_ (false), settle_deadline_ (0.0),
    first_check_ (false), depth_ {0.0, 0.0}, criterion_ (0)
{
  Reset ();
}

void
CModesControl::Reset ()
{
  for (auto &estimator : estimators_)
    estimator.Reset ();
  restart_ = true;
  first_check_ = true;
}

double
CModesControl::ModeLevel (const guint8 *passport, size_t board, int id)
{
  /* A board or preset the passport has no room for has no signal: the level
   * of a pulse of no duration. */
  if (board >= kPresetBoards || id < 0 || id >= kPresets)
    return -HUGE_VAL;
  guint16 code = ReadU16 (passport, kPresetOffset + kPresetBoardStride * board
                                        + kPresetStride * (size_t) id);
  NauvixPpiParams params = PpiManager::ppiHeader (code);
  // Power 0 counts as full power, which keeps its logarithm finite. A duration of 0.01 at 50
  // percent gives 0.5 * 1 - 0.301 = 0.199.
  double power = params.power_percent == 0 ? 1.0 : params.power_percent * 0.01;
  return 0.5 * std::log10 (1000.0 * params.duration) + std::log10 (power);
}

void
CModesControl::BuildModeTables ()
{
  mode_tables_.resize (boards_.size ());
  for (size_t b = 0; b < boards_.size (); b++)
    {
      auto &table = mode_tables_[b];
      table.clear ();
      for (const BortModeInf &mode : boards_[b].modes)
        table.push_back (ModeLevel (passport_.data (), b, mode.id));
    }
}

void
CModesControl::SetModesInfo (const std::vector<DistListNode> &dists,
                             const std::vector<BoardInfoTech> &boards,
                             const guint8 *passport, bool flag)
{
  std::printf ("CModesControl::SetModesInfo - start\n");
  m_vDists = dists;
  boards_ = boards;
  std::memcpy (passport_.data (), passport, kPassportBytes);
  modes_info_flag_ = flag;
  guint16 version = ReadU16 (passport_.data (), kVersionOffset);
  // The boards and the passport must already be stored here, because BuildModeTables reads both.
  if (version != passport_version_)
    {
      passport_version_ = version;
      BuildModeTables ();
      Reset ();
    }
  std::printf ("CModesControl::SetModesInfo - end\n");
}

void
CModesControl::SetWorkBoardsInfo (const WorkBoardsInfo &info)
{
  work_boards_ = info;
  std::printf ("CModesControl::SetWorkBoardsInfo - ok1\n");
  restart_ = true;
  std::printf ("CModesControl::SetWorkBoardsInfo - ok2\n");
  GetNearstIndex (info.work_distance);
  std::printf ("CModesControl::SetWorkBoardsInfo - ok3\n");
}

void
CModesControl::setChannelToBoardMap (const std::map<int, int> &map, bool flag)
{
  if (&map != &channel_to_board_)
    channel_to_board_ = map;
  channel_to_board_flag_ = flag;
}

void
CModesControl::SetDepth (double a, double b)
{
  depth_[0] = a;
  depth_[1] = b;
}

void
CModesControl::SetAutoModePerformanceCriterion (int criterion)
{
  criterion_ = criterion;
}

int
CModesControl::GetNearstIndex (double distance)
{
  std::printf ("CModesControl::GetNearstIndex - ok0\n");
  std::printf ("m_vDists.size() = %lu\n", (unsigned long) m_vDists.size ());
  std::printf ("CModesControl::GetNearstIndex - ok1\n");
  std::printf ("m_vDists: \n");
  int index = m_vDists.empty () ? -1 : 0;
  double best = m_vDists.empty () ? 0.0 : std::fabs (m_vDists[0].distance - distance);
  // The list need not be sorted. On a tie the earlier entry stays: for 10 and 50 with distance 30
  // the index is 0.
  for (size_t i = 1; i < m_vDists.size (); i++)
    {
      std::printf ("%f ", (double) m_vDists[i].distance);
      double difference = std::fabs (m_vDists[i].distance - distance);
      if (difference < best)
        {
          best = difference;
          index = (int) i;
        }
    }
  std::printf ("CModesControl::GetNearstIndex - ok2\n");
  return index;
}

void
CModesControl::ProcessData (double t, const RangeForVaru &range,
                            const BottomProfile &profile, AutoModeChannelData &out)
{
  const gint32 channel = range.channel;
  if (channel < 0 || channel >= kChannels)
    return;
  estimators_[channel].Update (t, range, profile, out);
  out.channel = channel;
  // An unusable result leaves restart_ raised, so the settling time is counted from the first
  // usable one.
  if (out.state < 0)
    return;
  if (restart_)
    {
      restart_ = false;
      settle_deadline_ = t + kSettleSeconds;
      statistics_[channel].Reset ();
    }
  // A restart at t = 100 blanks the line fields until 107; the result at exactly 107 enters the
  // statistics again.
  if (settle_deadline_ > t)
    {
      std::memset (out.line_distances, 0, sizeof out.line_distances);
      std::memset (out.line_levels, 0, sizeof out.line_levels);
      out.line_count = 0;
    }
  else
    statistics_[channel].Update (out);
}

NeedChangeModesResult
CModesControl::IsNeedChangeModes (int &distance, std::vector<int> &modes)
{
  if (!first_check_)
    return (NeedChangeModesResult) 0;
  first_check_ = false;

  double x = m_vDists.empty () ? 0.0 : 0.6 * m_vDists.back ().distance;
  distance = GetNearstIndex (x);
  // A longest distance of 100 gives x = 60 and target 0; one of 200 gives 120 and target 0.15.
  double target = x < 70.0 ? 0.0 : 0.15;

  modes.assign (kBoardGroups, 0);
  for (int g = 0; g < kBoardGroups; g++)
    {
      if (!work_boards_.boards[g].in_use || (size_t) g >= mode_tables_.size ())
        continue;
      const auto &table = mode_tables_[g];
      // The answer is a position in the board's mode list, not a mode id. Ties keep the lower
      // position, and a mode without signal, at minus infinity, loses to one with a finite level.
      int best = 0;
      if (table.size () > 1)
        for (size_t m = 1; m < table.size (); m++)
          if (std::fabs (table[m] - target) < std::fabs (table[best] - target))
            best = (int) m;
      modes[g] = best;
    }
  return (NeedChangeModesResult) (NAUVIX_VARU_NEED_CHANGE_MODE
                                  | NAUVIX_VARU_NEED_CHANGE_DISTANCE_STEP);
}
