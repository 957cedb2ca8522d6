/*
 * Gathers what a new message needs besides its text (subject, recipients, attachments, identity,
 * signature, servers, options) in one dialog that works on a ComposeHeader. Opening fills the
 * controls in a fixed order, because later fills read header values that earlier ones have set.
 * After that, handlers write most choices into the header at once and keep the rows in step.
 * Newsgroups are collected in the working set m_newsgroups instead, and that set and the subject
 * reach the header when accept has passed its checks. The composer window is disabled from opening
 * until done or the destructor gives it back.
 */
#include "ui/compose/CMsgHead.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "compose/AddressBook.h"
#include "compose/EmailAccount.h"
#include "compose/HeaderRules.h"
#include "compose/Identity.h"
#include "compose/Remailer.h"
#include "compose/ReplySetup.h"
#include "compose/Signature.h"
#include "core/Paths.h"
#include "core/Registry.h"
#include "core/TextUtil.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "newsgroups/NgTable.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/CAbook.h"
#include "ui/compose/CIdProp.h"
#include "ui/compose/CSigList.h"
#include "ui/compose/HeaderDialogs.h"
#include "ui/interest/CIgMhDlg.h"
#include "ui/interest/CNGList.h"

namespace {

// Registry value with the server id last picked by the user: ChooseServer writes it, and
// FillServers reads it when the header names no server.
constexpr const char* kLastServerValue = "LastPostSibID";
constexpr const char* kLastAttachValue = "LastAttach";
constexpr int kNewsgroupRole = Qt::UserRole;    // newsgroup index; 0 for an e-mail row
constexpr int kAddressRole = Qt::UserRole + 1;  // the address bytes of an e-mail row
// Shares its number with kNewsgroupRole without a clash, since the two are set on items of
// different lists.
constexpr int kAttachmentRole = Qt::UserRole;   // index in the header's attachments
constexpr int kNewsgroupNameSize = 160;
constexpr int kIdentityTypedLength = 49;

// Reads the name into a fixed buffer of kNewsgroupNameSize bytes; the returned string has its own
// copy, so the result outlives the buffer.
std::string NewsgroupName(int index)
{
    char name[kNewsgroupNameSize];
    NgGetName(index, name, sizeof name);
    return name;
}

// Extended selection lets the user mark several rows, which is why the remove handlers work on a
// set of rows and not on a single one.
QTreeWidget* OneColumnList(const QString& column, QWidget* parent)
{
    auto* list = new QTreeWidget(parent);
    list->setColumnCount(1);
    list->setHeaderLabels({column});
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setUniformRowHeights(true);
    return list;
}

// The decimal id becomes the object name, and Button() finds the widget by it later. An id must
// therefore stay unique among the dialog's buttons, or the lookup may give another one.
QPushButton* AddButton(QWidget* parent, int id, const char* text)
{
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::number(id));
    return button;
}

// Named like the buttons, for Check() to find.
QCheckBox* AddCheck(QWidget* parent, int id, const char* text)
{
    auto* box = new QCheckBox(QString::fromLatin1(text), parent);
    box->setObjectName(QString::number(id));
    return box;
}

QComboBox* AddCombo(QWidget* parent, int id)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::number(id));
    return combo;
}

// Tag 171 names the signature of new messages.
void RememberSignature(const Signature* signature)
{
    // An unchanged name returns early so that the configuration is not marked as changed for
    // nothing.
    if (signature == nullptr || cfg.attributionText.Equals(signature->name))
        return;
    cfg.attributionText.Set(signature->name);
    cfg.MarkChanged();
}

}  // namespace

