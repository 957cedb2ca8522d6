/*
 * Turns work areas and stored window placements into widget rectangles: both go to the placement
 * rules as edge coordinates, and the result comes back as a QRect.
 */
#include "ui/shell/CMainFramePlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {
PlacementRect ToPlacement(const QRect& r)
{
    // QRect::right() is left + width - 1, so the edge past the last pixel is computed instead:
    // left 100 and width 800 give 900, from which ToRect() gets 800 back.
    return PlacementRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

QRect ToRect(const PlacementRect& p) { return QRect(p.left, p.top, p.right - p.left, p.bottom - p.top); }
}  // namespace

QRect AvailableWorkArea(const QWidget* window)
{
    QScreen* screen = window != nullptr ? window->screen() : nullptr;
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QRect PlacedRect(const WindowPlacement& stored, const QRect& workArea)
{
    const PlacementRect rect{stored.left, stored.top, stored.right, stored.bottom};
    return ToRect(FitPlacementToWorkArea(rect, ToPlacement(workArea)));
}

QRect DefaultPlacedRect(const QRect& workArea) { return ToRect(DefaultPlacement(ToPlacement(workArea))); }
