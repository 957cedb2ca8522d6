#pragma once
// "Allocated memory": the live tracked blocks summed by memory type, the
// largest allocation first.
#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

struct AllocationSummary;
class QTreeWidget;

class CMemCheck : public QDialog
{
    Q_OBJECT
public:
    struct Row
    {
        std::string type;
        uint64_t bytes;
        uint64_t count;
    };

    // Shows the allocator's summary without the marked blocks.
    explicit CMemCheck(QWidget* parent = nullptr);
    // Shows summary (a list from SummariseAllocations, may be null) and
    // releases it.
    CMemCheck(AllocationSummary* summary, QWidget* parent);

    // The rows of a summary, largest allocation first; the summary is released.
    static std::vector<Row> SortedRows(AllocationSummary* summary);

    QTreeWidget* List() const { return m_list; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void SizeColumns();
    QTreeWidget* m_list = nullptr;  // 1673
};
