/*
 * Asks whether to join a post that has parts missing and hands the answer back as the dialog's
 * result code. It shows the caller's two texts and joins nothing itself.
 */
#include "ui/decoding/CForceCombine.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/base/MessageBox.h"
#include "ui/decoding/DialogRows.h"

CForceCombine::CForceCombine(const char* subject, const char* countText, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Force combine of incomplete message"));
    auto* layout = new QVBoxLayout(this);
    m_subject = PlainLabel(DisplayString(subject), this);
    m_count = PlainLabel(DisplayString(countText), this);
    layout->addWidget(m_subject);
    layout->addWidget(m_count);
    layout->addWidget(PlainLabel(QStringLiteral("Do you want to force the combination of the existing parts without "
                                                "downloading the other missing parts?"),
                                 this));
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    AddButtonRow(layout, {m_ok, m_cancel}, m_ok);
    // No other button may end with 1, since that code means join. Escape goes through
    // QDialog::reject, whose code 0 differs from it too.
    connect(m_ok, &QPushButton::clicked, this, [this]() { done(1); });
    connect(m_cancel, &QPushButton::clicked, this, [this]() { done(2); });
    setMinimumWidth(420);
}
