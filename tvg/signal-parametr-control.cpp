/*
 * Passes settings on to the gain channels, the board processors and the mode control, and runs
 * each string through them in ProcessData. While the range source is Bottom, the board's result
 * first sets the distance limits of the channels mapped to that board, and then the string's
 * channel makes its program. The stored gains, transient time, complex type and channel map link
 * the calls: a setter reads what earlier ones left. The complex type should therefore be set
 * before the channel map and SetA0, and the map before SetMinimalKUTime.
 */
#include "signal-parametr-control.h"

#include "process-values.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace {

const double kA0[] = {8.0,   16.0,  32.0,  64.0,   96.0,   128.0,  192.0,
                      256.0, 384.0, 512.0, 768.0, 1024.0, 1536.0, 2048.0};
// SetPromptitude reads this table and the next with one index, so they must keep the same length
// and order: index 0 pairs 0.001 with 2.0, index 4 pairs 0.1 with 1.01.
const double kPromptitude[] = {0.001, 0.003, 0.01, 0.03, 0.1};
const double kHysteresis[] = {2.0, 1.5, 1.25, 1.1, 1.01};

constexpr double kTransientInitial = 0.1;   /* ms */
// Stands in for the far limit when the range found has a quality below 1.
constexpr double kFarEndUnknown = 2000.0;   /* m */
constexpr int    kStrongestEchoChannel = 6;
constexpr double kPeakChannelA0Factor = 0.1;

// An index outside the table takes the nearest end: for kA0, -3 gives 8 and 20 gives 2048.
template <size_t N>
double
TableValue (const double (&table)[N], int index)
{
  return table[std::min (std::max (index, 0), (int) N - 1)];
}

/* A copy of an owned object that shares nothing with it; an object that
 * cannot be copied (it owns transform plans) is made afresh. */
template <typename T>
std::unique_ptr<T>
CopyOwned (const T &from)
{
  // Decided at compile time, so the copying branch is not instantiated for a type without a copy
  // constructor.
  if constexpr (std::is_copy_constructible<T>::value)
    return std::make_unique<T> (from);
  else
    return std::make_unique<T> ();
}

} // namespace

// Starts with the Bottom source, an empty channel map and gains of 0, so SetKu and
// setChannelToBoardMap are needed before a board can process a string.
CSignalParametrControl::CSignalParametrControl ()
  : complex_type_ (KV::ComplexType (0)), transient_time_ (kTransientInitial),
    range_source_ (Bottom)
{
  std::memset (gains_, 0, sizeof gains_);
  for (auto &board : boards_)
    board = std::make_unique<CBoardProcessor> ();
  for (auto &channel : channels_)
    channel = std::make_unique<CVaruLSM> ();
  channels_[kStrongestEchoChannel]->SetPeakLevelMode (true);
}

CSignalParametrControl::CSignalParametrControl (const CSignalParametrControl &other)
  : complex_type_ (other.complex_type_), transient_time_ (other.transient_time_),
    range_source_ (other.range_source_), channel_to_board_ (other.channel_to_board_),
    modes_ (other.modes_)
{
  std::memcpy (gains_, other.gains_, sizeof gains_);
  for (int b = 0; b < kBoards; b++)
    boards_[b] = CopyOwned (*other.boards_[b]);
  for (int c = 0; c < kChannels; c++)
    {
      profiles_[c] = other.profiles_[c];
      channels_[c] = CopyOwned (*other.channels_[c]);
    }
}

CSignalParametrControl &
CSignalParametrControl::operator= (const CSignalParametrControl &other)
{
  if (&other == this)
    return *this;
  // All copying into new objects happens before this object changes, so an exception here leaves
  // it as it was. After the swaps the old channels and boards are destroyed together with the
  // copy.
  CSignalParametrControl copy (other);
  for (int c = 0; c < kChannels; c++)
    channels_[c].swap (copy.channels_[c]);
  for (int b = 0; b < kBoards; b++)
    boards_[b].swap (copy.boards_[b]);
  std::memcpy (gains_, copy.gains_, sizeof gains_);
  complex_type_ = copy.complex_type_;
  transient_time_ = copy.transient_time_;
  for (int c = 0; c < kChannels; c++)
    profiles_[c] = copy.profiles_[c];
  range_source_ = copy.range_source_;
  channel_to_board_ = copy.channel_to_board_;
  modes_ = copy.modes_;
  return *this;
}

