#pragma once
// Nntp: the program's handle on one news connection for one piece of work (a
// group's downloads, a scanner thread, posting, the newsgroup-list fetch). A
// task borrows one NntpSession from the session pool and adds what every
// user of a news connection needs: connecting with the program's conventions
// (MODE READER, back-off after a refused connect, the posting mark), article
// requests with the program's reading of the reply codes, posting, and the
// LIST and NEWGROUPS downloads that fill the newsgroup table.
//
// Sessions are never deleted before FreeAllSessions: a task that is done
// with its session gives it back (SesInactive) and forgets it; the pool may
// then lend it to anyone, this task included.
//
// Every task is on one global task list from its constructor to its
// destructor; the connection report and the shutdown walk that list.
//
// Threads: a task is used by one thread at a time. The abort flag and the
// busy flags are atomics, so the window thread may raise and read them.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/ParseOverviewField.h"

class Message;
class NntpSession;
class Oig;
class TaskStatus;
class sib;

// Results of NntpPost.
constexpr int kPostAccepted = 0;      // the server took the article (240)
constexpr int kPostNetworkError = 1;  // the connection failed: post again later
constexpr int kPostRefused = 2;       // the server refused the article: the error text says why

// Results of NntpRequest besides 0 (the article's lines follow on the session)
// and the line layer's failures (kIoFailed, kIoStopped).
constexpr int kRequestUnavailable = 3;  // 423, another server error, or an argument that failed the check
constexpr int kRequestNoArticle = 12;   // 412 or 430: no group selected or no such article

// Longest article text (a number or a Message-ID) NntpRequest sends.
constexpr int kMaxRequestArticle = 119;
// Size of a task's error text, terminator included.
constexpr int kNntpErrorSize = 512;
// Size of each of a task's two work tables.
constexpr int kNntpWorkTableSize = 4000;

class Nntp
{
public:
    // Links, texts and tables empty, no session; on the global task list.
    Nntp(bool online, bool send, Oig* owner);
    // Releases the task and takes it off the global task list.
    ~Nntp();
    Nntp(const Nntp&) = delete;
    Nntp& operator=(const Nntp&) = delete;

    // Frees the work tables; gives back a session this task holds.
    void Release();
    // When the task holds a session to server: runs its limit waits again
    // (reactivate) and answers whether it is still connected. Else false.
    bool Reactivate(const sib* server);
    bool IsConnected() const;
    // The server id of the task's connected session; -1 otherwise.
    int ConnectedSibId() const;
    // Clears the session's status line, gives the session back and drops the
    // task's status line.
    void Detach();
    // The status line the task and its session report on (null for none).
    void SetTaskStatus(TaskStatus* status);
    TaskStatus* GetTaskStatus() const { return m_status; }

    // Connects the task to server: its own session when it is still usable,
    // else one from the pool; then the greeting, the logon, MODE READER
    // (unless suppressed) and the posting mark. resultCode (may be null) gets
    // a short code for the failure lists. 0 connected; kConnectUnresolved,
    // another connect result or the MODE READER failure otherwise, with the
    // error text set.
    [[nodiscard]] int Connect(sib* server, char* resultCode = nullptr, int resultSize = 0);

    // The newsgroup-list fetch stops at its next line. An abort source is a
    // flag of the caller's (the fetch window's Cancel) read as if it were the
    // task's own; null removes it.
    void RequestAbort() { m_abort.store(true, std::memory_order_release); }
    void ClearAbort() { m_abort.store(false, std::memory_order_release); }
    void SetAbortSource(const std::atomic<bool>* source) { m_abortSource.store(source, std::memory_order_release); }
    bool IsAbortRequested() const;

    // The "Busy" value of the connection report (the frame's server test).
    void SetBusy(int value) { m_report.store(value, std::memory_order_relaxed); }
    // Set while a newsgroup-list download runs on the task.
    void SetListBusy(bool on) { m_busy.store(on ? 1 : 0, std::memory_order_relaxed); }
    bool IsListBusy() const { return m_busy.load(std::memory_order_relaxed) != 0; }

    // Drops the reply lines its session still holds (shutdown).
    void FreeReplyLines();

