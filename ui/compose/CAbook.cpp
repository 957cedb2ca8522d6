/*
 * Shows the address book as a sorted two-column list and runs commands on the selected rows. A
 * command turns the selection into entry ids, looks each one up in the book, makes its change,
 * saves, and calls Refill() to rebuild the rows. Rebuilding drops the selection, so the buttons
 * that need one are switched off with it. The two functions at the end open the window modally,
 * one for ordinary use and one to collect recipients for the caller.
 */
#include "ui/compose/CAbook.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "core/Paths.h"
#include "core/Protection.h"
#include "core/cfgclass.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/compose/CAbEntry.h"
#include "ui/compose/CEditMsg.h"

namespace {

// Each id becomes the object name of its control, and Button() finds the control by that name, so
// the ids must stay unique within the window.
constexpr int kList = 1220;
constexpr int kMailTo = 1221;
constexpr int kEdit = 1222;
constexpr int kRemove = 1223;
constexpr int kAddEntry = 1224;
constexpr int kImport = 1667;
constexpr int kHelp = 9;
constexpr int kProtect = 1087;
constexpr int kClose = 1;

}  // namespace

// ---- Rows ----------------------------------------------------------------------

void AddressRows::Fill(const AddressBook& book)
{
    // The reset makes attached views discard their indexes and selection, so a row number taken
    // before Fill() must not be used after it.
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(book.Count());
    for (const auto& entry : book.GetEntries()) {
        const QString address = DisplayString(entry->Address().c_str());
        // An entry without a name shows its address in both columns and is sorted by it.
        m_rows.push_back({entry->Name().empty() ? address : DisplayString(entry->Name().c_str()), address, entry->id});
    }
    // The stable sort keeps entries with equal names in the book's order, so they do not change
    // places between two fills.
    std::stable_sort(m_rows.begin(), m_rows.end(), [](const Row& a, const Row& b) {
        return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
    });
    endResetModel();
}

int AddressRows::rowCount(const QModelIndex& parent) const
{
    // A valid parent means a row is asked for its children. The answer must be 0, or the tree view
    // would treat each row as having rows of its own.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int AddressRows::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant AddressRows::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    return index.column() == 0 ? row.first : row.address;
}

QVariant AddressRows::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    return section == 0 ? QStringLiteral("Name") : QStringLiteral("E-mail address");
}

// ---- The window ----------------------------------------------------------------

CAbook::CAbook(QWidget* parent, RecipientList* chosen)
    : QDialog(parent), m_session(std::make_unique<AddressBookSession>()), m_chosen(chosen)
{
    setObjectName(QStringLiteral("CAbook"));
    setWindowTitle(QStringLiteral("Address Book"));
    // The rows and the button column side by side, the long protection box
    // under both, so that it never narrows the rows.
    auto* whole = new QVBoxLayout(this);
    auto* layout = new QHBoxLayout;
    whole->addLayout(layout, 1);
    m_rows = new AddressRows(this);
    m_list = new QTreeView(this);
    m_list->setObjectName(QString::number(kList));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setItemsExpandable(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setModel(m_rows);
    m_list->header()->setSectionResizeMode(QHeaderView::Stretch);
    m_list->header()->setSectionsMovable(false);
    layout->addWidget(m_list, 1);

    auto* side = new QVBoxLayout;
    layout->addLayout(side);
    // Entries with a null action are connected separately after the loop.
    const struct
    {
        int id;
        const char* text;
        void (CAbook::*action)();
    } buttons[] = {
        {kClose, "Close", nullptr},
        {kMailTo, "Mail to", &CAbook::MailTo},
        {kEdit, "Edit", &CAbook::EditEntry},
        {kRemove, "Remove", &CAbook::RemoveEntries},
        {kAddEntry, "Add entry", &CAbook::AddEntry},
        {kImport, "Import", &CAbook::Import},
        {kHelp, "Help", nullptr},
    };
    for (const auto& b : buttons) {
        auto* button = new QPushButton(QString::fromLatin1(b.text), this);
        button->setObjectName(QString::number(b.id));
        // Push buttons in a dialog are auto-default unless told otherwise, and Enter in the list
        // could then press one of them.
        button->setAutoDefault(false);
        side->addWidget(button);
        if (b.action != nullptr)
            connect(button, &QPushButton::clicked, this, b.action);
    }
    side->addStretch(1);
    connect(Button(kClose), &QPushButton::clicked, this, &QDialog::reject);
    connect(Button(kHelp), &QPushButton::clicked, this, [] { ShowHelpTopic(kHelpTopic); });

    m_protect = new QCheckBox(
        QStringLiteral("Password protect the address book so that it is only accessible in privileged mode"), this);
    m_protect->setObjectName(QString::number(kProtect));
    // The handler below listens to clicked, which setChecked() does not emit, so showing the
    // stored state does not write it back to the book.
    m_protect->setChecked(Book().IsProtected());
    // The box is hidden only while protection is on and the program is not in privileged mode.
    m_protect->setVisible(!IsProtectionOn() || IsPrivilegedMode());
    connect(m_protect, &QCheckBox::clicked, this, [this](bool on) { Book().SetProtected(on); });
    whole->addWidget(m_protect);

    connect(m_list, &QAbstractItemView::doubleClicked, this, [this] { MailTo(); });
    // Needs the buttons made above, because Refill() disables three of them. The selection model
    // connected next was created by setModel(); giving the list another model would need a new
    // connection.
    Refill();
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { EnableRowButtons(m_list->selectionModel()->hasSelection()); });
    resize(560, 360);
}

CAbook::~CAbook()
{
    // Book() goes through m_session, so saving has to come before the session is released.
    Book().Save();
    // The last session to close frees the book.
    m_session.reset();
}

