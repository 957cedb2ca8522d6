#include "ui/base/ScreenFont.h"

#include <QApplication>
#include <QFontMetrics>
#include <atomic>

namespace {
std::atomic<int> g_height{0};  // 0 until measured
}

namespace screenfont {

void Measure() { g_height = QFontMetrics(QApplication::font()).height(); }

int Height()
{
    if (g_height.load() == 0)
        Measure();
    return g_height.load();
}

bool IsLarge() { return Height() >= 18; }

void SetHeightForTest(int pixels) { g_height = pixels; }

}  // namespace screenfont
