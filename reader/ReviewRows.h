#pragma once
// The rows of the message review window, without any window: a group's
// messages in the threaded order they were received (replies under the
// messages they answer, one level deeper for each listed ancestor), each with
// its indented subject, file count, newsgroup and sender, and the walk the
// reading window takes through them.
//
// The rows live in the window's own vector, not in the message list's pool,
// so building or changing them takes neither the request lock nor the list's
// lock; the message base is read under its own lock.
#include <cstdint>
#include <string>
#include <vector>

class MsgBase;
class igclass;

// Record flags the window reads and writes.
constexpr uint32_t kReviewNew = 0x1;               // new: no state image, counted new
constexpr uint32_t kReviewHeaderOnly = 0x2;        // no body stored: never a row
constexpr uint32_t kReviewNotCountedNew = 0x1000;  // new, but not in the group's new count
constexpr uint32_t kReviewFilesSaved = 0x4000;
constexpr uint32_t kReviewOpened = 0x8000;

struct ReviewRow
{
    int32_t record = 0;
    int32_t root = 0;  // record of the thread root it was listed under (itself for rows added later)
    int level = 0;
    bool read = false;
    uint32_t flags = 0;  // the record flags when it was listed
    int files = 0;
    std::string subject;  // indented by level
    std::string newsgroup;
    std::string sender;
};

// Blanks before a subject at a thread level: 3 for each of the first three
// levels and 2 for each of the next three (0, 3, 6, 9, 11, 13, then 15 for
// level 6 and deeper).
int ReviewIndent(int level);

// Entries of a record's saved-file list ('|'-separated when it starts with
// '|', else comma-separated); 0 for none.
int CountListedFiles(const char* list);

// True when a stored-message event (code 0) about a record with these flags
// and the sender's value would give it a row: not headers only, not an
// outgoing message.
bool ReviewEventAddsRow(uint32_t recordFlags, int32_t value);

// Reads every record of base (the caller holds its lock) and appends the rows
// of group's messages to out in threaded order: roots at level 0, replies one
// level deeper for each listed ancestor. A placeholder for a missing parent
// and a record with flag 0x2 get no row; their replies are listed at the level
// they would have had. Records that cannot be read are skipped.
void LoadReviewRows(igclass* group, MsgBase* base, std::vector<ReviewRow>* out);

// The row of one record, read under the caller's hold of base (a message
// added while the window is open): level 0, its own root. False when the
// record cannot be read.
bool ReadReviewRow(MsgBase* base, int32_t record, ReviewRow* out);

// The window's rows and the walk through them.
class ReviewRows
{
public:
    void Assign(std::vector<ReviewRow> rows) { m_rows = std::move(rows); }
    int Count() const { return static_cast<int>(m_rows.size()); }
    const ReviewRow& At(int row) const { return m_rows[static_cast<size_t>(row)]; }
    ReviewRow& At(int row) { return m_rows[static_cast<size_t>(row)]; }
    bool Valid(int row) const { return row >= 0 && row < Count(); }
    // Appends a row at the end; false (nothing added) when the record has a row.
    bool Append(ReviewRow row);
    void Remove(int row);
    // The row of a record, -1 when it has none.
    int Find(int32_t record) const;
    // The next row after row (-1: from the top); with unreadOnly the next one
    // not read. -1 when there is none.
    int Next(int row, bool unreadOnly) const;
    bool AnyRead() const;
    bool AnyUnread() const;
    void Clear() { m_rows.clear(); }

private:
    std::vector<ReviewRow> m_rows;
};
