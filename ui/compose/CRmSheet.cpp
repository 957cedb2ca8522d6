/*
 * Builds the tabbed dialog that edits a single record through a shared pointer. Each tab is a page
 * with a Load and a Store, and the sheet calls them in pairs: the page being left is stored before
 * the next one is loaded, so a later page sees what was set on an earlier one. Text passes through
 * ShowText and StoreText, which keep a field's original bytes while its text is untouched. The
 * substitutions page is plain help and has nothing to load or store.
 */
#include "ui/compose/CRmSheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstring>

#include "ui/base/MessageBox.h"

namespace {

// The bytes a field showed, so that an unchanged field keeps them.
constexpr const char* kShownBytes = "shownBytes";

// The id becomes the object name under which RemailerPage::Edit finds the field. maxChars limits
// UTF-16 units, not bytes, so StoreText still has to cut: ten "é" count as ten here but take
// twenty bytes as UTF-8.
QLineEdit* TextEdit(const char* id, int maxChars, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(id));
    edit->setMaxLength(maxChars);
    return edit;
}

// The id serves RemailerPage::Box in the same way; the text is read as UTF-8.
QCheckBox* CheckBox(const char* id, const char* text, QWidget* parent)
{
    auto* box = new QCheckBox(QString::fromUtf8(text), parent);
    box->setObjectName(QString::fromLatin1(id));
    return box;
}

// Qt makes radio buttons with the same parent exclusive, so the buttons a page creates with itself
// as parent form one group without a QButtonGroup.
QRadioButton* RadioButton(const char* id, const char* text, QWidget* parent)
{
    auto* button = new QRadioButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromLatin1(id));
    return button;
}

// Keeps a copy of the raw bytes in a property beside the decoded text. StoreText compares against
// that copy, so a field has to be filled through here for its bytes to survive unedited.
void ShowText(QLineEdit* edit, const char* bytes)
{
    edit->setProperty(kShownBytes, QByteArray(bytes));
    edit->setText(DisplayString(bytes));
}

// Writes the edit's text into field (size bytes with the terminator): the
// bytes it showed while the text is unchanged, else the typed text as UTF-8
// cut on a character boundary.
void StoreText(const QLineEdit* edit, char* field, size_t size)
{
    // A field that was never shown has no property; shown is then empty and any typed text counts
    // as changed.
    const QByteArray shown = edit->property(kShownBytes).toByteArray();
    // The comparison is made on decoded text, because bytes that are not valid UTF-8 may not come
    // back from a QString as they were. Equal text therefore writes the saved bytes and skips the
    // conversion.
    QByteArray bytes = edit->text() == DisplayString(shown.constData()) ? shown : edit->text().toUtf8();
    // size must be at least 1, since one byte is kept for the terminator.
    if (static_cast<size_t>(bytes.size()) > size - 1) {
        qsizetype end = static_cast<qsizetype>(size - 1);
        // Steps back while the first byte to be dropped is a UTF-8 continuation byte (10xxxxxx).
        // With size 5, "abcé" has 5 bytes and end starts at 4, on the second byte of "é"; it moves
        // to 3, on the lead byte, and "abc" is stored whole.
        while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
            --end;
        bytes.truncate(end);
    }
    std::memcpy(field, bytes.constData(), static_cast<size_t>(bytes.size()));
    field[bytes.size()] = '\0';
}

// Takes the size from the array type, so a record field cannot be passed with the wrong length.
template <size_t N>
void StoreText(const QLineEdit* edit, char (&field)[N])
{
    StoreText(edit, field, N);
}

}  // namespace

// ---- RemailerPage -------------------------------------------------------------------

QLineEdit* RemailerPage::Edit(const char* id) const { return findChild<QLineEdit*>(QString::fromLatin1(id)); }
// These lookups search below this page alone. That matters because ids repeat between pages:
// "1017" is the name, an address or a command depending on the page. The result is null when the
// page has no such child of that type.
QCheckBox* RemailerPage::Box(const char* id) const { return findChild<QCheckBox*>(QString::fromLatin1(id)); }
QRadioButton* RemailerPage::Radio(const char* id) const { return findChild<QRadioButton*>(QString::fromLatin1(id)); }

// ---- CRmName ------------------------------------------------------------------------