// Builds the controls, connects them and then loads the header into them. The subject and the
// newsgroups wait for accept; recipients, attachments, server, account, identity, signature and
// the no-archive flag go into m_header as soon as they change, so Cancel does not take those back.
CMsgHead::CMsgHead(ComposeHeader& header, QWidget* composerWindow, QWidget* parent)
    : QDialog(parent), m_header(header), m_composerWindow(composerWindow), m_newsgroups(header.newsgroups)
{
    setWindowTitle(QStringLiteral("New message"));
    auto* layout = new QVBoxLayout(this);

    auto* subjectBox = new QGroupBox(QStringLiteral("Subject"), this);
    auto* subjectLayout = new QVBoxLayout(subjectBox);
    m_subject = new QLineEdit(subjectBox);
    m_subject->setObjectName(QStringLiteral("1017"));
    m_subject->setMaxLength(static_cast<int>(kComposeSubjectSize) - 1);
    subjectLayout->addWidget(m_subject);
    layout->addWidget(subjectBox);

    auto* lists = new QHBoxLayout;
    auto* recipientBox = new QGroupBox(QStringLiteral("Recipients (e-mail addresses and newsgroups)"), this);
    auto* recipientLayout = new QVBoxLayout(recipientBox);
    m_recipients = OneColumnList(QStringLiteral("Recipients"), recipientBox);
    m_recipients->setObjectName(QStringLiteral("1202"));
    recipientLayout->addWidget(m_recipients);
    auto* recipientButtons = new QHBoxLayout;
    recipientButtons->addWidget(AddButton(recipientBox, 1210, "Remove recipient"));
    recipientButtons->addWidget(AddButton(recipientBox, 1555, "Edit address"));
    recipientLayout->addLayout(recipientButtons);
    lists->addWidget(recipientBox);

    auto* selectBox = new QGroupBox(QStringLiteral("Select recipients"), this);
    auto* selectLayout = new QVBoxLayout(selectBox);
    selectLayout->addWidget(AddButton(selectBox, 1207, "Address book"));
    selectLayout->addWidget(AddButton(selectBox, 1205, "E-mail address"));
    selectLayout->addWidget(AddButton(selectBox, 1969, "Current group"));
    selectLayout->addWidget(AddButton(selectBox, 1204, "Newsgroups"));
    selectLayout->addWidget(AddButton(selectBox, 1206, "Interest groups"));
    selectLayout->addStretch();
    lists->addWidget(selectBox);
    layout->addLayout(lists);

    auto* attachBox = new QGroupBox(QStringLiteral("Attachments"), this);
    auto* attachLayout = new QHBoxLayout(attachBox);
    m_attachments = OneColumnList(QStringLiteral("Attachments"), attachBox);
    m_attachments->setObjectName(QStringLiteral("1203"));
    attachLayout->addWidget(m_attachments);
    auto* attachButtons = new QVBoxLayout;
    attachButtons->addWidget(AddButton(attachBox, 1208, "Add attachment"));
    attachButtons->addWidget(AddButton(attachBox, 1209, "Remove attachment"));
    attachButtons->addStretch();
    attachLayout->addLayout(attachButtons);
    layout->addWidget(attachBox);

    auto* choices = new QGridLayout;
    auto* identityBox = new QGroupBox(QStringLiteral("Identity to use for message"), this);
    auto* identityLayout = new QHBoxLayout(identityBox);
    m_identities = AddCombo(identityBox, 2198);
    identityLayout->addWidget(m_identities, 1);
    identityLayout->addWidget(AddButton(identityBox, 2199, "Identities"));
    choices->addWidget(identityBox, 0, 0);
    auto* signatureBox = new QGroupBox(QStringLiteral("Signature/Tag-line"), this);
    auto* signatureLayout = new QHBoxLayout(signatureBox);
    m_signatures = AddCombo(signatureBox, 1688);
    signatureLayout->addWidget(m_signatures, 1);
    signatureLayout->addWidget(AddButton(signatureBox, 1689, "Signatures"));
    choices->addWidget(signatureBox, 0, 1);
    auto* serverBox = new QGroupBox(QStringLiteral("Servers to post messages through"), this);
    auto* serverLayout = new QGridLayout(serverBox);
    m_servers = AddCombo(serverBox, 1546);
    m_accounts = AddCombo(serverBox, 2329);
    serverLayout->addWidget(new QLabel(QStringLiteral("Usenet server:"), serverBox), 0, 0);
    serverLayout->addWidget(m_servers, 0, 1);
    serverLayout->addWidget(new QLabel(QStringLiteral("E-mail account:"), serverBox), 1, 0);
    serverLayout->addWidget(m_accounts, 1, 1);
    choices->addWidget(serverBox, 1, 0);
    auto* privacyBox = new QGroupBox(QStringLiteral("Privacy controls"), this);
    auto* privacyLayout = new QVBoxLayout(privacyBox);
    privacyLayout->addWidget(AddCheck(privacyBox, 1087, "Send this e-mail message through an anonymous remailer"));
    privacyLayout->addWidget(AddCheck(privacyBox, 1425, "Post this Usenet message through an anonymous remailer"));
    choices->addWidget(privacyBox, 1, 1);
    layout->addLayout(choices);
    layout->addWidget(AddCheck(this, 1999, "Add \"X-No-Archive\" to header to suppress message archiving"));

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("Enter message text"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("1"));
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("2"));
    buttons->addButton(AddButton(this, 1933, "Add header lines"), QDialogButtonBox::ActionRole);
    buttons->addButton(AddButton(this, 1429, "Help"), QDialogButtonBox::HelpRole);
    // accept is virtual in QDialog, so this connection runs CMsgHead::accept with its checks, and
    // a failed check leaves the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The lookups by id work only once the buttons exist, so the connections follow the whole
    // layout. Button() searches all levels of children and thus also finds those that were moved
    // into a group box or the button box.
    connect(Button(1207), &QPushButton::clicked, this, &CMsgHead::ChooseFromAddressBook);
    connect(Button(1205), &QPushButton::clicked, this, &CMsgHead::AskEmailAddress);
    connect(Button(1969), &QPushButton::clicked, this, &CMsgHead::AddCurrentGroup);
    connect(Button(1204), &QPushButton::clicked, this, &CMsgHead::ChooseNewsgroups);
    connect(Button(1206), &QPushButton::clicked, this, &CMsgHead::ChooseInterestGroups);
    connect(Button(1210), &QPushButton::clicked, this, &CMsgHead::RemoveRecipients);
    connect(Button(1555), &QPushButton::clicked, this, &CMsgHead::EditAddress);
    connect(Button(1208), &QPushButton::clicked, this, &CMsgHead::AskAttachments);
    connect(Button(1209), &QPushButton::clicked, this, &CMsgHead::RemoveAttachments);
    connect(Button(1933), &QPushButton::clicked, this, &CMsgHead::AddHeaderLines);
    connect(Button(1429), &QPushButton::clicked, this, [] { ShowHelpTopic(kHelpTopic); });
    connect(Button(2199), &QPushButton::clicked, this, &CMsgHead::OpenIdentities);
    connect(Button(1689), &QPushButton::clicked, this, &CMsgHead::OpenSignatures);
    // activated is emitted for a choice by the user and not for setCurrentIndex, so the Fill and
    // Select methods can set a row without running these handlers. With currentIndexChanged,
    // filling the server list would already write the registry.
    connect(m_servers, &QComboBox::activated, this, &CMsgHead::ChooseServer);
    connect(m_accounts, &QComboBox::activated, this, &CMsgHead::ChooseAccount);
    connect(m_identities, &QComboBox::activated, this, &CMsgHead::ChooseIdentity);
    connect(m_signatures, &QComboBox::activated, this, &CMsgHead::ChooseSignature);
    connect(m_recipients, &QTreeWidget::itemSelectionChanged, this, &CMsgHead::RecipientsClicked);
    connect(m_attachments, &QTreeWidget::itemSelectionChanged, this,
            [this] { Button(1209)->setEnabled(!m_attachments->selectedItems().isEmpty()); });
    // clicked does not fire for setChecked, so setting the boxes at opening leaves the
    // configuration alone. This option marks the configuration as changed, while the two remailer
    // boxes also save it at once.
    connect(Check(1999), &QCheckBox::clicked, this, [this](bool on) {
        cfg.composerOption261 = on ? 1 : 0;
        m_header.noArchive = on;
        cfg.MarkChanged();
    });
    connect(Check(1087), &QCheckBox::clicked, this, [](bool on) {
        cfg.composerOption106 = on ? 1 : 0;
        cfg.MarkChanged();
        cfg.SaveConfig();
    });
    connect(Check(1425), &QCheckBox::clicked, this, [](bool on) {
        cfg.composerOption107 = on ? 1 : 0;
        cfg.MarkChanged();
        cfg.SaveConfig();
    });

    // Opening.
    if (m_composerWindow != nullptr) {
        // m_composerDisabled records that this dialog did the disabling, so ReleaseComposer
        // enables the window once and does nothing if there was no window.
        m_composerWindow->setEnabled(false);
        m_composerDisabled = true;
    }
    Button(1207)->setEnabled(AddressBookAccessible());
    m_subject->setText(DisplayString(m_header.subject.c_str()));
    // The order matters. FillServers settles the server id by which FillRecipients narrows the
    // newsgroups. FillSignatures must have filled its list before FillIdentities selects a
    // signature in it, and FillRecipients may pick an identity, so the identity list has to be
    // there first.
    FillServers();
    FillAccounts();
    FillSignatures();
    FillIdentities();
    FillRecipients();
    // Sorted before filling because each row stores its index in this list.
    SortAttachments(&m_header.attachments);
    FillAttachments();
    Button(1210)->setEnabled(false);
    Button(1209)->setEnabled(false);
    Button(1555)->setEnabled(false);
    Button(1206)->setEnabled(CountGroups(~0, false) > 0);
    Check(1999)->setChecked(cfg.composerOption261 != 0);
    // The configured option replaces whatever flag the header came with, so that header and check
    // box agree from the start.
    m_header.noArchive = cfg.composerOption261 != 0;
    const int currentKind = m_header.currentGroup != nullptr ? m_header.currentGroup->kind : 0;
    // These are the two kinds AddCurrentGroup handles. Without a current group the kind counts as
    // 0.
    Button(1969)->setEnabled(currentKind == kIgInterest || currentKind == kIgSubscribed);
    Check(1087)->setEnabled(false);
    Check(1425)->setEnabled(false);
    // Both boxes stay disabled and unchecked unless remailers are in use and a current one is
    // found. Each box then needs its own enabled flag and a non-empty address, so a remailer with
    // just an e-mail address enables the first box alone. The check marks follow the configuration
    // even where a box stays disabled.
    const std::shared_ptr<const Remailer> remailer = cfg.useRemailer != 0 ? GetCurrentRemailer() : nullptr;
    if (remailer) {
        Check(1087)->setEnabled(remailer->emailEnabled != 0 && remailer->emailAddress[0] != '\0');
        Check(1087)->setChecked(cfg.composerOption106 != 0);
        Check(1425)->setEnabled(remailer->usenetEnabled != 0 && remailer->usenetAddress[0] != '\0');
        Check(1425)->setChecked(cfg.composerOption107 != 0);
    }
    m_subject->setFocus();
}

