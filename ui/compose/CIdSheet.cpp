/*
 * Edits one identity on three tabbed pages, all working directly on the shared EditedIdentity.
 * That pointer must be set before the sheet is built, because the pages fill their boxes in their
 * constructors. When the user changes tab or presses OK, the sheet calls Leave on the page being
 * left; it checks the input, stores and publishes changes, and returns false to keep the user
 * there. Closing the sheet saves the identities however it was closed, so changes already
 * published by a page survive a Cancel.
 */
#include "ui/compose/CIdSheet.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstring>

#include "compose/Identity.h"
#include "compose/Signature.h"
#include "core/TextConvert.h"
#include "core/TextUtil.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CSigList.h"
#include "ui/compose/RecordFields.h"

namespace {

constexpr const char* kNameCaption = "Problem with identity name";
constexpr const char* kAddressCaption = "Missing or invalid E-mail address";

QLineEdit* AddRow(QFormLayout* form, const char* label, const char* id, QWidget* parent)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(QString::fromLatin1(id));
    form->addRow(QString::fromLatin1(label), box);
    return box;
}

}  // namespace

// ---- Pages ---------------------------------------------------------------------

void CIdPage::Publish()
{
    // The id returned is kept in the edited identity, since Leave on the General page compares ids
    // to tell this identity from others.
    if (EditedIdentity != nullptr)
        EditedIdentity->id = ReplaceIdentity(*EditedIdentity);
}

CIdGeneral::CIdGeneral(QWidget* parent) : CIdPage(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* nameGroup = new QGroupBox(QStringLiteral("Identity name"), this);
    auto* nameLayout = new QVBoxLayout(nameGroup);
    m_name = new QLineEdit(nameGroup);
    m_name->setObjectName(QStringLiteral("1017"));
    nameLayout->addWidget(m_name);
    layout->addWidget(nameGroup);
    auto* signatureGroup = new QGroupBox(QStringLiteral("Signature/Tag-line"), this);
    auto* signatureLayout = new QHBoxLayout(signatureGroup);
    m_signature = new QComboBox(signatureGroup);
    m_signature->setObjectName(QStringLiteral("2217"));
    m_signatures = new QPushButton(QStringLiteral("Signatures"), signatureGroup);
    m_signatures->setObjectName(QStringLiteral("2218"));
    signatureLayout->addWidget(m_signature, 1);
    signatureLayout->addWidget(m_signatures);
    layout->addWidget(signatureGroup);
    layout->addStretch(1);
    // The list of signatures may have changed while the other dialog was open, so the box is
    // filled again; the selection then goes back to the signature stored in the identity.
    connect(m_signatures, &QPushButton::clicked, this, [this] {
        CSigList::Open(this);
        FillSignatures();
    });
    if (EditedIdentity != nullptr)
        ShowField(m_name, EditedIdentity->name, Identity::kNameSize);
    // The signatures have to be loaded before the box is filled from them.
    EnsureSignaturesLoaded();
    FillSignatures();
}

void CIdGeneral::FillSignatures()
{
    m_signature->clear();
    // The text shown is converted for display, so the name's own bytes travel as item data;
    // searching and storing use those bytes.
    for (const auto& entry : GetSignatures())
        m_signature->addItem(DisplayString(entry->name), QByteArray(entry->name));
    const char* wanted = EditedIdentity != nullptr ? EditedIdentity->signatureName : kNoSignatureName;
    // When the wanted name is not in the list, the first entry is selected.
    int index = 0;
    for (int i = 0; i < m_signature->count(); ++i)
        if (CompareNoCase(m_signature->itemData(i).toByteArray().constData(), wanted) == 0) {
            index = i;
            break;
        }
    m_signature->setCurrentIndex(index);
}

