#pragma once
// Visual styles: the theme (configuration tag 490) maps to a Qt style and a
// palette built in code, the command-bar style (tag 491) to a toolbar look,
// and the options (tag 492) to movable toolbars with handles (bit 0) and
// auto-raised buttons (bit 1). The stored names stay the program's own.
// Also the table of interface colours the row list takes its defaults from.
#include <QPalette>
#include <QString>
#include <cstdint>

struct ThemeRow
{
    const char* name;     // stored name: "Metallic", "Windows", "Classic"
    const char* qtStyle;  // Qt style key
    bool customPalette;   // false: the style's own palette
};

struct BarStyleRow
{
    const char* name;  // stored name, e.g. "Office 2003"
    int paintTheme;    // the theme number kept with the name
};

// Case-insensitive; "Default" is read as "Windows"; an unknown or null name
// gives the first row ("Metallic").
const ThemeRow& FindTheme(const char* name);
// Rows 0 to 2, null otherwise.
const ThemeRow* ThemeByIndex(int index);
// Case-insensitive; an unknown or null name gives "Office 2000".
const BarStyleRow& FindBarStyle(const char* name);
// Rows 0 to 5, null otherwise.
const BarStyleRow* BarStyleByIndex(int index);

// The palette of a theme (the style's standard palette when it has none of its own).
QPalette ThemePalette(const ThemeRow& theme);
// The style sheet of the "Standard" toolbar for a bar style.
QString BarStyleSheet(const BarStyleRow& style);

constexpr int kBarOptionGrippers = 1;  // movable toolbars with handles
constexpr int kBarOptionFlat = 2;      // auto-raised buttons

// Interface colours as 0x00BBGGRR: the override when one was set, else the
// default of the table, else 0 (black) for an unknown id.
uint32_t GetUiColor(int id);
// Adds or replaces the override of id.
void SetUiColor(int id, uint32_t color);
// Tests only: drops every override.
void ClearUiColorOverrides();