    NntpSession* GetSession() const { return m_session; }
    // Takes a session for the task (one it made or borrowed itself).
    void SetSession(NntpSession* session) { m_session = session; }
    const char* GetErrorText() const { return m_errorText; }
    void SetErrorText(const char* text);
    void ClearErrorText() { m_errorText[0] = '\0'; }
    bool IsOnline() const { return m_online; }
    bool IsSend() const { return m_send; }
    Oig* GetOwner() const { return m_owner; }
    int GetReportBusy() const { return m_report.load(std::memory_order_relaxed); }
    // One of the two work tables (0 or 1) of kNntpWorkTableSize bytes, made
    // zeroed on first use and freed with the task.
    unsigned char* GetWorkTable(int which);

    // Link in an online context's pool of idle tasks.
    Nntp* next = nullptr;

    // Gives back the session when this task still holds it, and forgets it.
    void GiveBackSession();

private:
    friend struct NntpTaskList;

    Nntp* m_listNext = nullptr;  // the global task list, under its lock
    char m_errorText[kNntpErrorSize] = {};
    NntpSession* m_session = nullptr;
    TaskStatus* m_status = nullptr;
    unsigned char* m_tables[2] = {nullptr, nullptr};
    std::atomic<int> m_busy{0};
    std::atomic<int> m_report{0};
    bool m_online = false;
    bool m_send = false;
    Oig* m_owner = nullptr;
    std::atomic<bool> m_abort{false};
    std::atomic<const std::atomic<bool>*> m_abortSource{nullptr};
};

// Disconnects a connected session, logging "(%d) Disconnecting from %s";
// nothing for null or a session that is not connected.
void DisconnectSession(NntpSession* session, int reason);

// Sends "word article" (ARTICLE, HEAD or BODY with an article number or a
// Message-ID) and reads the status. 0: the article's lines follow. An
// argument that fails the check, or a Message-ID longer than
// kMaxRequestArticle, sends nothing and gives kRequestUnavailable with the
// checker's text as the session's error text.
[[nodiscard]] int NntpRequest(NntpSession* session, const char* word, const char* article);

// Called after each line of a post: the body bytes sent so far and the body
// size; once more with sent = -1 when the body is done.
using NntpPostProgress = void (*)(int64_t sent, int64_t size, void* context);
// Posts the message's body (the whole article, headers first) on the task's
// connected session: POST, each line whole with a dot in front of a leading
// dot, the end mark. kPostAccepted, kPostNetworkError or kPostRefused with
// the task's error text set.
[[nodiscard]] int NntpPost(Nntp* task, Message* message, NntpPostProgress progress = nullptr, void* context = nullptr);
// As NntpPost for an article held in memory (lines ending in LF or CR LF).
[[nodiscard]] int NntpPostText(Nntp* task, const char* text, size_t size, NntpPostProgress progress = nullptr,
                               void* context = nullptr);

// The article count of a LIST or NEWGROUPS line ("name high low flag"):
// high - low + 1; 0 for a line with fewer than two blanks or high below low;
// -1 when the count does not fit in a signed 32-bit number.
[[nodiscard]] int ParseGroupCount(const char* line);

// LIST: the server's whole newsgroup list into the newsgroup table, with the
// server's bit, the article counts and markNew as the new-group flag. Only a
// reply read to its end finishes the listing (the server's bit leaves the
// newsgroups it no longer lists) and moves the server's last new-group check;
// an abort, a failure or a stop keeps the names read and takes no bit off.
// 0 on success (and on a program stop), else the failure; the task's error
// text says why.
[[nodiscard]] int GetGroupList(Nntp* task, sib* server, bool markNew);
// NEWGROUPS since the server's last new-group check, marked new. 0 on
// success, else the failure with the error text set.
[[nodiscard]] int GetNewNamesThread(Nntp* task, sib* server);
// The scanner's periodic NEWGROUPS check: as GetNewNamesThread without a
// status line, busy and abort flags; failures are only logged.
void GetNewNames(Nntp* task, sib* server);

// Writes the connection report (one line per task) to path.
void ReportNntp(const char* path);
// Shutdown, before the session pool is freed: gives back every task's session,
// deletes the program-wide tasks and empties the task list. Tasks of other
// owners stay theirs to delete.
void FreeNntpTasks();
// Tasks on the global list.
int CountNntpTasks();

// The program-wide tasks: the newsgroup-list task (online) and the posting
// task (for sending). Made on first use; FreeNntpTasks deletes them.
Nntp* GetGroupListTask();
Nntp* GetPostingTask();
// The status line of the newsgroup-list downloads.
TaskStatus& GetGroupListStatus();
