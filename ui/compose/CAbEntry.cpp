/*
 * Edits one address book entry on tabbed pages, each working on a private copy of its fields. The
 * copy is filled from the entry when the page is built, refreshed from the boxes by Store(), and
 * written back by WriteTo() in the dialog's destructor. The entry must therefore outlive the
 * dialog, and its new values can be read only once the dialog is destroyed. The function that adds
 * a contact follows this order and hands the new entry to the book only after OK.
 */
#include "ui/compose/CAbEntry.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "ui/base/MessageBox.h"

namespace {

constexpr int kText = 78;     // characters of most boxes
constexpr int kAddress = 98;  // the e-mail address
constexpr int kWeb = 148;     // the web pages

// Control ids repeat between the pages: 1017 is the name here, the street on Home and the company
// on Business. A box must be looked up through its own page, not by object name across the whole
// dialog.
const std::vector<CAbPage::Field> kPersonal = {
    {kAbName, 1017, "Name:", kText},
    {kAbOrganization, 1024, "Organization:", kText},
    {kAbAddress, 1035, "E-mail address:", kAddress},
};
const std::vector<CAbPage::Field> kHome = {
    {kAbHomeStreet, 1017, "Address:", kText},
    {kAbHomeStreet2, 1024, "", kText},
    {kAbHomeCity, 1030, "City:", kText},
    {kAbHomeState, 1035, "State/Province:", kText},
    {kAbHomePostalCode, 1037, "Postal code:", kText},
    {kAbHomeCountry, 1039, "Country:", kText},
    {kAbHomeWebPage, 1190, "Web page:", kWeb},
    {kAbHomePhone, 1041, "Phone:", kText},
    {kAbHomeFax, 1186, "FAX:", kText},
    {kAbHomeCellular, 1187, "Cellular:", kText},
    {kAbHomePager, 1189, "Pager:", kText},
};
const std::vector<CAbPage::Field> kBusiness = {
    {kAbCompany, 1017, "Company:", kText},
    {kAbTitle, 1024, "Title:", kText},
    {kAbBusinessStreet, 1191, "Address:", kText},
    {kAbBusinessStreet2, 1192, "", kText},
    {kAbBusinessCity, 1193, "City:", kText},
    {kAbBusinessState, 1194, "State/Province:", kText},
    {kAbBusinessPostalCode, 1195, "Postal code:", kText},
    {kAbBusinessCountry, 1196, "Country:", kText},
    {kAbBusinessWebPage, 1197, "Web page:", kWeb},
    {kAbBusinessPhone, 1198, "Phone:", kText},
    {kAbBusinessFax, 1199, "FAX:", kText},
    {kAbBusinessCellular, 1200, "Cellular:", kText},
    {kAbBusinessPager, 1201, "Pager:", kText},
};
// The limit of 0 is not applied: the constructor reads longest only for single-line boxes.
const std::vector<CAbPage::Field> kNote = {{kAbNote, 1017, "", 0}};

}  // namespace

// The entry is only read here and no reference to it is kept; WriteTo() is given its target again.
CAbPage::CAbPage(const char* className, const char* text, const std::vector<Field>& fields, const AddressEntry& entry,
                 QWidget* parent)
    : QWidget(parent), m_fields(fields)
{
    setObjectName(QString::fromLatin1(className));
    auto* layout = new QVBoxLayout(this);
    if (text[0] != '\0') {
        auto* title = new QLabel(QString::fromLatin1(text), this);
        title->setTextFormat(Qt::PlainText);
        layout->addWidget(title);
    }
    auto* form = new QFormLayout;
    // The boxes take the page's whole width beside their labels, in every style.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->addLayout(form);
    for (const Field& field : m_fields) {
        const QString id = QString::number(field.control);
        // The note editor goes straight into the page layout and is kept in m_note, not in
        // m_boxes. Store(), WriteTo() and Box() therefore each treat kAbNote apart from the other
        // tags.
        if (field.tag == kAbNote) {
            m_copy[field.tag] = entry.hasNote ? entry.note : std::string();
            m_note = new QPlainTextEdit(this);
            m_note->setObjectName(id);
            m_note->setPlainText(DisplayString(m_copy[field.tag].c_str()));
            layout->addWidget(m_note);
            continue;
        }
        m_copy[field.tag] = entry.Text(field.tag);
        auto* box = new QLineEdit(this);
        box->setObjectName(id);
        box->setMaxLength(field.longest);
        box->setText(DisplayString(m_copy[field.tag].c_str()));
        m_boxes[field.tag] = box;
        form->addRow(QString::fromLatin1(field.label), box);
    }
    // Pushes the rows of a form page to the top. The note page gets no stretch, so its editor can
    // take the spare height.
    if (m_note == nullptr)
        layout->addStretch(1);
}

