/*
 * Works out the message list's column widths, font sizes and sort choices with functions that keep
 * no state, so they can be called in any order. Widths travel from stored text to a struct and
 * back. The sorts rest on one table that ties each command to its menu text and its choice; the
 * way back from an order to a command is a separate switch, so a changed command number must be
 * changed in both places.
 */
#include "ui/msglist/CRowListViewSettings.h"

#include <cstdint>
#include <cstdio>

namespace rlv {

ColumnWidths DefaultColumnWidths(int workWidth, bool largeFonts)
{
    // Whole-number steps: a work width of 1280 gives a unit of 200, so Subject gets 600 and Sender
    // 320; 1000 gives 156, the fraction dropped.
    const int unit = workWidth * 100 / 640;
    ColumnWidths widths;
    widths.width[0] = unit * (largeFonts ? 365 : 300) / 100;
    widths.width[1] = DefaultSizeWidth(largeFonts);
    widths.width[2] = largeFonts ? 55 : 53;
    widths.width[3] = unit * (largeFonts ? 174 : 160) / 100;
    widths.width[4] = largeFonts ? 136 : 120;
    return widths;
}

ColumnWidths ParseColumnWidths(const char* text)
{
    ColumnWidths widths;
    if (text != nullptr)
        std::sscanf(text, "%d %d %d %d %d", &widths.width[0], &widths.width[1], &widths.width[2], &widths.width[3],
                    &widths.width[4]);
    // "200 5 40 90 0" comes out as 10, 10, 40, 90, 120.
    if (widths.width[4] <= 0)
        widths.width[4] = 120;
    if (widths.width[1] < 10)
        widths.width[0] = widths.width[1] = 10;
    return widths;
}

std::string FormatColumnWidths(const ColumnWidths& widths)
{
    std::string text;
    for (int width : widths.width)
        text += std::to_string(width) + ' ';
    return text;
}

int DefaultSizeWidth(bool largeFonts) { return largeFonts ? 50 : 48; }

int DefaultNewsgroupWidth(bool largeFonts) { return largeFonts ? 264 : 220; }

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return 0;
    const int64_t product = static_cast<int64_t>(a) * b;
    // Half the divisor is added to the size without its sign, which is put back last: 5 x 1 / 2
    // gives (5 + 1) / 2 = 3, and -5 gives -3. The 64-bit product keeps a x b from overflowing.
    const int64_t half = (c < 0 ? -c : c) / 2;
    const bool negative = (product < 0) != (c < 0);
    const int64_t magnitude = ((product < 0 ? -product : product) + half) / (c < 0 ? -c : c);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

// 1440 is 72 points of 20 twentieths to the inch: 195 at 96 dpi gives 13 pixels.
int FontPixels(int twentieths, int dpi) { return MulDiv(twentieths, dpi, 1440); }

int FontTwentieths(int pixels, int dpi) { return MulDiv(pixels, 1440, dpi); }

namespace {
struct SortRow
{
    int command;
    const char* text;
    SortChoice choice;
};
constexpr SortRow kSorts[] = {
    {3700, "by Order received (ascending, thread)", {0, true, true}},
    {3701, "by Order received (descending, thread)", {0, false, true}},
    {3702, "by Subject (ascending, thread)", {1, true, true}},
    {3703, "by Subject (descending, thread)", {1, false, true}},
    {3704, "by Date (ascending, thread)", {5, true, true}},
    {3705, "by Date (descending, thread)", {6, false, true}},
    {3706, "by Sender", {4, true, false}},
    {3707, "by Size", {3, true, false}},
    {3708, "by Attachment count", {2, true, false}},
};
}  // namespace

bool SortForCommand(int command, SortChoice* out)
{
    for (const SortRow& row : kSorts) {
        if (row.command == command) {
            *out = row.choice;
            return true;
        }
    }
    return false;
}

SortChoice SortForColumn(int column, int currentOrder, bool currentAscending)
{
    SortChoice choice;
    switch (column) {
    case 1: choice = {2, true, false}; break;
    case 2: choice = {3, true, false}; break;
    case 3: choice = {4, true, false}; break;
    case 4: choice = {5, true, true}; break;
    default: choice = {1, true, true}; break;
    }
    // A date sort chosen from the menu as descending has order 6, not 5, so the next click on the
    // date column sorts ascending.
    choice.ascending = !(choice.order == currentOrder && currentAscending);
    return choice;
}

int SortMenuCommand(int order, bool ascending)
{
    // Orders 2 to 4 have one menu item each, whatever the direction.
    switch (order) {
    case 0: return ascending ? 3700 : 3701;
    case 1: return ascending ? 3702 : 3703;
    case 2: return 3708;
    case 3: return 3707;
    case 4: return 3706;
    case 5: return ascending ? 3704 : 3705;
    case 6: return 3705;
    default: return 3702;
    }
}

const char* SortMenuText(int command)
{
    for (const SortRow& row : kSorts)
        if (row.command == command)
            return row.text;
    return "";
}

}  // namespace rlv