// Gives null for an id that no button carries; the callers here use the result without a test, so
// they may pass only ids created in the constructor.
QPushButton* CMsgHead::Button(int id) const { return findChild<QPushButton*>(QString::number(id)); }

QCheckBox* CMsgHead::Check(int id) const { return findChild<QCheckBox*>(QString::number(id)); }

// Lists the servers that have an address and settles m_header.serverId. The header's own id comes
// first, then the one stored in the registry, then the current server.
void CMsgHead::FillServers()
{
    m_servers->clear();
    for (sib* server = GetSibList(); server != nullptr; server = server->next) {
        if (server->address[0] != '\0')
            m_servers->addItem(DisplayString(SibDisplayName(server)), server->id);
    }
    int wanted = m_header.serverId;
    if (wanted < 0) {
        uint32_t stored = 0;
        wanted = GetRegDword(kLastServerValue, &stored) ? static_cast<int>(stored) : GetCurrentSibId();
    }
    // A wanted server that is not listed gives way to the first row. For example, with serverId -1
    // and a stored 3, row 0 is chosen if server 3 has no address, and the header then gets the id
    // of row 0.
    int row = m_servers->findData(wanted);
    if (row < 0 && m_servers->count() > 0)
        row = 0;
    // With no server listed there is no row to select, but the header still gets the wanted id.
    if (row < 0) {
        m_header.serverId = wanted;
        m_servers->setCurrentIndex(-1);
        return;
    }
    m_servers->setCurrentIndex(row);
    m_header.serverId = m_servers->itemData(row).toInt();
}

