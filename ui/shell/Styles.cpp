/*
 * Turns the stored names of themes and bar styles into table rows, and those rows into a palette
 * or a toolbar style sheet. A lookup by name falls back to a default row, while a lookup by index
 * answers null when out of range. ThemePalette and BarStyleSheet then work from the row that was
 * found. The interface colours are a separate service: overrides live in a map shared under one
 * mutex, and GetUiColor looks there before it turns to the fixed table.
 */
#include "ui/shell/Styles.h"

#include <strings.h>

#include <QColor>
#include <QStyle>
#include <QStyleFactory>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

namespace {
// "Metallic" and "Windows" draw with Fusion and palettes of their own;
// "Classic" is the plain Windows look with its standard palette.
const ThemeRow kThemes[] = {
    {"Metallic", "Fusion", true},
    {"Windows", "Fusion", true},
    {"Classic", "Windows", false},
};

// The position in this table is the index BarStyleByIndex takes, and it differs from the theme
// number: index 1 is "Office 2003", whose number is 2. The first row is also the fallback of
// FindBarStyle, so reordering changes both.
const BarStyleRow kBarStyles[] = {
    {"Office 2000", 0}, {"Office 2003", 2}, {"Office 2007", 5},
    {"Office XP", 1},   {"Windows XP", 3},  {"Visual Studio", 4},
};

// One default colour; the ids have gaps (7 is followed by 20), so rows are searched by id and not
// indexed.
struct UiColorDefault
{
    int id;
    // Blue is in the high byte: 0x8C3C05 is red 0x05, green 0x3C, blue 0x8C.
    uint32_t color;
};

const UiColorDefault kUiColors[] = {
    {1, 0x808080},  {2, 0x8C3C05},  {3, 0xBE7D41},  {4, 0xFFFFFF},  {5, 0xC8D0D4},  {6, 0xE2F3F6},
    {7, 0xFFFFFF},  {20, 0xB4B4B4}, {21, 0xB4B4B4}, {22, 0x808080}, {23, 0xFFFFFF}, {24, 0x000000},
    {25, 0x808080}, {26, 0x000000}, {27, 0xC8FFFF}, {28, 0x00C3C6}, {29, 0xC8C8FF}, {30, 0x0000B4},
};

// Guards g_overrides; the functions that read or change the map take it first.
std::mutex g_overrideLock;
std::map<int, uint32_t> g_overrides;
}  // namespace

const ThemeRow& FindTheme(const char* name)
{
    // strcasecmp must not be given null, so a null name goes straight to the fallback. The
    // reference returned is to a static row and stays valid.
    if (name != nullptr) {
        // Older settings stored "Default" for what is now "Windows".
        if (strcasecmp(name, "Default") == 0)
            return kThemes[1];
        for (const ThemeRow& row : kThemes)
            if (strcasecmp(name, row.name) == 0)
                return row;
    }
    return kThemes[0];
}

const ThemeRow* ThemeByIndex(int index)
{
    // The table size is cast to int to keep the comparison signed.
    return index >= 0 && index < static_cast<int>(std::size(kThemes)) ? &kThemes[index] : nullptr;
}

const BarStyleRow& FindBarStyle(const char* name)
{
    if (name != nullptr)
        for (const BarStyleRow& row : kBarStyles)
            if (strcasecmp(name, row.name) == 0)
                return row;
    return kBarStyles[0];
}

const BarStyleRow* BarStyleByIndex(int index)
{
    return index >= 0 && index < static_cast<int>(std::size(kBarStyles)) ? &kBarStyles[index] : nullptr;
}