bool CIdGeneral::Leave()
{
    Identity* edited = EditedIdentity;
    // With no identity to edit there is nothing to check or store, and the page can be left
    // freely.
    if (edited == nullptr)
        return true;
    bool changed = false;
    // The comparison is with the name as displayed, so a name the user didn't touch is neither
    // checked nor rewritten.
    if (m_name->text() != DisplayString(edited->name)) {
        // One byte is held back for the terminating null of the name field.
        std::string typed = BoxBytes(m_name->text(), nullptr, Identity::kNameSize - 1);
        TrimWhite(typed.data());
        // TrimWhite works on the raw characters and cannot change the string's own length. Without
        // the resize a name of three blanks would keep size 3 and pass the empty test below.
        typed.resize(std::strlen(typed.c_str()));
        const char* problem = nullptr;
        if (typed.empty()) {
            problem = "You must specify a valid name for the identity.";
        } else {
            const Identity* other = FindIdentity(typed.c_str());
            // A match with the same id is this identity itself, not a conflict, so a name that
            // still finds its own record is accepted.
            if (other != nullptr && other->id != edited->id)
                problem = "The name you specified conflicts with the name of another existing identity.  Please "
                          "choose a different name.";
        }
        if (problem != nullptr) {
            ShowBox(this, QString::fromLatin1(problem), QString::fromLatin1(kNameCaption), MessageBoxIcon::Error,
                    MessageBoxButtons::Ok);
            // A refused name is replaced by the stored one, so the user starts again from a valid
            // name.
            m_name->setText(DisplayString(edited->name));
            m_name->setFocus();
            return false;
        }
        // The configuration follows a renamed current identity.
        if (CompareNoCase(edited->name, cfg.currentIdentity.Get().c_str()) == 0) {
            cfg.currentIdentity.Set(typed.c_str());
            cfg.MarkChanged();
        }
        CopyString(edited->name, typed.c_str(), sizeof edited->name);
        // Shows the name as stored, after trimming and cutting, so that the next Leave finds it
        // unchanged.
        m_name->setText(DisplayString(edited->name));
        changed = true;
    }
    // Cut to what the field can hold before comparing; otherwise an overlong name would differ
    // from its stored form each time and be published again on every Leave.
    const QByteArray chosen = m_signature->currentData().toByteArray().left(Identity::kSignatureSize - 1);
    // With nothing selected the identity keeps its signature name.
    if (m_signature->currentIndex() >= 0 && chosen != QByteArray(edited->signatureName)) {
        CopyString(edited->signatureName, chosen.constData(), sizeof edited->signatureName);
        changed = true;
    }
    if (changed)
        Publish();
    return true;
}

CIdUsenet::CIdUsenet(QWidget* parent) : CIdPage(parent)
{
    auto* form = new QFormLayout(this);
    m_name = AddRow(form, "Name:", "2219", this);
    m_organization = AddRow(form, "Organization:", "2220", this);
    m_address = AddRow(form, "E-mail address:", "2221", this);
    m_replyTo = AddRow(form, "Reply-to address:", "2222", this);
    if (const Identity* edited = EditedIdentity) {
        ShowField(m_name, edited->usenetName, Identity::kPersonSize);
        ShowField(m_organization, edited->organization, Identity::kPersonSize);
        ShowField(m_address, edited->usenetAddress, Identity::kAddressSize);
        ShowField(m_replyTo, edited->usenetReplyTo, Identity::kAddressSize);
    }
}

bool CIdUsenet::Leave()
{
    Identity* edited = EditedIdentity;
    if (edited == nullptr)
        return true;
    bool changed = StoreField(m_name, edited->usenetName, sizeof edited->usenetName);
    // The call stands left of the || so that it always runs; the other way round, a change in one
    // box would keep the later boxes from being stored.
    changed = StoreField(m_organization, edited->organization, sizeof edited->organization) || changed;
    changed = StoreField(m_address, edited->usenetAddress, sizeof edited->usenetAddress) || changed;
    changed = StoreField(m_replyTo, edited->usenetReplyTo, sizeof edited->usenetReplyTo) || changed;
    // Changes are stored and published before the address checks, unlike on the other two pages. A
    // refusal below therefore keeps the user on the page but does not undo them.
    if (changed)
        Publish();
    // A missing address only brings a question, and any answer but Retry lets the user go on
    // without one. An address with wrong syntax, by contrast, always holds the page.
    if (edited->usenetAddress[0] == '\0') {
        if (ShowBox(this, QStringLiteral("You must specify an e-mail address in order to be able to post messages."),
                    QString::fromLatin1(kAddressCaption), MessageBoxIcon::Information,
                    MessageBoxButtons::RetryCancel) == MessageBoxResult::Retry) {
            m_address->setFocus();
            return false;
        }
    } else if (!LooksLikeEmailAddress(edited->usenetAddress)) {
        ShowBox(this,
                QStringLiteral("The E-mail address is not valid.  Most news server don't require your real e-mail "
                               "address, but it must at least have a valid syntax (%1).")
                    .arg(QString::fromLatin1(kExampleAddress)),
                QString::fromLatin1(kAddressCaption), MessageBoxIcon::Error, MessageBoxButtons::Ok);
        m_address->setFocus();
        return false;
    }
    // The reply-to address is optional, so only a filled one is checked.
    if (edited->usenetReplyTo[0] != '\0' && !LooksLikeEmailAddress(edited->usenetReplyTo)) {
        ShowBox(this,
                QStringLiteral("Invalid E-mail address. It must have the syntax %1.")
                    .arg(QString::fromLatin1(kExampleAddress)),
                QString::fromLatin1(kAddressCaption), MessageBoxIcon::Error, MessageBoxButtons::Ok);
        m_replyTo->setFocus();
        return false;
    }
    return true;
}