// Selects the account named in the header. Without a name it takes the first one marked as
// default, or else the sending account. A name that is not found goes straight to the sending
// account, not to the marked default.
void CMsgHead::FillAccounts()
{
    m_accounts->clear();
    // Holding the shared pointer keeps the list alive while fallback points into it.
    const std::shared_ptr<const EmailAccountList> accounts = GetEmailAccounts();
    const EmailAccount* fallback = nullptr;
    for (const auto& account : *accounts) {
        m_accounts->addItem(DisplayString(account->name), QByteArray(account->name));
        if (fallback == nullptr && account->isDefault != 0)
            fallback = account.get();
    }
    if (fallback == nullptr)
        fallback = GetSendingEmailAccount();
    const EmailAccount* chosen = fallback;
    if (!m_header.accountName.empty()) {
        chosen = FindEmailAccount(m_header.accountName.c_str());
        if (chosen == nullptr)
            chosen = GetSendingEmailAccount();
    }
    if (chosen == nullptr)
        return;
    // Rows are found by the raw name bytes kept as item data, so the search does not depend on how
    // DisplayString shows the name.
    m_accounts->setCurrentIndex(m_accounts->findData(QByteArray(chosen->name)));
    m_header.accountName = chosen->name;
}

// Refills the list and selects the remembered signature, compared without regard to case, or the
// first one if that name is gone. The fallback is then remembered in its place. If there are no
// signatures, m_header.signature stays as it is.
void CMsgHead::FillSignatures()
{
    EnsureSignaturesLoaded();
    m_signatures->clear();
    const Signature* chosen = nullptr;
    const std::string remembered = cfg.attributionText.Get();
    for (const auto& signature : GetSignatures()) {
        m_signatures->addItem(DisplayString(signature->name), QByteArray(signature->name));
        if (chosen == nullptr && CompareNoCase(signature->name, remembered.c_str()) == 0)
            chosen = signature.get();
    }
    if (chosen == nullptr && !GetSignatures().empty())
        chosen = GetSignatures().front().get();
    if (chosen == nullptr)
        return;
    SelectSignature(chosen);
    RememberSignature(chosen);
}

// Keeps the list and the header in step. The signature must not be null. The header holds a plain
// pointer to an entry of the signature list, so it is valid only as long as that entry exists. The
// choice is not remembered here; callers that want this call RememberSignature themselves.
void CMsgHead::SelectSignature(const Signature* signature)
{
    m_signatures->setCurrentIndex(m_signatures->findData(QByteArray(signature->name)));
    m_header.signature = signature;
}

void CMsgHead::FillIdentities()
{
    m_identities->clear();
    const std::shared_ptr<const IdentityList> identities = GetIdentities();
    for (const auto& identity : *identities)
        m_identities->addItem(DisplayString(identity->name), QByteArray(identity->name));
    if (!m_header.identityName.empty()) {
        // Passing the signature that FillSignatures has just set keeps it from being replaced by
        // the identity's own. An identity named by the header also counts as chosen, so the
        // newsgroups will not override it.
        SelectIdentity(m_header.identityName, m_header.signature);
        m_identityChosen = true;
        return;
    }
    // This choice is provisional: m_identityChosen stays false, and ChooseIdentityByNewsgroup may
    // still replace it.
    const Identity* fallback = FindIdentity(cfg.currentIdentity.Get().c_str());
    if (fallback == nullptr)
        fallback = GetDefaultIdentity();
    SelectIdentity(fallback != nullptr ? fallback->name : "", nullptr);
}

// An unknown name falls back to the default identity; if there is none either, nothing changes. A
// null signature asks for the one the identity names, and if that is not found, the present
// signature stays.
void CMsgHead::SelectIdentity(const std::string& name, const Signature* signature)
{
    const Identity* identity = FindIdentity(name.c_str());
    if (identity == nullptr)
        identity = GetDefaultIdentity();
    if (identity == nullptr)
        return;
    m_identities->setCurrentIndex(m_identities->findData(QByteArray(identity->name)));
    // name may refer to m_header.identityName itself, as in the calls from FillIdentities and
    // OpenIdentities, so it must not be read as the old name after this assignment.
    m_header.identityName = identity->name;
    if (signature == nullptr)
        signature = FindSignature(identity->signatureName);
    if (signature != nullptr)
        SelectSignature(signature);
}

