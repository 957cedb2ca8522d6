#pragma once
// The header-count prompt of "Redownload list of available messages": how
// many headers to fetch, and whether the oldest or the most recent.
// Its result (RunModalDialog or exec) is the count: 2147483647 for all, 0
// for nothing; MostRecent() tells which end was chosen.
#include <QDialog>

class QLineEdit;
class QPushButton;
class QRadioButton;

// The count for "get all headers".
constexpr int kAllHeaders = 2147483647;

// A count box's number: 0 to 2,147,483,647 from the leading digits of at most
// 49 characters; any other text gives 0.
int ReadCountText(const QString& text);
// Checks the button of the end the prompts last chose (the oldest only when
// oldestAllowed) and keeps each later click in the configuration: 1 the most
// recent headers, 0 the oldest.
void ConnectHeaderEndChoice(QRadioButton* oldest, QRadioButton* recent, bool oldestAllowed);

class CHeadrCnt : public QDialog
{
    Q_OBJECT
public:
    // title: the window title (99 characters); count: offered when no
    // "SampleCount" is stored.
    CHeadrCnt(const QString& title, int count, QWidget* parent = nullptr);

    bool MostRecent() const { return m_mostRecent; }

    QLineEdit* CountBox() const { return m_count; }
    QRadioButton* OldestButton() const { return m_oldest; }
    QRadioButton* RecentButton() const { return m_recent; }
    QPushButton* SomeButton() const { return m_some; }
    QPushButton* AllButton() const { return m_all; }
    QPushButton* CancelButton() const { return m_cancel; }

    // The dialog's OK command: the box's number, not stored.
    void accept() override;

private:
    QLineEdit* m_count;
    QRadioButton* m_oldest;
    QRadioButton* m_recent;
    QPushButton* m_some;
    QPushButton* m_all;
    QPushButton* m_cancel;
    bool m_mostRecent = false;
};