CRmName::CRmName(QWidget* parent) : RemailerPage(parent)
{
    // The limits on this page are one less than the field sizes, leaving room for the terminator.
    m_name = TextEdit("1017", Remailer::kNameSize - 1, this);
    m_oneWay = RadioButton("1412", "One-way remailer that handles only outgoing messages and postings", this);
    m_nym = RadioButton("1413", "Anonymous \"nym\" server that handles postings and replies", this);
    m_sendAccount = CheckBox("1088", "Send this account to the remailer:", this);
    m_account = TextEdit("1026", Remailer::kTextSize - 1, this);
    m_sendPassword = CheckBox("1087", "Send this password to the remailer:", this);
    m_password = TextEdit("1025", Remailer::kTextSize - 1, this);
    // Masks the display only; text() still returns the real password, which Store needs.
    m_password->setEchoMode(QLineEdit::Password);
    m_info = TextEdit("1024", Remailer::kTextSize - 1, this);
    m_webPage = TextEdit("1030", Remailer::kWebPageSize - 1, this);

    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Remailer name:"), this), 0, 0);
    layout->addWidget(m_name, 0, 1);
    layout->addWidget(m_oneWay, 1, 0, 1, 2);
    layout->addWidget(m_nym, 2, 0, 1, 2);
    layout->addWidget(m_sendAccount, 3, 0);
    layout->addWidget(m_account, 3, 1);
    layout->addWidget(m_sendPassword, 4, 0);
    layout->addWidget(m_password, 4, 1);
    layout->addWidget(new QLabel(QStringLiteral("Address for information:"), this), 5, 0);
    layout->addWidget(m_info, 5, 1);
    layout->addWidget(new QLabel(QStringLiteral("Web page for remailer:"), this), 6, 0);
    layout->addWidget(m_webPage, 6, 1);
    layout->setRowStretch(7, 1);

    // An unchecked box shows its text empty, so leaving the page clears it.
    const auto follow = [](QCheckBox* box, QLineEdit* edit) {
        // The edit is the context object, so the connection ends with it and the lambda cannot run
        // on a deleted field.
        connect(box, &QCheckBox::toggled, edit, [edit](bool on) {
            edit->setEnabled(on);
            if (!on)
                edit->clear();
        });
    };
    follow(m_sendAccount, m_account);
    follow(m_sendPassword, m_password);
}

// Fills the controls from the record. A type other than 1 is shown as one-way, and the account and
// password appear only while their switches are on.
void CRmName::Load(const Remailer& record)
{
    ShowText(m_name, record.name);
    (record.type == 1 ? m_nym : m_oneWay)->setChecked(true);
    m_sendAccount->setChecked(record.sendAccount != 0);
    m_sendPassword->setChecked(record.sendPassword != 0);
    // With the switch off, the empty string also becomes the remembered bytes, so Store writes an
    // empty account even if the record still held one.
    ShowText(m_account, record.sendAccount != 0 ? record.account : "");
    ShowText(m_password, record.sendPassword != 0 ? record.password : "");
    // Set explicitly because toggled is emitted only on a change. A new box is unchecked and its
    // edit enabled, so loading a record with sendAccount 0 emits nothing and would leave the edit
    // usable.
    m_account->setEnabled(record.sendAccount != 0);
    m_password->setEnabled(record.sendPassword != 0);
    ShowText(m_info, record.infoAddress);
    ShowText(m_webPage, record.webPage);
}

// Reads the controls back, with the switches normalised to 1 or 0. The account and password need
// no test here, as their edits are already empty when the boxes are off.
void CRmName::Store(Remailer* record)
{
    StoreText(m_name, record->name);
    record->type = m_nym->isChecked() ? 1 : 0;
    record->sendAccount = m_sendAccount->isChecked() ? 1 : 0;
    record->sendPassword = m_sendPassword->isChecked() ? 1 : 0;
    StoreText(m_account, record->account);
    StoreText(m_password, record->password);
    StoreText(m_info, record->infoAddress);
    StoreText(m_webPage, record->webPage);
}

// ---- CRmEmail -----------------------------------------------------------------------

CRmEmail::CRmEmail(QWidget* parent) : RemailerPage(parent)
{
    m_enabled = CheckBox("1409", "Enable e-mail messages through this remailer", this);
    m_address = TextEdit("1017", Remailer::kTextSize - 1, this);
    auto* layout = new QFormLayout(this);
    layout->addRow(m_enabled);
    layout->addRow(QStringLiteral("Remailer address for e-mail:"), m_address);
    // Unlike the account and password on the name page, the address is only disabled, not cleared,
    // so it is still there when the box is ticked again.
    connect(m_enabled, &QCheckBox::toggled, m_address, &QWidget::setEnabled);
}