// Rebuilds the rows from the header's addresses and the working newsgroup set, with the addresses
// first. AddEmailRecipient relies on that order when it stops at the first newsgroup row.
void CMsgHead::FillRecipients()
{
    m_recipients->clear();
    for (const RecipientNode& recipient : m_header.recipients) {
        auto* item = new QTreeWidgetItem(m_recipients, {DisplayString(recipient.address.c_str())});
        item->setData(0, kNewsgroupRole, 0);
        item->setData(0, kAddressRole, QByteArray::fromStdString(recipient.address));
    }
    // Narrows the working set itself and not just the rows: newsgroups dropped for one server do
    // not come back when the user returns to the former one.
    NgKeepSubscribed(m_newsgroups, m_header.serverId);
    // NextSet gives the next set index after its argument, so -1 starts the walk and a negative
    // result ends it.
    for (int n = m_newsgroups.NextSet(-1); n >= 0; n = m_newsgroups.NextSet(n)) {
        auto* item = new QTreeWidgetItem(m_recipients, {DisplayString(NewsgroupName(n).c_str())});
        item->setData(0, kNewsgroupRole, n);
    }
    // Runs after the narrowing, so that a newsgroup just dropped cannot decide the identity.
    ChooseIdentityByNewsgroup();
    m_subject->setFocus();
}

// Takes the identity from a group that holds one of the message's newsgroups. It does nothing once
// an identity is chosen or while there are no newsgroups, so it can be called after each refill.
void CMsgHead::ChooseIdentityByNewsgroup()
{
    if (m_identityChosen || m_newsgroups.NextSet(-1) < 0)
        return;
    struct Candidate
    {
        int kind;
        Bitvec newsgroups;
        std::string identity;
    };
    std::vector<Candidate> candidates;
    for (igclass* group = igFirst(true); group != nullptr; group = igNext(group)) {
        if (group->identity[0] != '\0')
            candidates.push_back({group->kind, group->newsgroupSet, group->identity});
    }
    // Points into candidates, which must not grow from here on, as a reallocation would leave the
    // pointer dangling.
    const Candidate* decided = nullptr;
    // The first pass admits only subscribed groups and goes through all newsgroups before the
    // second pass admits every kind. Say the message goes to newsgroups 5 and 9, an interest group
    // with identity A holds 5, and a subscribed group with identity B holds 9: the first pass
    // finds nothing for 5, then B for 9, and A is never considered. Within a pass the lowest
    // newsgroup index wins, then the order of the groups.
    for (bool subscribedOnly : {true, false}) {
        for (int n = m_newsgroups.NextSet(-1); n >= 0 && decided == nullptr; n = m_newsgroups.NextSet(n)) {
            for (const Candidate& c : candidates) {
                if ((!subscribedOnly || c.kind == kIgSubscribed) && c.newsgroups.Test(n)) {
                    decided = &c;
                    break;
                }
            }
        }
        if (decided != nullptr)
            break;
    }
    if (decided == nullptr)
        return;
    SelectIdentity(decided->identity, nullptr);
    // The first decision is final: newsgroups added later do not change the identity again.
    m_identityChosen = true;
}

void CMsgHead::RecipientsClicked()
{
    const QList<QTreeWidgetItem*> selected = m_recipients->selectedItems();
    Button(1210)->setEnabled(!selected.isEmpty());
    // Editing needs exactly one selected row, and it must be an address, which a stored index of 0
    // tells.
    Button(1555)->setEnabled(selected.size() == 1 && selected.front()->data(0, kNewsgroupRole).toInt() == 0);
}

// Inserts the address before the first row that sorts after it, ignoring case, and at the latest
// before the first newsgroup row. An address already listed in any letter case is not added again.
void CMsgHead::AddEmailRecipient(const std::string& address)
{
    int row = 0;
    for (; row < m_recipients->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = m_recipients->topLevelItem(row);
        if (item->data(0, kNewsgroupRole).toInt() != 0)
            break;
        const int order = CompareNoCase(address.c_str(), item->data(0, kAddressRole).toByteArray().constData());
        if (order == 0)
            return;
        if (order < 0)
            break;
    }
    // Rows refilled from the header are not sorted, so an equal address can lie beyond the
    // insertion point. With rows "b", "a" and a new "a", the first loop stops at row 0 because "a"
    // sorts before "b", and this loop finds the duplicate in row 1.
    for (int later = row; later < m_recipients->topLevelItemCount(); ++later) {
        QTreeWidgetItem* item = m_recipients->topLevelItem(later);
        if (item->data(0, kNewsgroupRole).toInt() == 0 &&
            CompareNoCase(address.c_str(), item->data(0, kAddressRole).toByteArray().constData()) == 0)
            return;
    }
    auto* item = new QTreeWidgetItem({DisplayString(address.c_str())});
    item->setData(0, kNewsgroupRole, 0);
    item->setData(0, kAddressRole, QByteArray::fromStdString(address));
    m_recipients->insertTopLevelItem(row, item);
    // The header takes the address at its front whatever the row, so the two orders differ. For
    // this reason RemoveRecipients and EditAddress look addresses up by their bytes and not by
    // row.
    m_header.recipients.insert(m_header.recipients.begin(), RecipientNode{address});
}

// Asks again with a new dialog until an address passes IsTypedEmailAddress. Cancelling or
// confirming an empty box ends the loop without adding anything.
void CMsgHead::AskEmailAddress()
{
    for (;;) {
        CEmaDlg dialog(this);
        if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted)
            return;
        const std::string typed = dialog.Edit()->text().toUtf8().toStdString();
        if (typed.empty())
            return;
        if (IsTypedEmailAddress(typed)) {
            AddEmailRecipient(typed);
            m_subject->setFocus();
            return;
        }
        ShowBox(this, QString::fromLatin1(kInvalidAddressText), windowTitle(), MessageBoxIcon::Error,
                MessageBoxButtons::Ok);
    }
}

