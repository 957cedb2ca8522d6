/*
 * Sets whether a group fetches whole messages or headers, and how its messages expire. The two
 * parts are stored at different times: a click on a radio button goes into the group at once
 * through OnKindClicked, while the expiry fields wait for Store, which runs when the page is left
 * or Next is pressed. OnSetActive loads both from the group each time the page is shown.
 */
#include "ui/interest/CIgwHdBdy.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/interest/WizardExpiryBox.h"
#include "ui/interest/WizardText.h"

CIgwHdBdy::CIgwHdBdy(QWidget* parent)
    : GroupSheetPage(QStringLiteral("Interest Group Tutorial - Group type"), 0, parent)
{
    auto* kindBox = new QGroupBox(this);
    auto* kindLayout = new QVBoxLayout(kindBox);
    m_kind = new QButtonGroup(this);
    // Each value is the headersOnly setting its button stands for. It is also the button's id in
    // m_kind, which OnKindClicked stores and BodiesButton and HeadersButton look up.
    const struct
    {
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
    // idClicked is sent for clicks by the user only, so the setChecked in OnSetActive does not
    // mark the group changed.
    connect(m_kind, &QButtonGroup::idClicked, this, &CIgwHdBdy::OnKindClicked);

    m_expiry = new WizardExpiryBox(QStringLiteral("Do automatic message expiration for this interest group"),
                                   {"2137", "1087", "2138", "2139", "2140"}, this);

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
    layout->addWidget(m_expiry);
    layout->addStretch(1);
}

QCheckBox* CIgwHdBdy::ExpiryBox() const { return m_expiry->ExpiryBox(); }
QCheckBox* CIgwHdBdy::DeleteDownloadedBox() const { return m_expiry->DeleteDownloadedBox(); }
QCheckBox* CIgwHdBdy::WithAttachmentsBox() const { return m_expiry->WithAttachmentsBox(); }
QLineEdit* CIgwHdBdy::DaysField() const { return m_expiry->DaysField(); }

QRadioButton* CIgwHdBdy::BodiesButton() const { return qobject_cast<QRadioButton*>(m_kind->button(0)); }

QRadioButton* CIgwHdBdy::HeadersButton() const { return qobject_cast<QRadioButton*>(m_kind->button(1)); }

void CIgwHdBdy::OnSetActive()
{
    const igclass* group = Group();
    if (group == nullptr)
        return;
    // Any headersOnly other than 0 selects the headers button, whose id is 1.
    if (QAbstractButton* radio = m_kind->button(group->headersOnly != 0 ? 1 : 0))
        radio->setChecked(true);
    m_expiry->Show(*group);
}

void CIgwHdBdy::OnKindClicked(int headersOnly)
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    group->headersOnly = headersOnly;
    MarkChanged(group);
}

// Leaves headersOnly out, since the click has already stored it. The group is marked changed even
// when the expiry fields are as they were.
void CIgwHdBdy::Store()
{
    igclass* group = Group();
    if (group == nullptr)
        return;
    m_expiry->Store(*group);
    MarkChanged(group);
}

bool CIgwHdBdy::OnKillActive()
{
    Store();
    return true;
}

// Stores just as OnKillActive does. If both run on the way out, the second writes the same control
// values again.
int CIgwHdBdy::OnWizardNext()
{
    Store();
    return kWizardGoOn;
}
