/*
 * Builds a small frameless, non-modal window that stays on top and shows one centred line, which
 * SetText replaces and Text() reads back.
 */
#include "ui/decoding/CNzbQueueing.h"

#include <QLabel>
#include <QVBoxLayout>
#include <string>

#include "ui/base/MessageBox.h"

CNzbQueueing::CNzbQueueing(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    auto* layout = new QVBoxLayout(this);
    m_text = new QLabel(QStringLiteral("Queueing files for download"), this);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setMinimumWidth(300);
    layout->addWidget(m_text);
    setModal(false);
}

void CNzbQueueing::SetText(const char* text)
{
    // Null shows an empty line; longer text is cut to kTextMax bytes before it is converted for
    // display.
    std::string shown = text ? text : "";
    if (shown.size() > static_cast<size_t>(kTextMax))
        shown.resize(kTextMax);
    m_text->setText(DisplayString(shown.c_str()));
}

QString CNzbQueueing::Text() const { return m_text->text(); }
