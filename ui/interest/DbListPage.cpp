#include "ui/interest/DbListPage.h"

#include <QApplication>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <cstdio>

#include "core/Registry.h"
#include "ui/base/MessageBox.h"
#include "ui/base/ScreenFont.h"
#include "ui/base/WaitCursor.h"

static_assert(sizeof(uintptr_t) >= sizeof(int64_t), "a row's item data holds its database Key");

namespace {

constexpr int kMaxColumns = 3;
constexpr int kMinColumnWidth = 10;
// The width the list is laid out for when its columns are made: the first
// column of the blocked senders takes what the others leave of it.
constexpr int kListWidth = 440;

unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 'a' - 'A') : c; }

// The first eight bytes of a row's first column, case folded, as one number
// that sorts as they do (the column's end counts as 0, below every byte).
uint64_t OrderPrefix(const std::string& text)
{
    uint64_t prefix = 0;
    size_t i = 0;
    for (; i < 8 && i < text.size() && text[i] != '\t'; ++i)
        prefix = prefix << 8 | Fold(static_cast<unsigned char>(text[i]));
    return i == 0 ? 0 : prefix << (8 * (8 - i));
}

// The order of the lists: the first column ignoring ASCII case, as the
// databases' own listings (lower()) sort, then the Key.
bool RowBefore(const DbListRow& a, const DbListRow& b)
{
    if (a.order != b.order)
        return a.order < b.order;
    const size_t na = a.text.size();
    const size_t nb = b.text.size();
    for (size_t i = 0;; ++i) {
        const int x = i < na && a.text[i] != '\t' ? Fold(static_cast<unsigned char>(a.text[i])) : -1;
        const int y = i < nb && b.text[i] != '\t' ? Fold(static_cast<unsigned char>(b.text[i])) : -1;
        if (x != y)
            return x < y;
        if (x < 0)
            return a.key < b.key;
    }
}

}  // namespace

std::string ColumnText(const char* text)
{
    std::string out = text != nullptr ? text : "";
    for (char& c : out)
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    return out;
}

DbListPage::DbListPage(const DbListSource& source, const char* widthsValue, const char* emptyQuestion, QWidget* parent)
    : QWidget(parent), m_source(source), m_widthsValue(widthsValue), m_emptyQuestion(emptyQuestion)
{}

DbListPage::~DbListPage()
{
    StopFill();
    if (m_list != nullptr)
        WriteRegString(m_widthsValue, ColumnWidthsText().c_str());
}

CRowList* DbListPage::CreateList(int listId, const DbListColumn* columns, int count, int restNormal, int restLarge)
{
    count = std::min(count, kMaxColumns);
    const bool large = screenfont::IsLarge();
    const int rest = kListWidth - style()->pixelMetric(QStyle::PM_ScrollBarExtent) - (large ? restLarge : restNormal);
    int widths[kMaxColumns] = {};
    for (int i = 0; i < count; ++i) {
        const int width = large ? columns[i].largeWidth : columns[i].normalWidth;
        widths[i] = width < 0 ? rest : width;
    }
    char stored[100] = {};
    int read[kMaxColumns] = {};
    if (GetRegString(m_widthsValue, stored, sizeof stored)) {
        const int got = count == 3   ? std::sscanf(stored, "%d %d %d", &read[0], &read[1], &read[2])
                        : count == 2 ? std::sscanf(stored, "%d %d", &read[0], &read[1])
                                     : std::sscanf(stored, "%d", &read[0]);
        if (got == count)
            for (int i = 0; i < count; ++i)
                widths[i] = std::max(kMinColumnWidth, read[i]);
    }
    m_list = new CRowList(this);
    m_list->Create(0, true, true, this, this, listId, nullptr, large ? 13 : 12);
    for (int i = 0; i < count; ++i)
        m_list->AddColumn(columns[i].title, widths[i], columns[i].alignment);
    m_list->FinishCreate();
    m_list->setMinimumHeight(160);
    return m_list;
}

std::string DbListPage::ColumnWidthsText() const
{
    std::string text;
    for (int i = 0; i < m_list->GetColumnCount(); ++i)
        text += std::to_string(m_list->GetColumnWidth(i)) + " ";
    return text;
}

void DbListPage::SetRowButtons(QPushButton* deleteButton, QPushButton* deleteAllButton)
{
    m_delete = deleteButton;
    m_deleteAll = deleteAllButton;
    connect(m_delete, &QPushButton::clicked, this, &DbListPage::OnDelete);
    connect(m_deleteAll, &QPushButton::clicked, this, &DbListPage::OnDeleteAll);
}

