/*
 * Shows when an interest group's newsgroups were last checked, moves the start of their next scan,
 * and edits the group's expiration settings. OnSetActive fills the controls from the group and
 * OnKillActive copies the expiration settings back. The typed scan days take another path:
 * ApplyScanDays hands them to each newsgroup entry, on the button or on leaving the page. The
 * count last applied is held in a variable of this file, so it outlives the page and is shared by
 * all groups.
 */
#include "ui/interest/CIGPDates.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Dates.h"
#include "interest/IgPropRules.h"
#include "newsgroups/NgTable.h"
#include "shell/GroupSheetRules.h"

namespace {

// -1 means that no count is remembered. 0 is a real count, which is why the tests below use >= 0.
int g_lastScanDays = -1;

void SetEdit(QLineEdit* edit, const QString& text)
{
    edit->setText(text);
    edit->setModified(false);
}

QCheckBox* MakeBox(int id, const char* text, QWidget* parent)
{
    auto* box = new QCheckBox(QString::fromUtf8(text), parent);
    box->setObjectName(QString::number(id));
    return box;
}

}  // namespace

// NextNewsgroup(-1) starts the walk and a negative result ends it. The maximum starts at 0, so
// dates of 0, 45210.5 and 45190 give 45210.5, and a group without newsgroups gives 0.
double LatestScanDate(const igclass& group)
{
    double latest = 0;
    for (int n = group.NextNewsgroup(-1); n >= 0; n = group.NextNewsgroup(n)) {
        const double date = NgLastHeaderDate(NgGetEntry(n));
        if (date > latest)
            latest = date;
    }
    return latest;
}

bool SetGroupScanDays(const igclass& group, int64_t days)
{
    // Worked out once before the loop, so every newsgroup gets the same starting moment however
    // long the writing takes.
    const double start = RescanStartDate(days, GetUtcNow());
    bool written = true;
    for (int n = group.NextNewsgroup(-1); n >= 0; n = group.NextNewsgroup(n)) {
        // A number without an entry is skipped and does not count as a failure. A failed write is
        // noted but does not stop the loop, so the remaining newsgroups still get their new start.
        if (const NgEntry* entry = NgGetEntry(n); entry != nullptr && !NgSetMarkExpiry(entry, start))
            written = false;
    }
    return written;
}

int CIGPDates::LastAppliedScanDays() { return g_lastScanDays; }

void CIGPDates::ForgetScanDays() { g_lastScanDays = -1; }

CIGPDates::CIGPDates(QWidget* parent) : GroupSheetPage(QStringLiteral("Dates"), 51, parent)
{
    auto* layout = new QVBoxLayout(this);
    m_lastCheck = new QLineEdit(this);
    m_lastCheck->setObjectName(QStringLiteral("1017"));
    m_lastCheck->setReadOnly(true);
    m_scanDays = new QLineEdit(this);
    m_scanDays->setObjectName(QStringLiteral("1024"));
    m_scanDays->setMaximumWidth(70);
    m_setScanDays = new QPushButton(QStringLiteral("Set scan days"), this);
    m_setScanDays->setObjectName(QStringLiteral("1969"));
    auto* scan = new QGridLayout();
    scan->addWidget(new QLabel(QStringLiteral("Date/time of last message check:"), this), 0, 0);
    scan->addWidget(m_lastCheck, 0, 1, 1, 2);
    scan->addWidget(new QLabel(QStringLiteral("Set next scan to go back this many days:"), this), 1, 0);
    scan->addWidget(m_scanDays, 1, 1);
    scan->addWidget(m_setScanDays, 1, 2, Qt::AlignLeft);
    scan->setColumnStretch(2, 1);
    layout->addLayout(scan);

    auto* expiryBox = new QGroupBox(this);
    auto* expiryLayout = new QGridLayout(expiryBox);
    m_expiry = MakeBox(1087, "Do automatic message expiration for this interest group", expiryBox);
    m_deleteDownloaded = MakeBox(2263, "Delete expired messages that have been downloaded", expiryBox);
    m_withAttachments = MakeBox(1566, "Delete old messages even if they have file attachments", expiryBox);
    m_expiryLabel = new QLabel(QStringLiteral("Delete messages older than this many days:"), expiryBox);
    m_expiryLabel->setObjectName(QStringLiteral("1308"));
    m_expiryDays = new QLineEdit(expiryBox);
    m_expiryDays->setObjectName(QStringLiteral("1030"));
    m_expiryDays->setMaximumWidth(70);
    expiryLayout->addWidget(m_expiry, 0, 0, 1, 2);
    expiryLayout->addWidget(m_expiryLabel, 1, 0);
    expiryLayout->addWidget(m_expiryDays, 1, 1, Qt::AlignLeft);
    expiryLayout->addWidget(m_deleteDownloaded, 2, 0, 1, 2);
    expiryLayout->addWidget(m_withAttachments, 3, 0, 1, 2);
    expiryLayout->setColumnStretch(1, 1);
    layout->addWidget(expiryBox);
    layout->addStretch(1);

    // toggled also fires when code changes a box, so filling the page updates the dependent
    // controls too. m_withAttachments is not connected because no other control depends on it.
    connect(m_expiry, &QCheckBox::toggled, this, &CIGPDates::UpdateControls);
    connect(m_deleteDownloaded, &QCheckBox::toggled, this, &CIGPDates::UpdateControls);
    connect(m_scanDays, &QLineEdit::textChanged, this, &CIGPDates::UpdateControls);
    connect(m_setScanDays, &QPushButton::clicked, this, &CIGPDates::ApplyScanDays);
}

