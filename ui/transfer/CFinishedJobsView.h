#pragma once
// The finished jobs of this run in the Download Queue window, below the
// queue: one row per job, the newest on top, with its name, its end state
// ("complete", "repaired", "failed"), the folder of its files and the reason
// a failed one gives. It fills from the kept outcomes when it is made and
// takes each later one from the window (AddOutcome), which hears of them
// from the main frame; an outcome it shows already is not shown twice.
#include <QWidget>
#include <set>
#include <string>

#include "ui/msglist/CRowList.h"

struct JobOutcome;

// The row text of an outcome: name, state, folder, reason; tab-separated.
std::string FinishedJobRowText(const JobOutcome& outcome);

class CFinishedJobsView : public QWidget, public RowListOwner
{
    Q_OBJECT

public:
    static constexpr int kControlId = 4003;
    // The columns of a row.
    enum Column : int
    {
        kColumnName = 0,
        kColumnState = 1,
        kColumnFolder = 2,
        kColumnReason = 3,
    };

    explicit CFinishedJobsView(QWidget* parent = nullptr);

    CRowList* Rows() const { return m_rows; }
    int RowCount() const { return m_rows->GetItemCount(); }
    // The text of column of row ("" outside the list).
    std::string CellText(int row, int column) const;
    // The first row (the newest) whose name is name, or -1.
    int FindRow(const std::string& name) const;
    // Puts the outcome on top, unless it is listed already.
    void AddOutcome(const JobOutcome& outcome);

    void OnRowListNotify(CRowList& list, const RowListNotification& notification) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CRowList* m_rows = nullptr;
    std::set<uint32_t> m_shown;  // the ids of the listed outcomes
};