// Members are destroyed in reverse order of declaration, which would leave the channels for last;
// the resets release them before the boards and the mode control.
CSignalParametrControl::~CSignalParametrControl ()
{
  for (auto &channel : channels_)
    channel.reset ();
}

// For types 34 to 38, both included, channel 6 gets the same target level as the others and no
// board is flagged for the strongest echo.
bool
CSignalParametrControl::ComplexTypeIsComplex () const
{
  return complex_type_ >= 34 && complex_type_ <= 38;
}

// Resets the channels only; board processors, bottom profiles, gains and the channel map stay as
// they are.
void
CSignalParametrControl::InitVaru ()
{
  for (auto &channel : channels_)
    channel->Reset ();
}

void
CSignalParametrControl::SetKu (int channel, const float gains[512], bool complex)
{
  if (!ValidChannel (channel))
    return;
  channels_[channel]->SetGainTable (gains, complex);
  // ProcessData hands this copy to the board processor, so it must stay in step with the channel's
  // table. The caller must supply all 512 gains.
  std::memcpy (gains_[channel], gains, sizeof gains_[channel]);
}

void
CSignalParametrControl::setChannelToBoardMap (const std::map<int, int> &map, bool flag)
{
  // Given its own stored map, the function would clear the entries before reading them, so the
  // refill is skipped.
  if (&map != &channel_to_board_)
    {
      channel_to_board_.clear ();
      for (const auto &entry : map)
        if (ValidChannel (entry.first) && (unsigned) entry.second < (unsigned) kBoards)
          channel_to_board_.insert (entry);
    }
  // The flags are cleared on all boards first, so when channel 6 moves to another board the old
  // one does not keep its flag.
  for (auto &board : boards_)
    board->SetStrongestEchoFlag (false);
  if (!ComplexTypeIsComplex ())
    {
      auto six = channel_to_board_.find (kStrongestEchoChannel);
      if (six != channel_to_board_.end ())
        boards_[six->second]->SetStrongestEchoFlag (true);
    }
  modes_.setChannelToBoardMap (channel_to_board_, flag);
}

// Only stores the type. The board flag and the target levels follow when setChannelToBoardMap and
// SetA0 are called next.
void
CSignalParametrControl::setComplexType (KV::ComplexType type)
{
  complex_type_ = type;
}

void
CSignalParametrControl::SetVaruTransientParameters (double minimal_gain_time_ms,
                                                    double transient_time_ms,
                                                    int hold_samples)
{
  // Kept because SetMinimalKUTime must pass both times to SetTimes although its caller gives only
  // one.
  transient_time_ = transient_time_ms;
  for (auto &channel : channels_)
    {
      channel->SetTimes (minimal_gain_time_ms, transient_time_ms);
      channel->SetStepHold (hold_samples);
    }
}

// The board is told only if the channel is already mapped. Channels sharing a board also share
// this setting there, so the board receives each of their times in turn.
void
CSignalParametrControl::SetMinimalKUTime (int channel, double time_ms, int flag)
{
  if (!ValidChannel (channel))
    return;
  channels_[channel]->SetTimes (time_ms, transient_time_);
  auto mapped = channel_to_board_.find (channel);
  if (mapped != channel_to_board_.end ())
    boards_[mapped->second]->SetMinimalGainTime (time_ms, flag);
}

// Index 5 gives 128 for the channels, but 12.8 for channel 6 unless the type is complex.
void
CSignalParametrControl::SetA0 (int index)
{
  double a0 = TableValue (kA0, index);
  for (int c = 0; c < kChannels; c++)
    {
      double level = a0;
      if (c == kStrongestEchoChannel && !ComplexTypeIsComplex ())
        level = a0 * kPeakChannelA0Factor;
      channels_[c]->SetTargetLevel (level);
    }
}

void
CSignalParametrControl::SetPromptitude (int index)
{
  SetHysteresisFactor (TableValue (kHysteresis, index));
  double promptitude = TableValue (kPromptitude, index);
  for (auto &channel : channels_)
    channel->SetPromptitudeValue (promptitude);
}

