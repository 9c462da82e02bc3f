#ifndef TVG_MODES_CONTROL_H
#define TVG_MODES_CONTROL_H

/* Working-mode advice of one TVG handle: per receive channel a level
 * estimate and a long-term level model from every bottom result; for the
 * whole sonar, on request, a recommended distance-list entry and one
 * working mode per board from the mode tables of the passport's presets. */

#include "channel-level-estimator.h"
#include "channel-level-statistics.h"
#include "tvg-records.h"

#include <map>
#include <vector>

struct BottomProfile;

/* The passport as the mode control copies it: its 32768 bytes. */
constexpr size_t kPassportBytes = 32768;

class CModesControl
{
public:
  static constexpr int kChannels = 7;
  static constexpr int kBoardGroups = 4;

  CModesControl ();

  /* Copies the lists and the passport (`passport` points to its 32768
   * bytes); a new passport version rebuilds the mode tables and resets the
   * estimates.  Traces to standard output. */
  void SetModesInfo (const std::vector<DistListNode> &dists,
                     const std::vector<BoardInfoTech> &boards,
                     const guint8 *passport, bool flag);
  void SetWorkBoardsInfo (const WorkBoardsInfo &info);
  void setChannelToBoardMap (const std::map<int, int> &map, bool flag);
  void SetDepth (double a, double b);
  void SetAutoModePerformanceCriterion (int criterion);

  /* One bottom result of the range's channel at time t (s). */
  void ProcessData (double t, const RangeForVaru &range,
                    const BottomProfile &profile, AutoModeChannelData &out);

  /* Once after construction and after each reset: the recommendation in
   * `distance` and `modes` (four boards) and 3; otherwise 0 with both
   * outputs unchanged. */
  NeedChangeModesResult IsNeedChangeModes (int &distance, std::vector<int> &modes);

  /* Index of the distance-list entry nearest to `distance`; -1 for an empty
   * list.  Traces to standard output. */
  int GetNearstIndex (double distance);

private:
  void Reset ();
  void BuildModeTables ();
  static double ModeLevel (const guint8 *passport, size_t board, int id);

  std::vector<DistListNode>  m_vDists;
  std::vector<BoardInfoTech> boards_;
  std::vector<guint8>        passport_;
  bool                       modes_info_flag_;   /* stored, not used */
  CChannelLevelEstimator     estimators_[kChannels];
  CChannelLevelStatistics    statistics_[kChannels];
  WorkBoardsInfo             work_boards_;
  guint16                    passport_version_;
  std::vector<std::vector<double>> mode_tables_;
  std::map<int, int>         channel_to_board_;
  bool                       channel_to_board_flag_;
  bool                       restart_;
  double                     settle_deadline_;
  bool                       first_check_;
  double                     depth_[2];
  int                        criterion_;
};

#endif /* TVG_MODES_CONTROL_H */
