#ifndef TVG_SIGNAL_PARAMETR_CONTROL_H
#define TVG_SIGNAL_PARAMETR_CONTROL_H

/* The object behind one TVG handle: the seven automatic gain channels (one
 * per receive channel 0 to 6), the four board processors (one per receiver
 * board 0 to 3), the map from receive channel to receiver board, a bottom
 * profile per channel and the working-mode control.  For every string it
 * runs the board processor of the string's board (bottom range), hands the
 * range to every channel of that board, feeds the mode control and lets the
 * string's channel make the next gain program.
 *
 * The controller takes no lock: calls on one controller must come from one
 * thread at a time (the flat interface serialises them per handle). */

#include "board-processor.h"
#include "bottom-tracker.h"
#include "modes-control.h"
#include "tvg-records.h"
#include "varu-lsm.h"

#include <map>
#include <memory>
#include <vector>

#include "delka-ep.h"
#include "nauvix-varu-export.h"

class NAUVIX_VARU_EXPORT CSignalParametrControl
{
public:
  enum VaruRangeSource : guint32
  {
    External = NAUVIX_VARU_RANGE_SOURCE_EXTERNAL,
    Bottom = NAUVIX_VARU_RANGE_SOURCE_BOTTOM,
    Other = NAUVIX_VARU_RANGE_SOURCE_OTHER,
  };

  static constexpr int kChannels = 7;
  static constexpr int kBoards = 4;
  static constexpr int kGainCodes = 512;

  CSignalParametrControl ();
  /* A copy has its own channels and board processors. */
  CSignalParametrControl (const CSignalParametrControl &other);
  CSignalParametrControl &operator= (const CSignalParametrControl &other);
  ~CSignalParametrControl ();

  double          GetMaxExplotableFactorQuota (int channel);
  VaruRangeSource GetRangeSource ();
  void            InitVaru ();
  NeedChangeModesResult IsNeedChangeModes (int &distance, std::vector<int> &modes);
  void ProcessData (int channel, const std::vector<guint16> &words, const StringInfo &info,
                    int mode, guint32 program[512], guint32 &start_code,
                    RangeForVaru &range, AutoModeChannelData &mode_data);
  void SetA0 (int index);
  void SetAutoModePerformanceCriterion (int criterion);
  void SetDepth (double a, double b);
  void SetKu (int channel, const float gains[512], bool complex);
  void SetMinimalKUTime (int channel, double time_ms, int flag);
  void SetModesInfo (const std::vector<DistListNode> &distances,
                     const std::vector<BoardInfoTech> &boards, const EP &passport, bool flag);
  void SetPromptitude (int index);
  void SetRange (int channel, const double &minimum, const double &maximum);
  void SetRangeSource (VaruRangeSource source);
  void SetVaruTransientParameters (double minimal_gain_time_ms, double transient_time_ms,
                                   int hold_samples);
  void SetWorkBoardsInfo (const WorkBoardsInfo &info);
  /* Receive channel (0 to 6) to receiver board (0 to 3); entries outside
   * those ranges are ignored. */
  void setChannelToBoardMap (const std::map<int, int> &map, bool flag);
  void setComplexType (KV::ComplexType type);

private:
  bool ComplexTypeIsComplex () const;
  static bool ValidChannel (int channel) { return (unsigned) channel < (unsigned) kChannels; }

  std::unique_ptr<CVaruLSM> channels_[kChannels];
  float                     gains_[kChannels][kGainCodes];
  KV::ComplexType           complex_type_;
  double                    transient_time_;
  std::unique_ptr<CBoardProcessor> boards_[kBoards];
  BottomProfile             profiles_[kChannels];
  VaruRangeSource           range_source_;
  std::map<int, int>        channel_to_board_;
  CModesControl             modes_;
};

#endif /* TVG_SIGNAL_PARAMETR_CONTROL_H */