void CRmEmail::Load(const Remailer& record)
{
    m_enabled->setChecked(record.emailEnabled != 0);
    ShowText(m_address, record.emailAddress);
    // Needed for the case where setChecked changes nothing and therefore emits no toggled signal.
    m_address->setEnabled(m_enabled->isChecked());
}

// The address is written even while e-mail is switched off, so turning the switch off does not
// lose it.
void CRmEmail::Store(Remailer* record)
{
    record->emailEnabled = m_enabled->isChecked() ? 1 : 0;
    StoreText(m_address, record->emailAddress);
}

// ---- CRmUsenet ----------------------------------------------------------------------

CRmUsenet::CRmUsenet(QWidget* parent) : RemailerPage(parent)
{
    m_enabled = CheckBox("1087", "Enable Usenet newsgroup postings through this remailer", this);
    m_address = TextEdit("1017", Remailer::kTextSize - 1, this);
    m_noArchive = CheckBox("1411", "Suppress archiving of postings", this);
    m_byAddress = RadioButton("1405", "The e-mail address gives the newsgroup", this);
    m_byCommand = RadioButton("1419", "A command in the message header gives the newsgroup", this);
    auto* layout = new QFormLayout(this);
    layout->addRow(m_enabled);
    layout->addRow(QStringLiteral("Remailer address for postings:"), m_address);
    layout->addRow(m_noArchive);
    layout->addRow(m_byAddress);
    layout->addRow(m_byCommand);
    connect(m_enabled, &QCheckBox::toggled, this, &CRmUsenet::ShowStates);
}

// The address and the archiving box follow the main switch. The two newsgroup buttons stay usable
// either way.
void CRmUsenet::ShowStates()
{
    m_address->setEnabled(m_enabled->isChecked());
    m_noArchive->setEnabled(m_enabled->isChecked());
}

void CRmUsenet::Load(const Remailer& record)
{
    m_enabled->setChecked(record.usenetEnabled != 0);
    ShowText(m_address, record.usenetAddress);
    m_noArchive->setChecked(record.suppressArchiving != 0);
    (record.newsgroupByAddress != 0 ? m_byAddress : m_byCommand)->setChecked(true);
    // Called directly because setChecked emits no signal when the box already had that state.
    ShowStates();
}

// Disabled controls are stored too, so their values outlast a period with postings switched off.
// The two buttons exclude each other, so one flag holds the choice.
void CRmUsenet::Store(Remailer* record)
{
    record->usenetEnabled = m_enabled->isChecked() ? 1 : 0;
    StoreText(m_address, record->usenetAddress);
    record->suppressArchiving = m_noArchive->isChecked() ? 1 : 0;
    record->newsgroupByAddress = m_byAddress->isChecked() ? 1 : 0;
}

// ---- CRmCmds ------------------------------------------------------------------------

