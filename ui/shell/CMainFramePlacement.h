#pragma once
// Window placements of top-level windows on the screen: the registry value and
// the rule that keeps a restored window on the work area live in
// core/WindowServices.h; these apply them to a widget, with the work area taken
// from the screen's available geometry.
#include <QRect>

#include "core/WindowServices.h"

class QWidget;

// The screen's available geometry for window (the primary screen when it has none).
QRect AvailableWorkArea(const QWidget* window);
// A stored placement kept on workArea, as a widget rectangle.
QRect PlacedRect(const WindowPlacement& stored, const QRect& workArea);
// The default placement on workArea, as a widget rectangle.
QRect DefaultPlacedRect(const QRect& workArea);

// Loading and saving a window's placement: ui/base/WindowServices.h.
