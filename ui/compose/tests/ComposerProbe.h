#pragma once
// For window tests that start a composer: the composers open now, and
// closing them all (their window goes at once; the opener is given back).
#include <QApplication>
#include <QList>
#include <QWidget>

#include "ui/compose/CEditMsg.h"

inline QList<CEditMsg*> OpenComposers()
{
    QList<CEditMsg*> open;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* composer = qobject_cast<CEditMsg*>(window); composer != nullptr && composer->isVisible())
            open.push_back(composer);
    return open;
}

// Closes every open composer without its discard question and runs the
// pending deletions.
inline void CloseComposers()
{
    for (CEditMsg* composer : OpenComposers()) {
        composer->Body()->clear();
        composer->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
