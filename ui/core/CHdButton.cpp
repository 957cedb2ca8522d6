/*
 * Builds a title button that takes no keyboard focus, so clicking it leaves the focus where it
 * was.
 */
#include "ui/core/CHdButton.h"

CHdButton::CHdButton(const QString& title, int commandId, int alignment, QWidget* parent)
    : QPushButton(title, parent), m_commandId(commandId), m_alignment(alignment)
{
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QPushButton::clicked, this, [this] {
        setDown(false);
        if (isCheckable())
            setChecked(false);
    });
}
