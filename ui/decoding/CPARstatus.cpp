/*
 * Builds a status window with a title and one line of text; the caller can change the text through
 * Text().
 */
#include "ui/decoding/CPARstatus.h"

#include <QLabel>
#include <QVBoxLayout>

CPARstatus::CPARstatus(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Using PAR files to validate and repair files..."));
    auto* layout = new QVBoxLayout(this);
    m_text = new QLabel(QStringLiteral("Using PAR files to validate and repair files..."), this);
    layout->addWidget(m_text);
    setMinimumWidth(360);
}
