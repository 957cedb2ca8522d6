/*
 * Shows the handheld settings of the group under edit and writes them back when the page is left.
 * The constructor copies them into the controls, and the group stays untouched until OnKillActive
 * stores them all and marks it changed, even if nothing was edited. Without a group the fields
 * stay blank and nothing is stored.
 */
#include "ui/interest/CIgpHand.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "shell/GroupSheetRules.h"

CIgpHand::CIgpHand(QWidget* parent) : GroupSheetPage(QStringLiteral("Handheld"), 0, parent)
{
    auto* layout = new QVBoxLayout(this);
    m_sync = new QCheckBox(QStringLiteral("Download messages from this group to a handheld device"), this);
    m_sync->setObjectName(QStringLiteral("1087"));
    layout->addWidget(m_sync);
    const struct
    {
        int editId;
        int labelId;
        const char* text;
    } rows[] = {
        {1017, 1884, "Max. # messages for group to store on handheld device:"},
        {1024, 1885, "Max. # days of messages to store on handheld device:"},
        {1030, 1903, "Truncate messages longer than this many characters:"},
    };
    // Runs parallel to rows: entry i is the member that gets the edit of row i, so 1024 becomes
    // m_days. Reordering one table alone would put numbers under the wrong label.
    QLineEdit** edits[] = {&m_messages, &m_days, &m_chars};
    auto* grid = new QGridLayout();
    for (int i = 0; i < 3; ++i) {
        m_labels[i] = new QLabel(QString::fromUtf8(rows[i].text), this);
        m_labels[i]->setObjectName(QString::number(rows[i].labelId));
        *edits[i] = new QLineEdit(this);
        (*edits[i])->setObjectName(QString::number(rows[i].editId));
        (*edits[i])->setMaximumWidth(90);
        grid->addWidget(m_labels[i], i, 0);
        grid->addWidget(*edits[i], i, 1);
    }
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);
    layout->addStretch(1);

    if (const igclass* group = Group()) {
        m_sync->setChecked(group->handheldOn != 0);
        m_messages->setText(QString::number(group->handheldMessages));
        m_days->setText(QString::number(group->handheldDays));
        m_chars->setText(QString::number(group->handheldChars));
    }
    // Called directly because the toggled signal is not connected yet, and an unticked box that
    // stays unticked would not send it anyway.
    UpdateControls();
    connect(m_sync, &QCheckBox::toggled, this, &CIgpHand::UpdateControls);
}

void CIgpHand::UpdateControls()
{
    const bool on = m_sync->isChecked();
    for (QWidget* control :
         {static_cast<QWidget*>(m_messages), static_cast<QWidget*>(m_days), static_cast<QWidget*>(m_chars)})
        control->setEnabled(on);
    for (QLabel* label : m_labels)
        label->setEnabled(on);
}

// The numbers are stored even while the box is off and their fields are disabled, so they are
// still there when it is ticked again. Leaving is never refused.
bool CIgpHand::OnKillActive()
{
    igclass* group = Group();
    if (group == nullptr)
        return true;
    group->handheldOn = m_sync->isChecked() ? 1 : 0;
    group->handheldMessages = ParseTypedNumber(m_messages->text().toUtf8().constData());
    group->handheldDays = ParseTypedNumber(m_days->text().toUtf8().constData());
    group->handheldChars = ParseTypedNumber(m_chars->text().toUtf8().constData());
    MarkChanged(group);
    return true;
}
