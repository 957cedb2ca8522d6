/*
 * Builds a wizard page that chooses between whole messages and headers only, and edits the group's
 * expiration settings. The two halves reach the group by different routes: a click on a radio
 * button is written at once by OnKindClicked, while the expiration widgets are written by Store
 * when the page is left or Next is pressed. OnSetActive fills both halves from the group. Without
 * a group, loading and storing are skipped and the page can still be left.
 */
#include "interest/ui/CIgwHdBdy.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "interest/ui/WizardText.h"

CIgwHdBdy::CIgwHdBdy(QWidget* parent)
    : GroupSheetPage(QStringLiteral("Interest Group Tutorial - Group type"), 0, parent)
{
    auto* kindBox = new QGroupBox(this);
    auto* kindLayout = new QVBoxLayout(kindBox);
    m_kind = new QButtonGroup(this);
    const struct
    {
        // The id becomes the widget's object name; the value is both the button's id in m_kind and
        // the number stored in headersOnly, so the two must stay in step.
        int id;
        int value;
        const char* text;
    } radios[] = {
        {2135, 0, "Download message bodies and file attachments"},
        {2136, 1, "Download only message headers"},
    };
    for (const auto& r : radios) {
        auto* radio = new QRadioButton(QString::fromUtf8(r.text), kindBox);
        radio->setObjectName(QString::number(r.id));
        m_kind->addButton(radio, r.value);
        kindLayout->addWidget(radio);
    }
    // idClicked is emitted for user clicks but not for setChecked, so loading the page does not
    // write to the group or mark it changed.
    connect(m_kind, &QButtonGroup::idClicked, this, &CIgwHdBdy::OnKindClicked);

    auto* expiryBox = new QGroupBox(this);
    m_expiry = new QCheckBox(QStringLiteral("Do automatic message expiration for this interest group"), expiryBox);
    m_expiry->setObjectName(QStringLiteral("2137"));
    m_deleteDownloaded =
        new QCheckBox(QStringLiteral("Delete expired messages whose bodies have been downloaded"), expiryBox);
    m_deleteDownloaded->setObjectName(QStringLiteral("1087"));
    m_withAttachments =
        new QCheckBox(QStringLiteral("Delete old messages even if they have file attachments"), expiryBox);
    m_withAttachments->setObjectName(QStringLiteral("2138"));
    m_days = new QLineEdit(expiryBox);
    m_days->setObjectName(QStringLiteral("2139"));
    m_days->setMaximumWidth(80);
    m_daysLabel = new QLabel(QStringLiteral("Delete messages older than this many days"), expiryBox);
    m_daysLabel->setObjectName(QStringLiteral("2140"));
    auto* expiryLayout = new QGridLayout(expiryBox);
    expiryLayout->addWidget(m_expiry, 0, 0, 1, 2);
    expiryLayout->addWidget(m_deleteDownloaded, 1, 0, 1, 2);
    expiryLayout->addWidget(m_withAttachments, 2, 0, 1, 2);
    expiryLayout->addWidget(m_days, 3, 0);
    expiryLayout->addWidget(m_daysLabel, 3, 1);
    expiryLayout->setColumnStretch(1, 1);
    connect(m_expiry, &QCheckBox::toggled, this, &CIgwHdBdy::UpdateEnabling);
    connect(m_deleteDownloaded, &QCheckBox::toggled, this, &CIgwHdBdy::UpdateEnabling);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeWizardTitle(QStringLiteral("Interest Group Tutorial - Group type"), this));
    layout->addWidget(MakeWizardExplanation(
        QStringLiteral("Vantle can fetch whole messages, with their attached files, or only their headers. A "
                       "group of headers is quick to scan and small on disk; you then choose the messages whose "
                       "bodies you want. A group that downloads bodies collects files without your help."),
        this));
    layout->addWidget(kindBox);
    layout->addWidget(MakeWizardExplanation(
        QStringLiteral("Old messages can be removed from the group automatically, so that it does not grow "
                       "without end."),
        this));
    layout->addWidget(expiryBox);
    layout->addStretch(1);
}

// Looks the button up by the id given in the constructor's table, not by position, so changing
// those values breaks this accessor and the next one.
QRadioButton* CIgwHdBdy::BodiesButton() const { return qobject_cast<QRadioButton*>(m_kind->button(0)); }

QRadioButton* CIgwHdBdy::HeadersButton() const { return qobject_cast<QRadioButton*>(m_kind->button(1)); }

void CIgwHdBdy::OnSetActive()
{
    const igclass* group = Group();
    if (group == nullptr)
        return;
    // Any nonzero headersOnly selects button 1, since m_kind has only the ids 0 and 1.
    if (QAbstractButton* radio = m_kind->button(group->headersOnly != 0 ? 1 : 0))
        radio->setChecked(true);
    m_expiry->setChecked(group->expiryOn != 0);
    m_deleteDownloaded->setChecked(group->deleteDownloaded != 0);
    m_withAttachments->setChecked(group->expireWithAttachments != 0);
    m_days->setText(QString::number(group->expiryDays));
    // Needed even though toggled is connected: if the loaded values equal the current check marks,
    // no signal fires and the enabling would go unset.
    UpdateEnabling();
}

void CIgwHdBdy::OnKindClicked(int headersOnly)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    // The clicked button's id is already the value to store: 0 for bodies, 1 for headers only.
    group->headersOnly = headersOnly;
    MarkChanged(group);
}

void CIgwHdBdy::UpdateEnabling()
{
    const bool on = m_expiry->isChecked();
    m_deleteDownloaded->setEnabled(on);
    m_days->setEnabled(on);
    m_daysLabel->setEnabled(on);
    // Needs both boxes: with expiration on but deletion of downloaded messages off, this one is
    // greyed out yet keeps its check mark.
    m_withAttachments->setEnabled(on && m_deleteDownloaded->isChecked());
}

// Writes the expiration half only; the radio choice is already in the group by then. The group is
// marked changed even if nothing was edited, and repeating the call with untouched widgets writes
// the same values again.
void CIgwHdBdy::Store()
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    group->expiryOn = m_expiry->isChecked() ? 1 : 0;
    group->deleteDownloaded = m_deleteDownloaded->isChecked() ? 1 : 0;
    group->expireWithAttachments = m_withAttachments->isChecked() ? 1 : 0;
    group->expiryDays = TypedWizardNumber(m_days);
    MarkChanged(group);
}

// Returns true in every case, so this page does not hold the user back over what was typed.
bool CIgwHdBdy::OnKillActive()
{
    Store();
    return true;
}

int CIgwHdBdy::OnWizardNext()
{
    Store();
    return kWizardGoOn;
}