void CMsgHead::ChooseFromAddressBook()
{
    RecipientList chosen;
    if (!ChooseAddressBookRecipients(this, chosen))
        return;
    for (const RecipientNode& recipient : chosen) {
        // Book entries may come from imported files: a doubtful address is
        // confirmed or mended first, or left out.
        std::string address = recipient.address;
        // Confirm opens only for an address rated kUnsafe and may change the local copy. If it
        // gives false, just this entry is skipped and the loop goes on with the next.
        if (CheckReplyAddress(address) == ReplyAddressCheck::kUnsafe && !CEditAddr::Confirm(this, &address))
            continue;
        if (!address.empty())
            AddEmailRecipient(address);
    }
}

void CMsgHead::ChooseNewsgroups()
{
    const QString caption = QStringLiteral("Select newsgroups to which this message should be posted");
    CNGList dialog(&caption, this, false);
    // The dialog gets a pointer to the working set, so the rows are refilled below whatever result
    // it ends with. ChooseInterestGroups, in contrast, refills only after acceptance.
    dialog.SetNewsgroupSet(&m_newsgroups);
    dialog.SetServerId(m_header.serverId);
    RunModalDialog(&dialog, QDialog::Accepted);
    FillRecipients();
}

void CMsgHead::ChooseInterestGroups()
{
    CIgMhDlg dialog(&m_newsgroups, m_header.serverId, this);
    if (RunModalDialog(&dialog, QDialog::Rejected) == QDialog::Accepted)
        FillRecipients();
}

// Adds the newsgroups of the group the header came with. An interest group contributes those
// available on the chosen server, while a subscribed group contributes one newsgroup and may
// switch the server.
void CMsgHead::AddCurrentGroup()
{
    igclass* group = m_header.currentGroup;
    if (group == nullptr)
        return;
    if (group->kind == kIgInterest) {
        // Works on a copy, so that narrowing to the server does not take newsgroups out of the
        // group itself. If nothing is left, the user is warned and the message's set stays as it
        // was.
        Bitvec added(group->newsgroupSet);
        NgKeepSubscribed(added, m_header.serverId);
        if (added.NextSet(-1) < 0) {
            char text[512];
            std::snprintf(text, sizeof text,
                          "Warning: The interest group(s) you added do not contain any newsgroups that are "
                          "available on the news server you selected for posting (%s).",
                          SibDisplayName(FindSib(m_header.serverId)));
            ShowBox(this, text, "New message", MessageBoxIcon::Warning, MessageBoxButtons::Ok);
        } else {
            m_newsgroups.Or(added);
            FillRecipients();
        }
    } else if (group->kind == kIgSubscribed) {
        const int newsgroup = group->NextNewsgroup(-1);
        // A result of 0 or below adds nothing; in the rows, 0 is the mark of an address.
        if (newsgroup > 0)
            m_newsgroups.SetGrow(newsgroup, 100);
        // The server must change before FillRecipients runs, which would otherwise check the added
        // newsgroup against the former server and could drop it. A server that is not in the list
        // leaves the choice as it is. The switch is not stored in the registry, as the user did
        // not pick it there.
        const int row = m_servers->findData(group->serverId);
        if (FindSib(group->serverId) != nullptr && row >= 0) {
            m_servers->setCurrentIndex(row);
            m_header.serverId = group->serverId;
        }
        FillRecipients();
    }
    m_subject->setFocus();
}

void CMsgHead::ChooseServer(int row)
{
    if (row < 0)
        return;
    // Set before the refill, because FillRecipients narrows the newsgroups by this id.
    m_header.serverId = m_servers->itemData(row).toInt();
    FillRecipients();
    WriteRegDword(kLastServerValue, static_cast<uint32_t>(m_header.serverId));
}

void CMsgHead::RemoveRecipients()
{
    std::vector<int> rows;
    for (QTreeWidgetItem* item : m_recipients->selectedItems())
        rows.push_back(m_recipients->indexOfTopLevelItem(item));
    // Sorting through reverse iterators gives descending rows, so a deletion does not shift those
    // still to come. For rows 1 and 4, row 4 goes first; the other way round, the old row 4 would
    // have become row 3.
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows) {
        QTreeWidgetItem* item = m_recipients->topLevelItem(row);
        const int newsgroup = item->data(0, kNewsgroupRole).toInt();
        if (newsgroup != 0) {
            m_newsgroups.Clear(newsgroup);
        } else {
            const std::string address = item->data(0, kAddressRole).toByteArray().toStdString();
            auto found = std::find_if(m_header.recipients.begin(), m_header.recipients.end(),
                                      [&](const RecipientNode& r) { return r.address == address; });
            if (found != m_header.recipients.end())
                m_header.recipients.erase(found);
        }
        // Deleting the item also takes it out of the tree, so no separate removal is needed.
        delete item;
    }
    Button(1210)->setEnabled(false);
    Button(1555)->setEnabled(false);
}