void CIGPDates::OnSetActive()
{
    const igclass* group = Group();
    if (group == nullptr)
        return;
    const double latest = LatestScanDate(*group);
    if (latest > 0) {
        char text[64];
        // The date is held in UTC and turned into local time only for display.
        FormatDate(text, "%E", UtcToLocal(latest));
        SetEdit(m_lastCheck, QString::fromLatin1(text));
    } else {
        SetEdit(m_lastCheck, QStringLiteral("(never)"));
    }
    // Putting the remembered count in the field makes the two equal, so the button starts disabled
    // and leaving the page without typing applies nothing.
    SetEdit(m_scanDays, g_lastScanDays >= 0 ? QString::number(g_lastScanDays) : QString());
    SetEdit(m_expiryDays, QString::number(group->expiryDays));
    m_expiry->setChecked(group->expiryOn != 0);
    m_deleteDownloaded->setChecked(group->deleteDownloaded != 0);
    m_withAttachments->setChecked(group->expireWithAttachments != 0);
    // Needed although the boxes are connected: toggled stays silent when a box already had the
    // state it is given.
    UpdateControls();
}

// Disabling a box does not uncheck it, so a greyed-out choice keeps its value and OnKillActive
// still stores it.
void CIGPDates::UpdateControls()
{
    const bool on = m_expiry->isChecked();
    m_deleteDownloaded->setEnabled(on);
    m_expiryDays->setEnabled(on);
    m_expiryLabel->setEnabled(on);
    m_withAttachments->setEnabled(on && m_deleteDownloaded->isChecked());
    const QString remembered = g_lastScanDays >= 0 ? QString::number(g_lastScanDays) : QString();
    // The comparison is between texts. With 7 remembered, "7" and " 7 " disable the button and "8"
    // enables it. An empty field enables it too, so that a click can forget the 7.
    m_setScanDays->setEnabled(m_scanDays->text().trimmed() != remembered);
}

void CIGPDates::ApplyScanDays()
{
    const igclass* group = Group();
    const QString typed = m_scanDays->text().trimmed();
    if (typed.isEmpty()) {
        g_lastScanDays = -1;
    } else if (group != nullptr) {
        const int32_t days = ParseTypedNumber(typed.toUtf8().constData());
        QApplication::setOverrideCursor(Qt::WaitCursor);
        SetGroupScanDays(*group, days);
        QApplication::restoreOverrideCursor();
        // A negative count is remembered as 0, because -1 is reserved for none. The assignment
        // comes before SetEdit, since changing the field's text runs UpdateControls, which
        // compares against this variable.
        g_lastScanDays = days < 0 ? 0 : days;
        SetEdit(m_scanDays, QString::number(g_lastScanDays));
    }
    UpdateControls();
}

// Every path returns true, so this page never holds the user back.
bool CIGPDates::OnKillActive()
{
    igclass* group = Group();
    if (group == nullptr)
        return true;
    const QString remembered = g_lastScanDays >= 0 ? QString::number(g_lastScanDays) : QString();
    // A count that was typed but not yet set is applied here. An empty field is passed over: only
    // the button forgets the remembered count.
    if (!m_scanDays->text().trimmed().isEmpty() && m_scanDays->text().trimmed() != remembered)
        ApplyScanDays();
    group->expiryOn = m_expiry->isChecked() ? 1 : 0;
    group->deleteDownloaded = m_deleteDownloaded->isChecked() ? 1 : 0;
    group->expireWithAttachments = m_withAttachments->isChecked() ? 1 : 0;
    group->expiryDays = ParseTypedNumber(m_expiryDays->text().toUtf8().constData());
    MarkChanged(group);
    return true;
}
