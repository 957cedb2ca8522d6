/*
 * Completes an identity's Usenet address before posting. AskWhileMissing finds the identity, hands
 * a copy to the dialog and looks the identity up again after each accepted run, so what counts is
 * the published record and not the copy. Inside the dialog, accept copies the typed text into that
 * copy, checks it there, and lets Store publish and save it.
 */
#include "ui/compose/CUsenetNeed.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cstring>

#include "compose/Identity.h"
#include "core/TextConvert.h"
#include "ui/base/MessageBox.h"

namespace {

constexpr const char* kMissingCaption = "Missing or invalid E-mail address";

QLabel* PlainLabel(const char* text, QWidget* parent)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

CUsenetNeed::CUsenetNeed(Identity* identity, QWidget* parent) : QDialog(parent), m_identity(identity)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PlainLabel("You need to provide the following information before you can post a message to "
                                 "a Usenet newsgroup:",
                                 this));
    auto* group = new QGroupBox(QStringLiteral("\"From\" address to use to identify you in the message"), this);
    auto* inside = new QVBoxLayout(group);
    m_address = new QLineEdit(group);
    m_address->setObjectName(QStringLiteral("1017"));
    // One byte of the record's field is kept for the terminating zero.
    m_address->setMaxLength(Identity::kAddressSize - 1);
    m_address->setText(DisplayString(identity->usenetAddress));
    inside->addWidget(m_address);
    inside->addWidget(PlainLabel("(You can specify a fake address for Usenet postings as long as you don't want "
                                 "private replies via e-mail.)",
                                 group));
    layout->addWidget(group);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CUsenetNeed::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CUsenetNeed::reject);
    layout->addWidget(buttons);
    m_address->setFocus();
}

// Publishing is conditional, saving is not: SaveIdentities runs in both cases.
void CUsenetNeed::Store(bool changed)
{
    if (changed)
        ReplaceIdentity(*m_identity);
    SaveIdentities();
}

void CUsenetNeed::accept()
{
    // The box limits characters but the field holds bytes, and one accented letter takes two or
    // more in UTF-8. The text is therefore cut again after conversion, which bounds the memcpy
    // below.
    const QByteArray typed = m_address->text().trimmed().toUtf8().left(Identity::kAddressSize - 1);
    // Zeroing first terminates the copied bytes and wipes the rest of a longer earlier address.
    std::memset(m_identity->usenetAddress, 0, sizeof m_identity->usenetAddress);
    std::memcpy(m_identity->usenetAddress, typed.constData(), static_cast<size_t>(typed.size()));
    // Blanks alone count as empty, since the text was trimmed. Retry keeps the dialog open; the
    // other answer closes it as accepted without publishing the copy.
    if (typed.isEmpty()) {
        const MessageBoxResult answer =
            ShowBox(this, "You must specify an e-mail address in order to be able to post messages.", kMissingCaption,
                    MessageBoxIcon::Information, MessageBoxButtons::RetryCancel);
        if (answer == MessageBoxResult::Retry) {
            m_address->setFocus();
            return;
        }
        // The composer asks again: the field is still empty.
        Store(false);
        QDialog::accept();
        return;
    }
    // A refused address leaves the dialog open with the typed text in place, and nothing is
    // published.
    if (!LooksLikeEmailAddress(m_identity->usenetAddress)) {
        ShowBox(this,
                "The E-mail address is not valid.  Most news server don't require your real e-mail address, but it "
                "must at least have a valid syntax (for example: john.doe@example.com).",
                kMissingCaption, MessageBoxIcon::Error, MessageBoxButtons::Ok);
        m_address->setFocus();
        return;
    }
    SetIdentitiesChanged(true);
    Store(true);
    QDialog::accept();
}

bool CUsenetNeed::AskWhileMissing(QWidget* parent, const char* identityName)
{
    for (;;) {
        const Identity* listed = FindIdentity(identityName);
        if (listed == nullptr)
            listed = GetCurrentIdentity();
        // With neither a named nor a current identity there is nothing to complete, so the result
        // is false without a dialog.
        if (listed == nullptr)
            return false;
        if (listed->usenetAddress[0] != '\0')
            return true;
        // The dialog writes into this copy even for input it then refuses, so the listed identity
        // must not be passed directly.
        Identity identity = *listed;
        CUsenetNeed dialog(&identity, parent);
        if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted)
            return false;
    }
}
