/*
 * Collects typed newsgroup names in a list and writes them to the shared newsgroup table in one
 * go. Add and Remove touch only the widgets, so cancelling leaves the table as it was. Finished
 * takes the table's name index without waiting, adds each name for the server, releases the index,
 * saves the cache and then reports the outcome. If the index is taken, the dialog stays open with
 * its list intact.
 */
#include "ui/shell/CAddNg.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "newsgroups/NgTable.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"
#include "ui/shell/NewsgroupFetch.h"
#include "ui/shell/NewsgroupSetupTexts.h"

namespace {

// The wait cursor for the span of a scope.
struct WaitCursor
{
    // Qt keeps override cursors on a stack, so each set needs exactly one restore. Tying the pair
    // to a scope keeps them matched on every way out, and the deleted copy operations prevent a
    // second restore.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

// Only the server's id is kept, not the pointer, so later steps do not depend on the record still
// existing. A null server is stored as -1.
CAddNg::CAddNg(sib* server, QWidget* parent) : QDialog(parent), m_serverId(server != nullptr ? server->id : -1)
{
    // The server's name comes from the user's settings; a title is plain text.
    setWindowTitle(QStringLiteral("Manually add newsgroups for %1").arg(DisplayString(SibDisplayName(server))));
    auto* layout = new QVBoxLayout(this);
    auto* editRow = new QHBoxLayout;
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("edit1017"));
    m_edit->setMaxLength(kMaxName);
    auto* add = new QPushButton(QStringLiteral("Add"), this);
    add->setObjectName(QStringLiteral("button1851"));
    // Enter in the edit box presses Add, so names can be typed one after another. The other
    // buttons have autoDefault switched off so that none of them takes over that key when it gets
    // the focus.
    add->setDefault(true);
    editRow->addWidget(m_edit);
    editRow->addWidget(add);
    layout->addLayout(editRow);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("list1852"));
    m_list->setColumnCount(1);
    m_list->setHeaderLabels({QStringLiteral("Newsgroups to be added")});
    m_list->header()->setStretchLastSection(true);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    m_remove = new QPushButton(QStringLiteral("Remove"), this);
    m_remove->setObjectName(QStringLiteral("button1854"));
    m_remove->setAutoDefault(false);
    auto* finished = new QPushButton(QStringLiteral("Finished"), this);
    finished->setAutoDefault(false);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    buttons->addWidget(m_remove);
    buttons->addStretch();
    buttons->addWidget(finished);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    m_remove->setEnabled(false);
    connect(add, &QPushButton::clicked, this, &CAddNg::Add);
    connect(m_remove, &QPushButton::clicked, this, &CAddNg::Remove);
    connect(finished, &QPushButton::clicked, this, &CAddNg::Finished);
    connect(cancel, &QPushButton::clicked, this, &CAddNg::reject);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CAddNg::UpdateRemove);
    m_edit->setFocus();
}

QStringList CAddNg::Names() const
{
    QStringList names;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        names << m_list->topLevelItem(i)->text(0);
    return names;
}

// Runs on each selection change, so Remove is enabled only while there is a row to act on.
void CAddNg::UpdateRemove() { m_remove->setEnabled(!m_list->selectedItems().isEmpty()); }

void CAddNg::Add()
{
    // The cut to kMaxName comes before the trim, so leading blanks count towards the 99
    // characters. Input made only of blanks ends up empty and is ignored.
    const QString name = m_edit->text().left(kMaxName).trimmed();
    if (name.isEmpty())
        return;
    // Names differing only in letter case count as duplicates: with "alt.test" listed, "Alt.Test"
    // is dropped without a message.
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (m_list->topLevelItem(i)->text(0).compare(name, Qt::CaseInsensitive) == 0)
            return;
    // Item texts are painted as they are, never read as markup.
    m_list->insertTopLevelItem(0, new QTreeWidgetItem(QStringList{name}));
    m_edit->setFocus();
}

void CAddNg::Remove()
{
    // Deleting a tree item also takes it out of its tree. selectedItems returns a separate list,
    // so the deletions do not disturb the iteration.
    qDeleteAll(m_list->selectedItems());
    m_remove->setEnabled(false);
}

void CAddNg::Finished()
{
    // An empty list still closes the dialog. The note appears only when text was left in the edit
    // box, since the user may have believed that typing a name was enough.
    if (m_list->topLevelItemCount() == 0) {
        if (!m_edit->text().trimmed().isEmpty())
            ShowBox(this, "Note: No newsgroups were added because there were none in the list.", "No additions",
                    MessageBoxIcon::Warning, MessageBoxButtons::Ok);
        accept();
        return;
    }
    // The window thread never waits for a listing: while one holds the table
    // the user is told to wait, and the list stays for another try.
    NgTable::NameIndexHold hold = NgTable::NameIndexHold::TryTake(g_NgTable);
    if (!hold) {
        // The fetch check shows its own message when it refuses. If it does not, something else
        // holds the index, and the general text is shown so that the user always gets an answer.
        if (!RefuseWhileGettingNewsgroups(this))
            ShowBox(this, kListingRefusalText, kListingRefusalCaption, MessageBoxIcon::Information,
                    MessageBoxButtons::Ok);
        return;
    }
    QStringList refused;
    bool written = false;
    {
        // The inner scope ends before any message box opens, so the boxes appear with the normal
        // cursor.
        WaitCursor wait;
        for (const QString& name : Names()) {
            const QByteArray bytes = name.toUtf8();
            // Any result other than 1 counts the name as refused, and the loop carries on with the
            // rest.
            if (g_NgTable.AddFromServer(m_serverId, bytes.constData(), 0, false, true) != 1)
                refused << name;
        }
        // The hold covers all the additions but ends before the cache file is written.
        hold.Release();
        written = g_NgTable.WriteCache(true);
    }
    // With five names listed and two refused, added is 3; the refused ones are then named in the
    // confirmation.
    const int added = static_cast<int>(Names().size() - refused.size());
    // A failed write is reported ahead of everything else, so refused names are not mentioned in
    // that case. All three outcomes go on to close the dialog.
    if (!written) {
        ShowBox(this,
                "The newsgroups could not be written to the newsgroup list file \"ng.dat\".  Check the free space "
                "and the access rights of Vantle's data folder.",
                "Error adding newsgroups", MessageBoxIcon::Error, MessageBoxButtons::Ok);
    } else if (added == 0) {
        ShowBox(this,
                QStringLiteral("No newsgroups were added.  These names are not valid newsgroup names:\n\n") +
                    refused.join(QLatin1Char('\n')),
                QStringLiteral("No additions"), MessageBoxIcon::Warning, MessageBoxButtons::Ok);
    } else {
        QString text = QStringLiteral(
            "The newsgroups have been added to the list.  You may now subscribe to them or use them in Gleanor "
            "interest groups.");
        if (!refused.isEmpty())
            text += QStringLiteral("\n\nThese names are not valid newsgroup names and were not added:\n\n") +
                    refused.join(QLatin1Char('\n'));
        ShowBox(this, text, QStringLiteral("Newsgroup addition confirmation"), MessageBoxIcon::Information,
                MessageBoxButtons::Ok);
    }
    accept();
}
