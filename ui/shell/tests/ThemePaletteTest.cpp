// Greyed items stay greyed under every theme: the themes' own colours do not
// reach the disabled colour group.
#include <gtest/gtest.h>

#include "ui/base/tests/UiTestMain.h"
#include "ui/shell/Styles.h"

TEST(ThemePalette, GreyedTextDiffersFromTextInEveryTheme)
{
    EnsureUiApplication();
    for (int index = 0; ThemeByIndex(index) != nullptr; ++index) {
        const ThemeRow& theme = *ThemeByIndex(index);
        SCOPED_TRACE(theme.name);
        const QPalette palette = ThemePalette(theme);
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            EXPECT_NE(palette.color(QPalette::Disabled, role), palette.color(QPalette::Active, role)) << role;
    }
}