// The source Other is stored, but the channels keep the range mode they had.
void
CSignalParametrControl::SetRangeSource (VaruRangeSource source)
{
  range_source_ = source;
  for (auto &channel : channels_)
    if (source == Bottom)
      channel->SetRangeMode (RangeMode::Own);
    else if (source == External)
      channel->SetRangeMode (RangeMode::External);
}

CSignalParametrControl::VaruRangeSource
CSignalParametrControl::GetRangeSource ()
{
  return range_source_;
}

void
CSignalParametrControl::SetRange (int channel, const double &minimum, const double &maximum)
{
  // With the Bottom source the limits come from the board processor in ProcessData, so outside
  // values are ignored.
  if (!ValidChannel (channel) || range_source_ == Bottom)
    return;
  channels_[channel]->SetDistanceRange (minimum, maximum);
}

double
CSignalParametrControl::GetMaxExplotableFactorQuota (int channel)
{
  if (!ValidChannel (channel))
    return 0.0;
  return channels_[channel]->GetMaxFactorQuota ();
}

// Makes the gain program for any valid channel, whatever the range source. Without a board result,
// range and mode_data stay as the caller passed them.
void
CSignalParametrControl::ProcessData (int channel, const std::vector<guint16> &words,
                                     const StringInfo &info, int mode, guint32 program[512],
                                     guint32 &start_code, RangeForVaru &range,
                                     AutoModeChannelData &mode_data)
{
  if (!ValidChannel (channel))
    return;

  if (range_source_ == Bottom)
    {
      // A channel without a board switches the whole controller to External, for later strings
      // too, until SetRangeSource is called.
      auto mapped = channel_to_board_.find (channel);
      if (mapped == channel_to_board_.end ())
        range_source_ = External;
      else
        {
          const int board = mapped->second;
          BottomProfile &profile = profiles_[channel];
          boards_[board]->Process (channel, info, words, gains_[channel], range, profile);
          // A time of 0 leaves the mode control and the distance limits untouched. Otherwise the
          // limits are updated even if the profile has too few entries for the mode control, which
          // is then reported as state -1.
          if (range.time != 0)
            {
              if (profile.profile.size () > 3)
                modes_.ProcessData (range.time * 0.001, range, profile, mode_data);
              else
                mode_data.state = -1;
              /* Copies: the packed record's doubles are not aligned. */
              const double near_end = range.range_min;
              const double far_end = range.quality >= 1 ? (double) range.range_max
                                                        : kFarEndUnknown;
              // The string's own channel is among these, so its new limits are in place before
              // ProcessString runs.
              for (const auto &entry : channel_to_board_)
                if (entry.second == board)
                  channels_[entry.first]->SetDistanceRange (near_end, far_end);
            }
        }
    }

  channels_[channel]->ProcessString (words, info, mode, program, start_code);
}

NeedChangeModesResult
CSignalParametrControl::IsNeedChangeModes (int &distance, std::vector<int> &modes)
{
  return modes_.IsNeedChangeModes (distance, modes);
}

void
CSignalParametrControl::SetAutoModePerformanceCriterion (int criterion)
{
  modes_.SetAutoModePerformanceCriterion (criterion);
}

void
CSignalParametrControl::SetDepth (double a, double b)
{
  modes_.SetDepth (a, b);
}

// SetModesInfo hands the passport on as plain bytes without a length, so the structure must have
// exactly the agreed size.
static_assert (sizeof (EP) == kPassportBytes, "the passport is 32768 bytes");

void
CSignalParametrControl::SetModesInfo (const std::vector<DistListNode> &distances,
                                      const std::vector<BoardInfoTech> &boards,
                                      const EP &passport, bool flag)
{
  modes_.SetModesInfo (distances, boards, reinterpret_cast<const guint8 *> (&passport), flag);
}

void
CSignalParametrControl::SetWorkBoardsInfo (const WorkBoardsInfo &info)
{
  modes_.SetWorkBoardsInfo (info);
  std::printf ("CSignalParametrControl::SetWorkBoardsInfo - ok\n");
}
