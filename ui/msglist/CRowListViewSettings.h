#pragma once
// The message list view's stored settings and the small rules around them:
// the column widths ("rowlstvw", "rlvcol1reg", "rlvcol1mloc"), the list font
// ("rlvfn", "rlvfs": face and twentieths of a point) and the sort choices of
// the sort commands, the column headers and the sort menu.
#include <string>

namespace rlv {

constexpr int kColumnCount = 5;

struct ColumnWidths
{
    int width[kColumnCount] = {180, 35, 40, 100, 120};
};

// Built-in widths for a work area width: Subject (w x 100 / 640) x 300 / 100,
// Size 48, Lines 53, Sender (w x 100 / 640) x 160 / 100, Date Posted 120; with
// large fonts 365 / 100, 50, 55, 174 / 100 and 136.
ColumnWidths DefaultColumnWidths(int workWidth, bool largeFonts);

// The widths of a "rowlstvw" text ("%d %d %d %d %d"): numbers the text lacks
// keep 180, 35, 40, 100, 120; a date width of 0 or less becomes 120; a
// column-1 width below 10 gives 10 to columns 0 and 1.
ColumnWidths ParseColumnWidths(const char* text);

// The "rowlstvw" text: five decimal numbers, each followed by one blank.
std::string FormatColumnWidths(const ColumnWidths& widths);

// The default Size width (48, large fonts 50) and Newsgroup width (220, 264).
int DefaultSizeWidth(bool largeFonts);
int DefaultNewsgroupWidth(bool largeFonts);

// Registry names.
inline constexpr const char* kRegColumns = "rowlstvw";
inline constexpr const char* kRegSizeWidth = "rlvcol1reg";
inline constexpr const char* kRegNewsgroupWidth = "rlvcol1mloc";
inline constexpr const char* kRegFontFace = "rlvfn";
inline constexpr const char* kRegFontSize = "rlvfs";

// The font stored when the registry has none: 195 twentieths of a point.
constexpr int kDefaultFontTwentieths = 195;
// The face when "rlvfn" is missing: empty means the system's sans-serif.
inline constexpr const char* kDefaultFontFace = "";

// Rounded multiply-divide: a x b / c to the nearest integer, halves away
// from zero; 0 for c 0.
int MulDiv(int a, int b, int c);
// Pixel height of a font of twentieths of a point at dpi pixels per inch.
int FontPixels(int twentieths, int dpi);
// Twentieths of a point of a pixel height at dpi.
int FontTwentieths(int pixels, int dpi);

// A sort choice of the group: order (0-7), direction and threading.
struct SortChoice
{
    int order = 0;
    bool ascending = true;
    bool threaded = true;
    bool operator==(const SortChoice&) const = default;
};

// The first and last sort command.
constexpr int kSortFirst = 3700;
constexpr int kSortLast = 3708;
// The sort commands 3700 to 3708; false for any other id.
bool SortForCommand(int command, SortChoice* out);
// A header click on column: 1 attachment count, 2 size, 3 sender (not
// threaded), 4 date (threaded), any other subject (threaded); descending when
// the order equals the current one and that one ascends.
SortChoice SortForColumn(int column, int currentOrder, bool currentAscending);
// The sort menu item checked for a group's order and direction.
int SortMenuCommand(int order, bool ascending);
// The sort menu's texts, commands 3700 to 3708 in order.
const char* SortMenuText(int command);

}  // namespace rlv