QPushButton* CAbook::Button(int id) const { return findChild<QPushButton*>(QString::number(id)); }

void CAbook::EnableRowButtons(bool on)
{
    for (int id : {kMailTo, kEdit, kRemove})
        Button(id)->setEnabled(on);
}

void CAbook::Refill()
{
    m_rows->Fill(Book());
    // A model reset clears the selection without emitting selectionChanged, so the buttons have to
    // be disabled here by hand.
    EnableRowButtons(false);
}

void CAbook::changeEvent(QEvent* event)
{
    // A window above this one may have changed the shared book.
    if (event->type() == QEvent::EnabledChange && isEnabled())
        Refill();
    QDialog::changeEvent(event);
}

std::vector<uint64_t> CAbook::SelectedIds() const
{
    // selectedRows() gives one index per row but in no promised order, hence the sort by row.
    // Returning ids instead of indexes lets callers change the book and refill the list while they
    // work through the result.
    QModelIndexList rows = m_list->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<uint64_t> ids;
    for (const QModelIndex& index : rows)
        ids.push_back(m_rows->At(index.row()).id);
    return ids;
}

void CAbook::MailTo()
{
    // Each address goes to the front: the list ends in reverse order of the rows.
    RecipientList recipients;
    // With rows A, B and C selected, the recipients become C, B, A. An id that is no longer in the
    // book is skipped.
    for (uint64_t id : SelectedIds()) {
        const AddressEntry* entry = Book().Find(id);
        if (entry == nullptr)
            continue;
        std::string address = entry->Address();
        // Only the local copy is shortened; the entry keeps its full address.
        CutOnCharacter(&address, kRecipientAddressSize - 1);
        recipients.insert(recipients.begin(), RecipientNode{address});
    }
    // In selection mode the caller's list is replaced even when nothing is selected, so OK can
    // come with an empty list.
    if (m_chosen != nullptr) {
        *m_chosen = std::move(recipients);
        accept();
        return;
    }
    EnableRowButtons(false);
    // The member outlives this call, so the pointer passed to the composer does not refer to a
    // local. The next call replaces the contents.
    m_mailed = std::move(recipients);
    // The composer gives the window back when it goes.
    StartComposer(this, nullptr, 0, 0, &m_mailed, nullptr, nullptr, kComposeEmail);
    Book().Save();
    Refill();
}

void CAbook::EditEntry()
{
    const std::vector<uint64_t> ids = SelectedIds();
    // With several rows selected, only the topmost one is edited.
    AddressEntry* entry = ids.empty() ? nullptr : Book().Find(ids.front());
    if (entry == nullptr) {
        EnableRowButtons(false);
        return;
    }
    // Copies of the old values, because the sheet changes this same entry in place. The sheet must
    // also be destroyed before they are compared, as its destructor does the writing.
    const std::string name = entry->Name();
    const std::string address = entry->Address();
    {
        CAbEntry sheet(entry, QStringLiteral("Address Book Entry"), this);
        RunModalDialog(&sheet, QDialog::Rejected);
    }
    AddressBook& book = Book();
    // Set whatever closed the sheet, since even a cancelled one writes back the pages that were
    // left. A changed phone number alone does not reinsert the entry.
    book.SetChanged(true);
    if (entry->Name() != name || entry->Address() != address) {
        // A new name moves the entry to its sorted place.
        book.Insert(book.Unlink(entry->id));
    }
    book.Save();
    Refill();
}

void CAbook::RemoveEntries()
{
    for (uint64_t id : SelectedIds())
        Book().Unlink(id);
    Book().Save();
    Refill();
}

void CAbook::AddEntry()
{
    auto entry = std::make_unique<AddressEntry>();
    int result = QDialog::Rejected;
    {
        CAbEntry sheet(entry.get(), QStringLiteral("Address Book Entry"), this);
        result = RunModalDialog(&sheet, QDialog::Rejected);
    }
    // An entry needs a name or an address; one with only a phone number is dropped even after OK.
    if (result != QDialog::Accepted || (entry->Name().empty() && entry->Address().empty()))
        return;
    Book().Insert(std::move(entry));
    Book().Save();
    Refill();
}

void CAbook::Import()
{
    char path[4096] = "";
    if (!ChooseFileName("Locate address book file you want imported", "All files (*.*)|*.*", nullptr, nullptr, nullptr,
                        path, sizeof path))
        return;
    ImportFile(path);
}

void CAbook::ImportFile(const std::string& path)
{
    const ImportOutcome outcome = ImportAddressBook(path, Book());
    // The list is refilled before the error box, so entries added before an import stopped are
    // already visible behind it.
    Refill();
    if (!outcome.message.empty())
        ShowBox(this, DisplayString(outcome.message.c_str()), windowTitle(), MessageBoxIcon::Error,
                MessageBoxButtons::Ok);
}

void OpenAddressBook(QWidget* parent)
{
    if (!AddressBookAccessible())
        return;
    CAbook window(parent);
    RunModalDialog(&window, QDialog::Rejected);
}

bool ChooseAddressBookRecipients(QWidget* parent, RecipientList& chosen)
{
    if (!AddressBookAccessible())
        return false;
    // The window fills a local list, so the caller's recipients stay untouched unless OK was
    // given. The inner scope also closes the window, which saves the book and ends its session,
    // before the result is handed over.
    RecipientList picked;
    int result = QDialog::Rejected;
    {
        CAbook window(parent, &picked);
        result = RunModalDialog(&window, QDialog::Rejected);
    }
    if (result != QDialog::Accepted)
        return false;
    chosen = std::move(picked);
    return true;
}
