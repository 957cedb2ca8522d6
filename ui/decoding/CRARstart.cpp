/*
 * Gives the shared RAR offer the wording for a set whose sections all appear to be present. The
 * base constructor creates m_size but Build does not place it, so it joins this layout first.
 */
#include "ui/decoding/CRARstart.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CRARstart::CRARstart(const RarSetSummary& summary, QWidget* parent)
    : RarOfferBase(QStringLiteral("RAR Archive Download and Decompress"), summary, parent)
{
    auto* own = new QVBoxLayout;
    auto* available =
        new QLabel(QStringLiteral("All of the sections of this RAR archive appear to be available."), this);
    available->setWordWrap(true);
    own->addWidget(available);
    own->addWidget(m_size);
    Build(own);
    m_start->setObjectName(QStringLiteral("1969"));
    m_mark->setObjectName(QStringLiteral("2154"));
    m_delete->setObjectName(QStringLiteral("2266"));
}