void DbListPage::UpdateButtons()
{
    const bool ready = m_shown && !IsFilling();
    m_delete->setEnabled(ready && DeleteAllowed() && m_list->GetSelectedCount() > 0);
    // Without a list the database can still be emptied.
    m_deleteAll->setEnabled(!m_shown || (ready && m_list->GetItemCount() > 0));
}

void DbListPage::StopFill()
{
    if (!m_worker.IsStarted())
        return;
    m_stop.store(true, std::memory_order_release);
    // The worker stops between chunks and batches: a short wait.
    m_worker.Join();
    m_stop.store(false, std::memory_order_release);
}

void DbListPage::EmptyList()
{
    StopFill();
    m_shown = false;
    m_list->DeleteAllItems(true);
    m_list->EnableList(false);
    m_list->setEnabled(false);
    UpdateButtons();
}

void DbListPage::FillList()
{
    StopFill();
    m_shown = true;
    m_list->setEnabled(true);
    m_list->EnableList(true);
    m_list->DeleteAllItems(true);
    const int generation = ++m_generation;
    if (!m_worker.Start("DbListFill", [this, generation] { RunFill(generation); }))
        RunFill(generation);  // no thread to be had: filled here
    UpdateButtons();
}

// Reads every chunk first and sorts once: the rows come in Key order, and the
// list shows them in name order. The database lock is taken per chunk and the
// list's item lock per batch, so neither the downloads' checks nor the window
// thread's painting waits long. A stop is honoured between chunks and batches.
void DbListPage::RunFill(int generation)
{
    std::vector<DbListRow> rows;
    int64_t after = 0;
    while (!m_stop.load(std::memory_order_acquire)) {
        if (m_source.readRows(after, kChunkRows, &rows) == 0)
            break;
        after = rows.back().key;
    }
    if (m_stop.load(std::memory_order_acquire))
        return;
    for (DbListRow& row : rows)
        row.order = OrderPrefix(row.text);
    std::sort(rows.begin(), rows.end(), RowBefore);
    m_list->SetListSize(static_cast<int>(rows.size()) + 1, kBatchRows);
    for (size_t start = 0; start < rows.size() && !m_stop.load(std::memory_order_acquire); start += kBatchRows) {
        const size_t end = std::min(rows.size(), start + kBatchRows);
        RowStore::ItemLock lock(m_list->Store(), "DbListFill");
        for (size_t i = start; i < end; ++i) {
            m_list->InsertItem(-1, rows[i].text.c_str(), static_cast<uintptr_t>(rows[i].key));
            std::string().swap(rows[i].text);
        }
    }
    m_list->UpdateScrollInfo();
    m_list->Refresh();
    QMetaObject::invokeMethod(
        this, [this, generation] { OnFillDone(generation); }, Qt::QueuedConnection);
}

void DbListPage::OnFillDone(int generation)
{
    // A fill stopped and replaced after it posted this is not the one running.
    if (generation != m_generation)
        return;
    m_worker.Join();
    UpdateButtons();
    AfterFill();
}

void DbListPage::OnDelete()
{
    if (IsFilling())
        return;
    WaitCursor wait;
    {
        const NamedLockHold hold = m_source.hold(m_source.deleteLabel);
        // From the last selected row upwards; the rows go in one compaction.
        for (int row = m_list->NextSelectedItem(m_list->GetItemCount(), false); row >= 0;
             row = m_list->NextSelectedItem(row, false)) {
            m_source.deleteKey(RowKey(row));
            m_list->MarkForDelete(row);
        }
    }
    m_list->DeleteMarked();
    m_list->UpdateScrollInfo();
    m_list->Refresh();
    UpdateButtons();
}

void DbListPage::OnDeleteAll()
{
    if (ShowBox(this, m_emptyQuestion, "Confirm removal", MessageBoxIcon::Question, MessageBoxButtons::OkCancel) !=
        MessageBoxResult::Ok)
        return;
    StopFill();
    m_list->DeleteAllItems(true);
    m_source.reset();
    UpdateButtons();
}

void DbListPage::OnRowListNotify(CRowList&, const RowListNotification& notification)
{
    switch (notification.code) {
    case kRowNoteSelect:
    case kRowNoteSelectOther:
    case kRowNoteSelectAll: UpdateButtons(); break;
    default: break;
    }
}
