#pragma once
// What a window that opens reading windows offers them. The message list, the
// stored-files window and the review window implement it; a reading window
// reaches its opener only through this interface, and learns that the opener
// is gone through the QPointer it keeps to OwnerWidget().
//
// Rows: in the row modes (kReadReview, kReadList, kReadOnce) a position is a
// row of the opener's list; in the record modes (kReadGallery, kReadStoredFiles,
// kReadSlideShow) it is a record address of the group's message base.
#include <cstdint>

class CMsgRead;
class MsgBase;
class QWidget;
class igclass;

// The modes of a reading window: which opener, and what a position means.
enum ReadingMode : int
{
    kReadReview = 0,       // the message review window: rows
    kReadGallery = 1,      // the picture gallery: one record
    kReadStoredFiles = 2,  // the stored-files window: one record
    kReadList = 3,         // the message list: rows
    kReadSlideShow = 4,    // the slide show: one record
    kReadOnce = 5,         // the message list, a message fetched to be read once
};

// True for the modes that walk through the opener's rows.
inline bool IsRowMode(int mode) { return mode == kReadReview || mode == kReadList || mode == kReadOnce; }

class ReadingWindowOwner
{
public:
    virtual ~ReadingWindowOwner() = default;

    // The opener's window: owns the reading window, is activated and focused
    // again when it closes. Must stay the same for the owner's life.
    virtual QWidget* OwnerWidget() = 0;
    // The group and message base the reading window shows messages of.
    virtual igclass* Group() = 0;
    virtual MsgBase* Base() = 0;

    // The base lock as the opener takes it (label names the holder): the list
    // through its group hold, the review window pausing its event drain, the
    // others the base's own lock (waiting, priority 6). False when it was not
    // taken. Every take is undone by one UnlockBase: callers hold it through
    // ReadingBaseHold.
    virtual bool LockBase(const char* label) = 0;
    virtual void UnlockBase() = 0;

    // ---- Rows (row modes) ----
    virtual int RowCount() { return 0; }
    // The record of a row, 0 when it has none.
    virtual int32_t RowRecord(int row)
    {
        (void)row;
        return 0;
    }
    // The next message row after row (-1: from the start), -1 when none.
    virtual int FindNextRow(int row, bool unreadOnly)
    {
        (void)row;
        (void)unreadOnly;
        return -1;
    }
    // The thread of a row, 0 when unknown.
    virtual int32_t RowThread(int row)
    {
        (void)row;
        return 0;
    }
    // Selects the row in the opener's list (the list in mode 3).
    virtual void SelectRow(int row) { (void)row; }
    // Whether the row's message body is stored (1), else fetching it is asked.
    virtual int HasBody(int row)
    {
        (void)row;
        return 1;
    }
    // Fetches the row's message and opens it for reading when it arrives.
    virtual void FetchForReading(int row) { (void)row; }
    virtual void MarkRowRead(int row) { (void)row; }
    // Removes the row; with deletion the message is deleted too.
    virtual void DeleteMessagePos(int row, bool withDeletion)
    {
        (void)row;
        (void)withDeletion;
    }

    // ---- Records (record modes) ----
    // Removes the opener's rows of a record; with deletion the message is
    // deleted too (the stored-files window's DeleteMessage and
    // RemoveMessageRows).
    virtual void RemoveRecord(int32_t record, bool withDeletion)
    {
        (void)record;
        (void)withDeletion;
    }

    // ---- The window itself ----
    // Whether the opener still points at window (the list keeps at most one).
    virtual bool Holds(const CMsgRead* window)
    {
        (void)window;
        return true;
    }
    // The window is being destroyed: the opener clears its pointer to it.
    virtual void ReadingWindowGone(CMsgRead* window) { (void)window; }
};

// One take of an opener's base lock (ReadingWindowOwner::LockBase), undone
// when the holder goes; Release ends it early. A null owner takes nothing.
class ReadingBaseHold
{
public:
    ReadingBaseHold(ReadingWindowOwner* owner, const char* label)
        : m_owner(owner != nullptr && owner->LockBase(label) ? owner : nullptr)
    {}
    ~ReadingBaseHold() { Release(); }
    ReadingBaseHold(const ReadingBaseHold&) = delete;
    ReadingBaseHold& operator=(const ReadingBaseHold&) = delete;

    explicit operator bool() const { return m_owner != nullptr; }

    void Release()
    {
        if (m_owner != nullptr) {
            ReadingWindowOwner* owner = m_owner;
            m_owner = nullptr;
            owner->UnlockBase();
        }
    }

private:
    ReadingWindowOwner* m_owner;
};