// Changes an address in the row and in the header together. Cancelling or leaving the text as it
// was changes nothing.
void CMsgHead::EditAddress()
{
    const QList<QTreeWidgetItem*> selected = m_recipients->selectedItems();
    if (selected.size() != 1 || selected.front()->data(0, kNewsgroupRole).toInt() != 0)
        return;
    QTreeWidgetItem* item = selected.front();
    const std::string old = item->data(0, kAddressRole).toByteArray().toStdString();
    std::string edited = old;
    if (!CEditAddr::Confirm(this, &edited))
        return;
    // An emptied address means removal. RemoveRecipients works on the selection, which was checked
    // above to be this one row.
    if (edited.empty()) {
        RemoveRecipients();
        return;
    }
    if (edited == old)
        return;
    auto found = std::find_if(m_header.recipients.begin(), m_header.recipients.end(),
                              [&](const RecipientNode& r) { return r.address == old; });
    if (found != m_header.recipients.end())
        found->address = edited;
    // The row keeps its place even if the new address sorts elsewhere; AddEmailRecipient allows
    // for unsorted rows with its second loop.
    item->setText(0, DisplayString(edited.c_str()));
    item->setData(0, kAddressRole, QByteArray::fromStdString(edited));
}

// Shows just the file names and stores each attachment's index in its row. Those indices hold only
// until the list changes, so each change to the list must be followed by a refill.
void CMsgHead::FillAttachments()
{
    m_attachments->clear();
    for (size_t i = 0; i < m_header.attachments.size(); ++i) {
        const std::string name = AttachmentFileName(m_header.attachments[i].path);
        auto* item = new QTreeWidgetItem(m_attachments, {DisplayString(name.c_str())});
        item->setData(0, kAttachmentRole, static_cast<int>(i));
    }
}

void CMsgHead::AskAttachments()
{
    // Starts zeroed, so that without a stored path the test of last[0] below leaves the dialog's
    // own starting directory.
    char last[kAttachmentPathSize] = {};
    GetRegString(kLastAttachValue, last, sizeof last);
    QFileDialog dialog(this, QStringLiteral("Select file to attach"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(QStringLiteral("All files (*)"));
    if (last[0] != '\0')
        dialog.setDirectory(QFileInfo(QString::fromUtf8(last)).absolutePath());
    if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted)
        return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return;
    const QByteArray first = chosen.front().toUtf8();
    // The path is stored only if it fits, with its terminating zero, into the buffer that reads it
    // back next time. The attachments are added either way.
    if (first.size() < static_cast<int>(kAttachmentPathSize))
        WriteRegString(kLastAttachValue, first.constData());
    AddAttachmentPaths(chosen);
}

// A path that AddAttachment refuses is reported and the others still go in. Sorting and refilling
// once at the end gives the rows their new indices.
void CMsgHead::AddAttachmentPaths(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (!AddAttachment(&m_header.attachments, path.toUtf8().toStdString(), false)) {
            ShowBox(this, QStringLiteral("The path of this file is too long to attach it:\n%1").arg(path),
                    windowTitle(), MessageBoxIcon::Error, MessageBoxButtons::Ok);
        }
    }
    SortAttachments(&m_header.attachments);
    FillAttachments();
}

void CMsgHead::RemoveAttachments()
{
    std::vector<int> indices;
    for (QTreeWidgetItem* item : m_attachments->selectedItems())
        indices.push_back(item->data(0, kAttachmentRole).toInt());
    // Erased from the highest index down, so the smaller ones stay valid. With 0 and 2 selected,
    // erasing 0 first would move the attachment at 2 to index 1.
    std::sort(indices.rbegin(), indices.rend());
    for (int i : indices)
        m_header.attachments.erase(m_header.attachments.begin() + i);
    FillAttachments();
    Button(1209)->setEnabled(false);
}

void CMsgHead::ChooseIdentity(int row)
{
    if (row < 0)
        return;
    // The lookup uses at most the first 49 bytes of the name; if a shortened name is not found,
    // SelectIdentity takes the default identity. The null signature brings in the identity's own
    // one.
    QByteArray name = m_identities->itemData(row).toByteArray().left(kIdentityTypedLength);
    SelectIdentity(name.toStdString(), nullptr);
    m_identityChosen = true;
}

// Refills the list after the identities may have changed and selects the header's identity again
// by name, keeping the current signature. If that name no longer exists, the default identity
// takes its place.
void CMsgHead::OpenIdentities()
{
    CIdProp::Open(this, QStringLiteral("Identities"));
    m_identities->clear();
    const std::shared_ptr<const IdentityList> identities = GetIdentities();
    for (const auto& identity : *identities)
        m_identities->addItem(DisplayString(identity->name), QByteArray(identity->name));
    SelectIdentity(m_header.identityName, m_header.signature);
}

// A choice made here is remembered for later messages, unlike a signature that comes with an
// identity. If the name is no longer found, the first signature is taken.
void CMsgHead::ChooseSignature(int row)
{
    if (row < 0)
        return;
    const QByteArray name = m_signatures->itemData(row).toByteArray();
    const Signature* signature = FindSignature(name.constData());
    if (signature == nullptr && !GetSignatures().empty())
        signature = GetSignatures().front().get();
    if (signature == nullptr)
        return;
    SelectSignature(signature);
    RememberSignature(signature);
}

