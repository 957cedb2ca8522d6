/*
 * Delays the report of typing and forwards scrolling. Edits and keys that carry text set the
 * countdown to the delay, and Tick takes one off per call and answers true on the step from 1 to
 * 0: with a delay of 12, on the twelfth call after the last key.
 */
#include "ui/core/CTimeEdit.h"

#include <QKeyEvent>
#include <QWheelEvent>

#include "ui/core/CFastList.h"

CTimeEdit::CTimeEdit(QWidget* parent) : QLineEdit(parent)
{
    // Pasting and cutting change the text without a typed character: they
    // restart the countdown too.
    connect(this, &QLineEdit::textEdited, this, [this] { m_countdown = m_delay; });
}

bool CTimeEdit::Tick()
{
    if (m_countdown <= 0)
        return false;
    --m_countdown;
    return m_countdown == 0;
}

void CTimeEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (m_keyTarget != nullptr &&
        (key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Up || key == Qt::Key_Down)) {
        m_keyTarget->HandleKey(key);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
    // Keys such as Left or Home carry no text and leave the countdown alone.
    if (!event->text().isEmpty())
        m_countdown = m_delay;
}

void CTimeEdit::wheelEvent(QWheelEvent* event)
{
    if (m_wheelTarget != nullptr)
        m_wheelTarget->WheelBy(event->angleDelta().y());
    event->accept();
}
