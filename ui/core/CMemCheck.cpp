/*
 * Turns a linked list of allocation totals into sorted rows and shows them in a three-column tree
 * with an OK button. The default constructor fetches the list and hands it to the other one, which
 * passes it to SortedRows; there it is copied into rows and freed. SizeColumns shares out the
 * width, once on construction and again at each resize.
 */
#include "ui/core/CMemCheck.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdlib>

#include "core/TextUtil.h"
#include "core/memalloc.h"

namespace {
// Puts the larger byte count first: 500 against 200 gives -1. Comparing instead of subtracting
// avoids squeezing a wide difference into an int.
int CompareBytesDescending(const void* x, const void* y, void*)
{
    const auto* a = static_cast<const AllocationSummary*>(x);
    const auto* b = static_cast<const AllocationSummary*>(y);
    return a->bytes < b->bytes ? 1 : (a->bytes > b->bytes ? -1 : 0);
}
}  // namespace

std::vector<CMemCheck::Row> CMemCheck::SortedRows(AllocationSummary* summary)
{
    int count = 0;
    for (AllocationSummary* s = summary; s != nullptr; s = s->next)
        ++count;
    // An empty summary allocates nothing, and the loops and the release below then have nothing to
    // do.
    void** array = count > 0 ? static_cast<void**>(memalloc(sizeof(void*) * count, "mbtivec")) : nullptr;
    int i = 0;
    for (AllocationSummary* s = summary; s != nullptr; s = s->next)
        array[i++] = s;
    if (count > 1)
        HeapSortPtr(array, count, CompareBytesDescending, nullptr);
    std::vector<Row> rows;
    rows.reserve(count);
    for (i = 0; i < count; ++i) {
        // The length is bounded by the field's size, so a type name that fills it without a
        // closing null is still read correctly.
        const auto* s = static_cast<const AllocationSummary*>(array[i]);
        rows.push_back(Row{std::string(s->type, strnlen(s->type, sizeof(s->type))), s->bytes, s->count});
    }
    // The summary records come from the plain heap, the array from the allocator.
    while (summary != nullptr) {
        // The link must be read before its record is freed.
        AllocationSummary* next = summary->next;
        std::free(summary);
        summary = next;
    }
    if (array != nullptr)
        memfree(array);
    return rows;
}

CMemCheck::CMemCheck(QWidget* parent) : CMemCheck(SummariseAllocations(false), parent) {}

CMemCheck::CMemCheck(AllocationSummary* summary, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Allocated memory"));
    auto* layout = new QVBoxLayout(this);
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("1673"));
    m_list->setRootIsDecorated(false);
    m_list->setColumnCount(3);
    m_list->header()->setStretchLastSection(false);
    // Equals the smallest quarter SizeColumns can set, so the header does not widen a narrow
    // column.
    m_list->header()->setMinimumSectionSize(10);
    m_list->setHeaderLabels({QStringLiteral("Memory type"), QStringLiteral("Allocation"), QStringLiteral("Count")});
    m_list->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    m_list->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    // The summary is freed inside this call; the pointer must not be used afterwards.
    for (const Row& row : SortedRows(summary)) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(0, QString::fromLatin1(row.type.c_str()));
        item->setText(1, QString::number(row.bytes));
        item->setText(2, QString::number(row.count));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    }
    layout->addWidget(m_list, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    resize(420, 360);
    SizeColumns();
}

void CMemCheck::SizeColumns()
{
    // The client width less a vertical scroll bar, in quarters: two for the
    // type, one for each number.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // A list 400 wide with a 1 pixel frame and a 14 pixel scroll bar leaves 384, so the columns
    // get 192, 96 and 96. The floor of 10 keeps a very narrow window from giving zero or negative
    // widths.
    const int quarter = std::max(10, (m_list->width() - 2 * m_list->frameWidth() - scrollBar) / 4);
    m_list->setColumnWidth(0, 2 * quarter);
    m_list->setColumnWidth(1, quarter);
    m_list->setColumnWidth(2, quarter);
}

void CMemCheck::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    SizeColumns();
}
