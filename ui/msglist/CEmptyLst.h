#pragma once
// The prompt shown when a subscribed newsgroup without stored headers is
// opened: how many headers to fetch, or unsubscribe. Its result
// (RunModalDialog or exec) is a header count (kAllHeaders for all), 0 for
// nothing (the list opens the group with its no-messages text) or -1 for
// unsubscribe (the list refuses the group). MostRecent() tells which end was
// chosen.
#include <QDialog>

#include "ui/msglist/CHeadrCnt.h"

class igclass;
class QLineEdit;
class QPushButton;
class QRadioButton;

constexpr int kEmptyListUnsubscribe = -1;

class CEmptyLst : public QDialog
{
    Q_OBJECT
public:
    // title: the newsgroup's name (119 characters); headerCount: the group's
    // configured count.
    CEmptyLst(igclass* group, const QString& title, int headerCount, QWidget* parent = nullptr);

    bool MostRecent() const { return m_mostRecent; }

    QLineEdit* CountBox() const { return m_count; }
    QRadioButton* OldestButton() const { return m_oldest; }
    QRadioButton* RecentButton() const { return m_recent; }
    QPushButton* SomeButton() const { return m_some; }
    QPushButton* AllButton() const { return m_all; }
    QPushButton* UnsubscribeButton() const { return m_unsubscribe; }
    QPushButton* CancelButton() const { return m_cancel; }

private:
    void SetLimitHeaders(int on);

    igclass* m_group;
    QLineEdit* m_count;
    QRadioButton* m_oldest;
    QRadioButton* m_recent;
    QPushButton* m_some;
    QPushButton* m_all;
    QPushButton* m_unsubscribe;
    QPushButton* m_cancel;
    bool m_mostRecent = false;
};