CIdAttribution::CIdAttribution(QWidget* parent) : CIdPage(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("Vantle inserts an Attribution Line in front of the first section of "
                                            "material that you quote from another message when composing a reply."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    m_template = new QPlainTextEdit(this);
    m_template->setObjectName(QStringLiteral("1017"));
    layout->addWidget(m_template, 1);
    auto* operators = new QPushButton(QStringLiteral("Display list of insertion operators"), this);
    operators->setObjectName(QStringLiteral("1969"));
    layout->addWidget(operators, 0, Qt::AlignLeft);
    connect(operators, &QPushButton::clicked, this, [] { OpenHelpTopic(kOperatorsTopic); });
    if (EditedIdentity != nullptr)
        m_template->setPlainText(DisplayString(EditedIdentity->attribution.c_str()));
}

bool CIdAttribution::Leave()
{
    Identity* edited = EditedIdentity;
    if (edited == nullptr)
        return true;
    const QString shown = m_template->toPlainText();
    // If the text shown wasn't edited, the stored bytes are used as they are. Converting it back
    // would rewrite an attribution that is not valid UTF-8 merely because the page was visited.
    const std::string text =
        shown == DisplayString(edited->attribution.c_str()) ? edited->attribution : shown.toUtf8().toStdString();
    std::string bad;
    // The check comes before anything is stored, so a template with an unknown operator never
    // reaches the identity; bad receives the operator to name in the message.
    if (!CheckAttribution(text.c_str(), &bad)) {
        ShowBox(this, QStringLiteral("Invalid insertion operator \"%1\".").arg(DisplayString(bad.c_str())),
                QStringLiteral("Invalid attribution line"), MessageBoxIcon::Error, MessageBoxButtons::Ok);
        m_template->setFocus();
        return false;
    }
    if (text != edited->attribution) {
        edited->attribution = text;
        Publish();
    }
    return true;
}

// ---- The sheet -----------------------------------------------------------------

CIdSheet::CIdSheet(QWidget* parent) : QDialog(parent)
{
    if (EditedIdentity != nullptr)
        setWindowTitle(DisplayString(EditedIdentity->name));
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_general = new CIdGeneral(m_tabs);
    m_usenet = new CIdUsenet(m_tabs);
    m_attribution = new CIdAttribution(m_tabs);
    m_tabs->addTab(m_general, QStringLiteral("General"));
    m_tabs->addTab(m_usenet, QStringLiteral("Usenet"));
    m_tabs->addTab(m_attribution, QStringLiteral("Attribution"));
    layout->addWidget(m_tabs, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CIdSheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CIdSheet::reject);
    // Connected only after the tabs are added, since adding the first one already sends
    // currentChanged and would call the slot while the sheet is still being built.
    connect(m_tabs, &QTabWidget::currentChanged, this, &CIdSheet::OnPageChanged);
}

// Runs on every way of closing, Cancel included; the pages only publish, and the saving is left to
// this point.
CIdSheet::~CIdSheet() { SaveIdentities(); }

void CIdSheet::OnPageChanged(int index)
{
    // Going back to the refused page sends currentChanged again; this flag keeps that from calling
    // Leave a second time.
    if (m_switchingBack)
        return;
    // The tab has already changed when the signal comes, so m_current still holds the page being
    // left. Going from tab 0 to tab 2, index is 2 and m_current 0: if page 0 refuses, tab 0 is
    // selected again; if it agrees, m_current becomes 2.
    auto* left = qobject_cast<CIdPage*>(m_tabs->widget(m_current));
    if (left != nullptr && !left->Leave()) {
        m_switchingBack = true;
        m_tabs->setCurrentIndex(m_current);
        m_switchingBack = false;
        return;
    }
    m_current = index;
}

void CIdSheet::accept()
{
    // Only the page in front is asked, because each page visited earlier had to agree when the
    // user left it.
    auto* page = qobject_cast<CIdPage*>(m_tabs->currentWidget());
    if (page != nullptr && !page->Leave())
        return;
    QDialog::accept();
}