QSize CAbPage::sizeHint() const
{
    // A line box's own hint shows a handful of characters; the entries run to
    // 78 (web pages 148), so the page asks for room for a good part of them.
    QSize size = QWidget::sizeHint();
    // The first box stands for all of them when the extra width is worked out. With an average
    // character of 7 pixels, 50 characters need 350; a box whose own hint is 120 adds 230 to the
    // page. The note page has no line boxes and keeps the plain hint.
    if (!m_boxes.empty()) {
        const QLineEdit* box = m_boxes.begin()->second;
        const int wanted = box->fontMetrics().averageCharWidth() * kShownCharacters;
        size.rwidth() += std::max(0, wanted - box->sizeHint().width());
    }
    return size;
}

void CAbPage::Store()
{
    // The comparison is made on displayed text because turning bytes into a QString and back may
    // not give the same bytes. A field the user did not touch thus keeps its stored encoding,
    // while a changed one is stored as UTF-8.
    for (auto& [tag, bytes] : m_copy) {
        const QString shown = tag == kAbNote ? m_note->toPlainText() : m_boxes[tag]->text();
        if (shown != DisplayString(bytes.c_str()))
            bytes = shown.toStdString();
    }
}

void CAbPage::WriteTo(AddressEntry* entry) const
{
    for (const auto& [tag, bytes] : m_copy) {
        if (tag == kAbNote)
            entry->SetNote(bytes);
        else
            entry->SetText(tag, bytes);
    }
}

QLineEdit* CAbPage::Box(int control) const
{
    // The note's control id gives null here, since that editor is no QLineEdit. The at() call
    // finds a box for each other field because the constructor made one.
    for (const Field& field : m_fields)
        if (field.control == control && field.tag != kAbNote)
            return m_boxes.at(field.tag);
    return nullptr;
}

CAbEntry::CAbEntry(AddressEntry* entry, const QString& caption, QWidget* parent) : QDialog(parent), m_entry(entry)
{
    setObjectName(QStringLiteral("CAbEntry"));
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    // The order of this table fixes the page numbers. m_pages and the tabs are filled in step, so
    // a tab index can be used directly as an index into m_pages.
    const struct
    {
        const char* className;
        const char* tab;
        const char* text;
        const std::vector<CAbPage::Field>& fields;
    } pages[] = {
        {"CAbPersnl", "Personal", "Personal information", kPersonal},
        {"CAbHome", "Home", "Home information:", kHome},
        {"CAbBusnes", "Business", "Business information:", kBusiness},
        {"CAbNote", "Note", "", kNote},
    };
    for (const auto& page : pages) {
        m_pages.push_back(new CAbPage(page.className, page.text, page.fields, *entry, m_tabs));
        m_tabs->addTab(m_pages.back(), QString::fromLatin1(page.tab));
    }
    layout->addWidget(m_tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAbEntry::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_tabs, &QTabWidget::currentChanged, this, &CAbEntry::OnTabChanged);
}

CAbEntry::~CAbEntry()
{
    // The pages are child widgets and are deleted later, by the base class destructor, so they can
    // still be read here. Example: the user changes the name, switches to Home, changes the city
    // and cancels; the entry gets the new name but the old city.
    for (const CAbPage* page : m_pages)
        page->WriteTo(m_entry);
}

void CAbEntry::OnTabChanged(int index)
{
    if (index < 0 || index == m_current)
        return;
    // The signal arrives after the switch, so m_current still names the page just left. It must be
    // stored before m_current is updated.
    m_pages[static_cast<size_t>(m_current)]->Store();
    m_current = index;
}

void CAbEntry::accept()
{
    // The page in front has not been left yet, so its latest text is only in its controls; the
    // others were stored when the user left them.
    m_pages[static_cast<size_t>(m_tabs->currentIndex())]->Store();
    QDialog::accept();
}

bool AddAddressBookEntry(QWidget* parent, const char* name, const char* address, const char* organization,
                         const char* note)
{
    AddressBookSession session;
    AddressBook& book = session.Book();
    if (book.FindByAddress(address != nullptr ? address : "") != nullptr)
        return false;
    auto entry = std::make_unique<AddressEntry>();
    entry->SetText(kAbName, name != nullptr ? name : "");
    entry->SetText(kAbAddress, address != nullptr ? address : "");
    entry->SetText(kAbOrganization, organization != nullptr ? organization : "");
    entry->SetNote(note != nullptr ? note : "");
    int result = QDialog::Rejected;
    {
        // The inner scope destroys the sheet, and so fills the entry, before the entry is moved
        // into the book.
        CAbEntry sheet(entry.get(), QStringLiteral("Address Book Entry"), parent);
        result = RunModalDialog(&sheet, QDialog::Rejected);
    }
    if (result == QDialog::Accepted) {
        book.Insert(std::move(entry));
        book.Save();
    }
    // True also after Cancel: it tells that the editor was shown, not that a contact was added.
    return true;
}