void CMsgHead::OpenSignatures()
{
    // The name is copied before the dialog opens, since the signature object may be gone when it
    // returns.
    const std::string kept = m_header.signature != nullptr ? m_header.signature->name : "";
    CSigList dialog(this);
    RunModalDialog(&dialog, QDialog::Accepted);
    // Saved whatever the dialog's result was.
    SaveSignatures();
    // The dialog may have deleted or renamed the header's signature.
    m_header.signature = FindSignature(kept.c_str());
    FillSignatures();
}

// Falls back to the sending account if the name is no longer found; without that one too, the
// header keeps its former account.
void CMsgHead::ChooseAccount(int row)
{
    if (row < 0)
        return;
    const QByteArray name = m_accounts->itemData(row).toByteArray();
    const EmailAccount* account = FindEmailAccount(name.constData());
    if (account == nullptr)
        account = GetSendingEmailAccount();
    if (account != nullptr)
        m_header.accountName = account->name;
}

void CMsgHead::AddHeaderLines()
{
    CAddHeadr dialog(m_header, this);
    // The dialog's lines are stored only on acceptance, so cancelling it adds none.
    if (RunModalDialog(&dialog, QDialog::Rejected) == QDialog::Accepted)
        dialog.Store();
}

// Gives true if the message may go on and false to keep the dialog open. It asks only when the
// warning is switched on, there are attachments, and at least one newsgroup name lacks "binar" in
// any letter case.
bool CMsgHead::CheckBinaryGroups()
{
    if (cfg.warnPostingBinaries == 0 || m_header.attachments.empty())
        return true;
    int first = -1;
    for (int n = m_newsgroups.NextSet(-1); n >= 0 && first < 0; n = m_newsgroups.NextSet(n)) {
        if (!ContainsNoCase(NewsgroupName(n), "binar"))
            first = n;
    }
    if (first < 0)
        return true;
    CBinWarn warning(this);
    const int answer = RunModalDialog(&warning, CBinWarn::kCancelPost);
    if (answer == CBinWarn::kGoAhead)
        return true;
    // Any answer other than going ahead or removing newsgroups stops the confirmation.
    if (answer != CBinWarn::kRemoveNonBinary)
        return false;
    for (int n = m_newsgroups.NextSet(-1); n >= 0; n = m_newsgroups.NextSet(n)) {
        // Removal goes by the shorter "bin": a name with "bin" but not "binar" can raise the
        // warning and still stays in the set. Clearing the current index does not disturb the
        // walk, as NextSet goes on from n.
        if (!ContainsNoCase(NewsgroupName(n), "bin"))
            m_newsgroups.Clear(n);
    }
    FillRecipients();
    // Remaining e-mail recipients are enough to go on; the message is stopped only when nobody at
    // all is left.
    if (m_newsgroups.NextSet(-1) < 0 && m_header.recipients.empty()) {
        ShowBox(this, QStringLiteral("There were no newsgroups left after the non-binary ones were removed"),
                QStringLiteral("No newsgroups"), MessageBoxIcon::Warning, MessageBoxButtons::Ok);
        return false;
    }
    return true;
}

// Checks recipients, then the subject, then the binary warning, which comes last because it may
// remove newsgroups. A failed check returns before the header's subject and newsgroups are
// written.
void CMsgHead::accept()
{
    const bool anyNewsgroup = m_newsgroups.NextSet(-1) >= 0;
    if (m_header.recipients.empty() && !anyNewsgroup) {
        ShowBox(this, QStringLiteral("You must specify at least one recipient"), windowTitle(), MessageBoxIcon::Error,
                MessageBoxButtons::Ok);
        return;
    }
    QByteArray typed = m_subject->text().toUtf8();
    // If the box still shows what DisplayString made of the stored subject, the stored bytes are
    // used, so a subject the user did not touch is not altered by the conversion to display text
    // and back.
    if (m_subject->text() == DisplayString(m_header.subject.c_str()))
        typed = QByteArray::fromStdString(m_header.subject);
    const std::string subject = TrimSubject(typed.toStdString());
    // An empty subject is refused only for a post to newsgroups without attachments; a message
    // that goes just to e-mail addresses may have none.
    if (subject.empty() && m_header.attachments.empty() && anyNewsgroup) {
        ShowBox(this, QStringLiteral("You must specify a subject for the message."), windowTitle(),
                MessageBoxIcon::Error, MessageBoxButtons::Ok);
        return;
    }
    if (anyNewsgroup && !CheckBinaryGroups())
        return;
    m_header.subject = subject;
    // Written after CheckBinaryGroups, so that newsgroups removed there are missing from the
    // header too.
    m_header.newsgroups = m_newsgroups;
    QDialog::accept();
}

// Covers a dialog destroyed without having passed through done, which would otherwise leave the
// composer window disabled.
CMsgHead::~CMsgHead() { ReleaseComposer(); }

// accept and reject both end here. The base call closes the dialog first, so that the composer
// window can then take the focus.
void CMsgHead::done(int result)
{
    QDialog::done(result);
    ReleaseComposer();
}

void CMsgHead::ReleaseComposer()
{
    if (!m_composerDisabled)
        return;
    // Cleared before the window is touched, so the destructor's call after done does nothing and
    // does not take the focus a second time.
    m_composerDisabled = false;
    if (m_composerWindow != nullptr) {
        m_composerWindow->setEnabled(true);
        m_composerWindow->setFocus();
    }
}