QPalette ThemePalette(const ThemeRow& theme)
{
    // The factory returns null for a style key it does not know, and the caller owns what it
    // creates. The palette is copied out before the style is deleted.
    QStyle* style = QStyleFactory::create(QString::fromLatin1(theme.qtStyle));
    QPalette palette = style != nullptr ? style->standardPalette() : QPalette();
    delete style;
    if (!theme.customPalette)
        return palette;
    // An exact comparison is enough because the name comes from the table, not from the settings.
    // Any other row with customPalette set gets the blue palette below, so a new theme needs a
    // branch of its own.
    if (std::strcmp(theme.name, "Metallic") == 0) {
        // Brushed-steel greys with a dark slate highlight.
        palette.setColor(QPalette::Window, QColor(0xD6, 0xD9, 0xDE));
        palette.setColor(QPalette::Button, QColor(0xCB, 0xCF, 0xD5));
        palette.setColor(QPalette::Base, QColor(0xF7, 0xF8, 0xFA));
        palette.setColor(QPalette::AlternateBase, QColor(0xE9, 0xEC, 0xF0));
        palette.setColor(QPalette::Highlight, QColor(0x4A, 0x5A, 0x70));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        palette.setColor(QPalette::WindowText, QColor(0x1E, 0x22, 0x28));
        palette.setColor(QPalette::ButtonText, QColor(0x1E, 0x22, 0x28));
        palette.setColor(QPalette::Text, Qt::black);
    } else {
        // Light window with a blue highlight.
        palette.setColor(QPalette::Window, QColor(0xEC, 0xEF, 0xF5));
        palette.setColor(QPalette::Button, QColor(0xE1, 0xE6, 0xEF));
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::AlternateBase, QColor(0xF2, 0xF5, 0xFA));
        palette.setColor(QPalette::Highlight, QColor(0x31, 0x6A, 0xC5));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        palette.setColor(QPalette::WindowText, Qt::black);
        palette.setColor(QPalette::ButtonText, Qt::black);
        palette.setColor(QPalette::Text, Qt::black);
    }
    // The colours above went to every colour group: greyed items must still
    // look greyed.
    const QColor greyed(0x80, 0x80, 0x80);
    // This must follow the assignments above, which would otherwise overwrite the disabled group
    // again.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        palette.setColor(QPalette::Disabled, role, greyed);
    return palette;
}

QString BarStyleSheet(const BarStyleRow& style)
{
    // Selects by the theme number, not by the row's index. Number 0 and unknown numbers give an
    // empty sheet.
    switch (style.paintTheme) {
    case 1:  // Office XP: flat light bar
        return QStringLiteral("QToolBar { background: #f7f6f3; border: none; }");
    case 2:  // Office 2003: blue gradient
        return QStringLiteral(
            "QToolBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ddeaf9, stop:1 #9ebfe9); "
            "border: 1px solid #6a8ccb; }");
    case 3:  // Windows XP: pale gradient
        return QStringLiteral(
            "QToolBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fbfbf9, stop:1 #e3e1d6); }");
    case 4:  // Visual Studio: grey bar
        return QStringLiteral("QToolBar { background: #d9dce3; border: none; }");
    case 5:  // Office 2007: silver-blue gradient
        return QStringLiteral(
            "QToolBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #e4ecf7, stop:1 #c4d7ee); "
            "border: 1px solid #8db2e3; }");
    default:  // Office 2000: the style's own look
        return QString();
    }
}

uint32_t GetUiColor(int id)
{
    {
        // The lock covers only the map lookup; the default table is constant and is read without
        // it. The test is for presence, so an override of 0 counts as well.
        std::lock_guard<std::mutex> lock(g_overrideLock);
        auto found = g_overrides.find(id);
        if (found != g_overrides.end())
            return found->second;
    }
    for (const UiColorDefault& row : kUiColors)
        if (row.id == id)
            return row.color;
    // Black is also a real default (ids 24 and 26), so a caller cannot tell an unknown id by this
    // value.
    return 0;
}

void SetUiColor(int id, uint32_t color)
{
    std::lock_guard<std::mutex> lock(g_overrideLock);
    // Ids missing from the default table are accepted too, and GetUiColor then returns them.
    g_overrides[id] = color;
}

void ClearUiColorOverrides()
{
    std::lock_guard<std::mutex> lock(g_overrideLock);
    g_overrides.clear();
}
