#pragma once
// The message list as the opener of reading windows: the rows, the group and
// its base lock of the list, and the list's one reading window (a new one
// replaces the old).
#include <QObject>
#include <QPointer>

#include "ui/reader/CMsgRead.h"
#include "ui/reader/ReadingWindowOwner.h"

class CRowListView;

class ListReadingOwner : public QObject, public ReadingWindowOwner
{
    Q_OBJECT
public:
    explicit ListReadingOwner(CRowListView* view);
    ~ListReadingOwner() override;

    // The list's owner (made on first use, a child of the view).
    static ListReadingOwner* For(CRowListView* view);

    // Opens row in a reading window (mode 3, or 5 for a message fetched to
    // be read once), destroying the previous window first.
    CMsgRead* Open(int row, int mode);
    // Destroys the list's reading window, when there is one.
    void CloseWindow();
    CMsgRead* Window() const { return m_window; }

    // ---- ReadingWindowOwner ----
    QWidget* OwnerWidget() override;
    igclass* Group() override;
    MsgBase* Base() override;
    bool LockBase(const char* label) override;
    void UnlockBase() override;
    int RowCount() override;
    int32_t RowRecord(int row) override;
    int FindNextRow(int row, bool unreadOnly) override;
    int32_t RowThread(int row) override;
    void SelectRow(int row) override;
    int HasBody(int row) override;
    void FetchForReading(int row) override;
    void MarkRowRead(int row) override;
    void DeleteMessagePos(int row, bool withDeletion) override;
    bool Holds(const CMsgRead* window) override;
    void ReadingWindowGone(CMsgRead* window) override;

private:
    CRowListView* m_view;
    QPointer<CMsgRead> m_window;
};
