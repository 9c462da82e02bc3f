#ifndef TVG_RECORDS_H
#define TVG_RECORDS_H

/* Class forms of the records of the flat interface, as the library's own
 * classes keep them.  `StringInfo` and `AutoModeChannelData` have the same
 * layout in both interfaces (nauvix-varu-records.h). */

#include "nauvix-varu-records.h"

#include <string>
#include <vector>

namespace KV {
/* Only the values 34 to 38 (complex types) are told apart. */
enum ComplexType : guint32 {};
} // namespace KV

/* Bottom range of a string, class form: packed to 4-byte alignment (40
 * bytes).  Its doubles are not 8-byte aligned: copy them, never bind a
 * reference or pointer to them. */
#pragma pack(push, 4)
struct RangeForVaru
{
  gint32 state;
  gint32 time;
  gint32 channel;
  double range_min;
  double range_max;
  gint32 quality;
  double last;
};
#pragma pack(pop)

static_assert (sizeof (RangeForVaru) == 40, "RangeForVaru is 40 bytes");
static_assert (offsetof (RangeForVaru, range_min) == 12, "range minimum at 12");
static_assert (offsetof (RangeForVaru, range_max) == 20, "range maximum at 20");
static_assert (offsetof (RangeForVaru, quality) == 28, "quality at 28");
static_assert (offsetof (RangeForVaru, last) == 32, "last at 32");
static_assert (sizeof (KV::ComplexType) == 4, "complex type is 32-bit");

/* Wide strings of 16-bit characters made byte by byte: each byte, taken as
 * a signed 8-bit value, becomes one character. */
typedef std::u16string WideString;

struct DistListNode
{
  WideString name;
  gint32     distance;
};

struct BortModeInf
{
  WideString name;
  WideString name_Ru;
  gint32     id;
};

struct BoardInfoTech
{
  WideString               name;
  WideString               name_Ru;
  std::vector<BortModeInf> modes;
};

struct WorkBoardGroup
{
  gint32 mode;
  bool   in_use;
  double value1;
  gint32 count;
  double value2;
};

struct WorkBoardsInfo
{
  bool           channel_flags[7];
  gint32         work_distance;
  WorkBoardGroup boards[4];
};

static_assert (sizeof (WorkBoardsInfo) == 144, "WorkBoardsInfo is 144 bytes");

/* The byte string widened as above; NULL gives an empty string. */
WideString WidenBytes (const char *bytes);

/* The class form copied field by field into the flat form (padding 0). */
NauvixVaruRangeForVaru ToFlatRange (const RangeForVaru &range);

#endif /* TVG_RECORDS_H */
