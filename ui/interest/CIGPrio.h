#pragma once
// "Gleanor Interest Group Priorities": every interest group, highest scan
// priority first, as "<effective priority>  <display name>". "Set priority"
// asks CIGSetPri for the selected group's new priority; a changed priority
// enables the group exactly when it is not 0, moves its row to its place in
// the new order, commits the group and rebuilds the scanned-newsgroup set.
#include <QDialog>

#include "interest/ScanPriority.h"

class QListWidget;
class QPushButton;

class CIGPrio : public QDialog
{
    Q_OBJECT
public:
    explicit CIGPrio(QWidget* parent = nullptr);

    // "Set priority" for the selected row; nothing without one.
    void OnSetPriority();

    QListWidget* List() const { return m_list; }
    QPushButton* SetButton() const { return m_set; }
    const PriorityOrder& Order() const { return m_order; }

    // A row's text.
    static QString RowText(const igclass* group);

private:
    void Fill();

    PriorityOrder m_order;  // one entry per row, in row order
    QListWidget* m_list;
    QPushButton* m_set;
};