CRmCmds::CRmCmds(QWidget* parent) : RemailerPage(parent)
{
    // Ties a control id and label to a record field through a pointer to member, so one loop can
    // build the rows and Load and Store need no line per command.
    struct Row
    {
        const char* id;
        const char* label;
        char (Remailer::*field)[Remailer::kTextSize];
    };
    static const Row kRows[] = {
        {"1017", "Account:", &Remailer::accountCommand},
        {"1416", "Password:", &Remailer::passwordCommand},
        {"1415", "E-mail destination:", &Remailer::destinationCommand},
        {"1030", "Usenet newsgroups:", &Remailer::newsgroupsCommand},
        {"1035", "Subject:", &Remailer::subjectCommand},
        {"1036", "References:", &Remailer::referencesCommand},
        {"1024", "Suppress archiving:", &Remailer::noArchiveCommand},
        {"1417", "Misc. 1:", &Remailer::miscCommand1},
        {"1418", "Misc. 2:", &Remailer::miscCommand2},
    };
    auto* form = new QFormLayout;
    for (const Row& row : kRows) {
        QLineEdit* edit = TextEdit(row.id, Remailer::kTextSize - 1, this);
        form->addRow(QString::fromLatin1(row.label), edit);
        // Keeping row.id is sound because it points to a string literal, which lives as long as
        // the program.
        m_commands.push_back({row.id, row.field, edit});
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    for (const char* note : {"(Commands beginning with '##' are placed after a line containing '##')",
                             "(Commands beginning with '::' are placed after a line containing '::')",
                             "(Commands beginning with '++' are prepended to the message body)"}) {
        auto* label = new QLabel(QString::fromLatin1(note), this);
        // Plain text keeps QLabel from guessing at rich text in the notes.
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
    layout->addStretch(1);
}

// Fills all the commands, then enables some of them by switches that belong to other pages. Those
// are read from the record, so the page that owns them must have been stored first, which
// OnPageChanged ensures.
void CRmCmds::Load(const Remailer& record)
{
    for (const Command& command : m_commands)
        ShowText(command.edit, record.*command.field);
    // Only the commands the other pages make use of can be edited.
    Edit("1017")->setEnabled(record.sendAccount != 0);
    Edit("1416")->setEnabled(record.sendPassword != 0);
    // Needs both switches: with usenetEnabled 1 and suppressArchiving 0 the command stays
    // disabled.
    Edit("1024")->setEnabled(record.usenetEnabled != 0 && record.suppressArchiving != 0);
    // The newsgroups command applies when a header command names the group; with
    // newsgroupByAddress 1 the address does that, and the field is disabled. Subject, references
    // and the two misc. commands have no such condition.
    Edit("1030")->setEnabled(record.usenetEnabled != 0 && record.newsgroupByAddress == 0);
    Edit("1415")->setEnabled(record.emailEnabled != 0);
}

// Disabled commands are written as well; their text is as shown, so they keep their bytes.
void CRmCmds::Store(Remailer* record)
{
    for (const Command& command : m_commands)
        StoreText(command.edit, record->*command.field);
}

// ---- CRmSubs ------------------------------------------------------------------------

CRmSubs::CRmSubs(QWidget* parent) : RemailerPage(parent)
{
    auto* layout = new QFormLayout(this);
    // Shown as help only; no replacement is done here.
    static const char* const kOperators[][2] = {
        {"{newsgroup}", "the newsgroups the message is posted to"}, {"{account}", "the account sent to the remailer"},
        {"{password}", "the password sent to the remailer"},        {"{recipient}", "the address the e-mail goes to"},
        {"{yymmdd}", "today's date as year, month and day"},        {"{subject}", "the subject of the message"},
        {"{references}", "the references of the message"},
    };
    for (const auto& row : kOperators) {
        auto* meaning = new QLabel(QString::fromLatin1(row[1]), this);
        meaning->setTextFormat(Qt::PlainText);
        layout->addRow(QString::fromLatin1(row[0]), meaning);
    }
}

// ---- CRmSheet -----------------------------------------------------------------------

CRmSheet::CRmSheet(Remailer* record, QWidget* parent) : QDialog(parent), m_record(record)
{
    setWindowTitle(QStringLiteral("Remailer"));
    m_tabs = new QTabWidget(this);
    // The order must match titles and the tab order, because OnPageChanged uses the tab index
    // directly as an index into this vector.
    m_pages = {new CRmName(m_tabs), new CRmEmail(m_tabs), new CRmUsenet(m_tabs), new CRmCmds(m_tabs),
               new CRmSubs(m_tabs)};
    const char* const titles[] = {"Name", "E-mail", "Usenet", "Commands", "Substitutions"};
    for (size_t i = 0; i < m_pages.size(); ++i)
        m_tabs->addTab(m_pages[i], QString::fromLatin1(titles[i]));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CRmSheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CRmSheet::reject);
    // The first page is loaded by hand, and the signal connected afterwards. Adding the first tab
    // already emits currentChanged(0); had it been connected by then, OnPageChanged would have
    // stored the still unfilled name page over the record.
    m_pages.front()->Load(*m_record);
    connect(m_tabs, &QTabWidget::currentChanged, this, &CRmSheet::OnPageChanged);
}

// Moves the record from the page being left to the one now shown. m_current still names the old
// page when this runs. QTabWidget reports -1 when it has no current tab.
void CRmSheet::OnPageChanged(int index)
{
    if (index < 0)
        return;
    // Store has to come before Load. Unticking the account box and going to Commands writes
    // sendAccount 0 first, so that page then loads with its account command disabled.
    m_pages[static_cast<size_t>(m_current)]->Store(m_record);
    m_current = index;
    m_pages[static_cast<size_t>(m_current)]->Load(*m_record);
}

// Storing the visible page is enough, since the others were stored when they were left. A page
// that was never opened was never loaded either, and storing it would overwrite the record with
// empty controls.
void CRmSheet::accept()
{
    m_pages[static_cast<size_t>(m_current)]->Store(m_record);
    QDialog::accept();
}
