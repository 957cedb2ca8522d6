// The task: its session, connecting, article requests, posting, the line
// parsers, the global task list and its report. The newsgroup-list downloads
// are in NntpGroupList.cpp.
#include "transfer/Nntp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/EventLog.h"
#include "core/TaskStatus.h"
#include "core/TextUtil.h"
#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "core/memalloc.h"
#include "storage/Message.h"
#include "transfer/NntpArgs.h"
#include "transfer/NntpSession.h"
#include "transfer/SessionPool.h"
#include "transfer/SessionTrace.h"
#include "transfer/sib.h"

// ---- The global task list ------------------------------------------------------------

struct NntpTaskList
{
    // Guards head, the m_listNext links and both slots. It is not recursive, and the Nntp
    // constructor and destructor take it through Link and Unlink, so no task may be made or
    // deleted while it is held.
    std::mutex lock;      // the report lock: the list and the two slots
    std::mutex creation;  // making a program-wide task; taken before lock
    Nntp* head = nullptr;
    Nntp* listTask = nullptr;
    Nntp* postTask = nullptr;

    // Puts the task at the front, so walks of the list meet the newest task first.
    void Link(Nntp* task)
    {
        std::lock_guard<std::mutex> hold(lock);
        task->m_listNext = head;
        head = task;
    }
    void Unlink(Nntp* task)
    {
        std::lock_guard<std::mutex> hold(lock);
        // p points at the link that leads to the current task, first head and then each
        // m_listNext, so taking off the first task needs no case of its own. A task that is not on
        // the list, as after Clear, is simply not found.
        for (Nntp** p = &head; *p != nullptr; p = &(*p)->m_listNext) {
            if (*p == task) {
                *p = task->m_listNext;
                break;
            }
        }
        task->m_listNext = nullptr;
    }
    // Nntp makes only this struct its friend, so the free functions that walk the list read the
    // private link through here. The caller holds lock.
    static Nntp* Next(const Nntp* task) { return task->m_listNext; }
    // Empties the list (the tasks stay). Lock held.
    void Clear()
    {
        while (head != nullptr) {
            Nntp* task = head;
            head = task->m_listNext;
            task->m_listNext = nullptr;
        }
    }
};

namespace {

NntpTaskList& TaskList()
{
    // Made on the first call, so a task constructed during static initialisation already finds the
    // list. A static task's constructor completes the list before itself, so the list is also
    // destroyed after that task.
    static NntpTaskList list;
    return list;
}

// The memory type names for the work tables, indexed like m_tables: table 0 is NNTPPART, table 1
// is NNTPPART2.
const char* kWorkTableTypes[2] = {"NNTPPART", "NNTPPART2"};

// Compares word at every position of text, ignoring case. The comparison ends at the terminator of
// text, so a word longer than what is left does not match. An empty word matches in any text but
// an empty one.
bool ContainsNoCase(const char* text, const char* word)
{
    const size_t n = strlen(word);
    for (const char* p = text; *p != '\0'; p++) {
        if (strncasecmp(p, word, n) == 0) {
            return true;
        }
    }
    return false;
}

// A setting of zero or below means 120 seconds. The setting is read on each call, so a change
// takes effect at the next request; a post reads it once and uses that value for both of its
// replies.
int ReplyTimeoutSeconds()
{
    const int seconds = cfg.ioTimeoutSeconds;
    return seconds > 0 ? seconds : 120;
}

}  // namespace

// ---- The task ----------------------------------------------------------------------------

Nntp::Nntp(bool online, bool send, Oig* owner) : m_online(online), m_send(send), m_owner(owner)
{
    TaskList().Link(this);
}

// Unlink waits for the list lock, so a report that is walking the list finishes with this task
// before its memory goes away. Release comes first and has let go of the session lock by then; the
// two locks are not nested here.
Nntp::~Nntp()
{
    Release();
    TaskList().Unlink(this);
}

void Nntp::GiveBackSession()
{
    NntpSession* session = m_session;
    // Forgotten before anything else, so a second call, for instance Release after Detach, finds
    // null and does nothing.
    m_session = nullptr;
    if (session == nullptr) {
        return;
    }
    // Only a session still lent to this task goes back: the pool may have
    // lent it to another task since (that one's owner mark differs).
    const SessionLockHold hold("NntpRelease");
    // The owner test and SesInactive stay under one hold of the lock. If the lock were let go
    // between them, the session could change hands and the new borrower would lose it.
    const bool ours = session->GetOwner() == this;
    if (ours) {
        session->SesInactive(false);
    }
}

// Leaves the task usable and may be called again: the loop runs over references, so each freed
// table pointer in the member array becomes null. FreeNntpTasks relies on this, as it releases
// tasks whose owners delete them later.
void Nntp::Release()
{
    for (unsigned char*& table : m_tables) {
        if (table != nullptr) {
            memfree(table);
            table = nullptr;
        }
    }
    GiveBackSession();
}

bool Nntp::Reactivate(const sib* server)
{
    // The server is compared by address, not by id. The owner mark is tested as well because
    // m_session can still point at a session that now belongs to another task.
    if (m_session == nullptr || m_session->GetServer() != server || m_session->GetOwner() != this) {
        return false;
    }
    return m_session->reactivate();
}

bool Nntp::IsConnected() const { return m_session != nullptr && m_session->IsConnected(); }

int Nntp::ConnectedSibId() const
{
    if (!IsConnected() || m_session->GetServer() == nullptr) {
        return -1;
    }
    return m_session->GetServer()->id;
}

void Nntp::Detach()
{
    // The line is cleared only while the session carries this task's mark, otherwise another
    // task's line would be wiped. It has to happen before GiveBackSession, which drops the
    // pointer.
    if (m_session != nullptr && m_session->GetOwner() == this) {
        if (TaskStatus* status = m_session->GetTaskStatus()) {
            status->Clear();
        }
    }
    GiveBackSession();
    m_status = nullptr;
}

void Nntp::SetTaskStatus(TaskStatus* status)
{
    m_status = status;
    // The session has no setter of its own for the line: it takes the task's
    // line when the pool lends it (AllocateSession), so a new line reaches it
    // at the next connect.
}

bool Nntp::IsAbortRequested() const
{
    // Either flag is enough to stop. ClearAbort lowers only the task's own flag, so a raised
    // source still counts until its owner lowers it or SetAbortSource(nullptr) removes it. The
    // source is read through a pointer and must outlive its registration.
    if (m_abort.load(std::memory_order_acquire)) {
        return true;
    }
    const std::atomic<bool>* source = m_abortSource.load(std::memory_order_acquire);
    return source != nullptr && source->load(std::memory_order_acquire);
}

void Nntp::FreeReplyLines()
{
    if (m_session != nullptr && m_session->GetOwner() == this) {
        m_session->FreeReplyLines();
    }
}

void Nntp::SetErrorText(const char* text) { CopyString(m_errorText, text != nullptr ? text : "", sizeof(m_errorText)); }

// Any index but 0 and 1 gives null. The pointer returned is good until Release; after that the
// next call makes a new zeroed table, so callers must not keep the old address.
unsigned char* Nntp::GetWorkTable(int which)
{
    if (which < 0 || which > 1) {
        return nullptr;
    }
    if (m_tables[which] == nullptr) {
        m_tables[which] = static_cast<unsigned char*>(memcalloc(kNntpWorkTableSize, kWorkTableTypes[which]));
    }
    return m_tables[which];
}

// ---- Connecting -------------------------------------------------------------------------

void DisconnectSession(NntpSession* session, int reason)
{
    if (session == nullptr || !session->IsConnected()) {
        // Dial-up connections are not made by this program: no hang-up to check.
        return;
    }
    LogEvent(g_EventLog.load(), kEventNntp, "(%d) Disconnecting from %s", session->GetNumber(),
             session->GetServer() != nullptr ? session->GetServer()->address : session->GetHost());
    session->Disconnect(reason);
}

int Nntp::Connect(sib* server, char* resultCode, int resultSize)
{
    // Emptied at the start, so a connect that reuses a session, or one that ends before the server
    // is asked, leaves an empty code and not one from an earlier attempt.
    if (resultCode != nullptr && resultSize > 0) {
        resultCode[0] = '\0';
    }
    if (server == nullptr) {
        SetErrorText("Cannot access news server -- check specified address");
        return kConnectUnresolved;
    }
    evlclass* log = g_EventLog.load();
    // A session lent to another task meanwhile is not ours to use.
    if (m_session != nullptr && m_session->GetOwner() != this) {
        // Only the pointer is dropped. Disconnecting or giving back here would break the
        // connection of the task that holds the session now.
        m_session = nullptr;
    }
    // A session to another server goes back to the pool, disconnected.
    if (m_session != nullptr && m_session->GetServer() != server) {
        DisconnectSession(m_session, 0);
        // Sets m_session to null as well, which is what leads to the allocation below.
        GiveBackSession();
    }
    // A session that is still connected returns here, without a new greeting, logon or MODE
    // READER. When this fails the task keeps the session and connects the same one again below.
    if (m_session != nullptr && m_session->reactivate()) {
        return 0;
    }
    if (m_session == nullptr) {
        m_session = AllocateSession(server, nullptr, m_status, 0, m_owner);
        if (m_session == nullptr) {
            return kConnectUnresolved;
        }
        // The mark by which Reactivate, Detach, FreeReplyLines and GiveBackSession know the
        // session as this task's. Without it the next Connect would drop the session as somebody
        // else's.
        m_session->SetOwner(this);
        m_session->SetOnline(m_online);
        m_session->SetSend(m_send);
    }
    NntpSession* session = m_session;
    if (session->IsConnected()) {
        return 0;
    }
    // Each way out after this point needs one ReleaseUse: the unresolved case, the other failures,
    // and the success path before MODE READER. A new return added in between must release too.
    session->AddUse();
    LogEvent(log, kEventNntp, "(%d) Connecting to %s", session->GetNumber(), server->address);
    int rc = session->Connect_NNTP(resultCode, resultSize);
    if (rc == kConnectUnresolved) {
        LogEvent(log, kEventError, "Cannot access news server -- check specified address");
        SetErrorText("Cannot access news server -- check specified address");
        SessionTrace(session, "Nntp::Connect Connect status = %d", rc);
        session->ReleaseUse();
        return rc;
    }
    if (rc != kConnectOk) {
        SetErrorText(session->GetErrorText());
        LogEvent(log, kEventError, "(%d) %s", session->GetNumber(), m_errorText);
        SessionTrace(session, "Nntp::Connect Connect status = %d", rc);
        // Only this result marks the server as failed and sets its back-off; other connect
        // failures leave the server's state alone.
        if (rc == kConnectStopped) {
            server->SetConnectFailed(true);
            server->SetBackoff(10);
        }
        session->ReleaseUse();
        return rc;
    }
    // The peer is reached under the name it was asked by: the connect name
    // stands in for the address the socket layer does not hand back.
    LogEvent(log, kEventNntp, "(%d) Connected to %s (%s)", session->GetNumber(), server->address, session->GetHost());
    session->ReleaseUse();
    uint32_t address = 0;
    GetLocalHostAddress(&address, nullptr, 0);

    if (cfg.suppressModeReader == 0) {
        char reply[kSessionLineSize] = {};
        rc = session->Moderdr(reply, sizeof(reply));
        if (rc != kIoOk) {
            SetErrorText(session->GetErrorText());
            SessionTrace(session, "Nntp::Connect Error on Mode Reader = %d", rc);
            LogEvent(log, kEventError, "%s", m_errorText);
            if (resultCode != nullptr && resultSize > 0) {
                // Connect_NNTP had succeeded and so gave no failure code for this step; the
                // caller's failure list gets this fixed word instead.
                CopyString(resultCode, "ModeReader", resultSize);
            }
            return rc;
        }
        if (ContainsNoCase(reply, "reader rabbit was gay")) {
            server->noFirstArticleSearch = 1;
        }
    }
    // Set to true first, so a server that refused posting at an earlier connect gets the mark
    // back, and then taken away if this session does not allow posting.
    SetSibPostingAllowed(server->id, true);
    if (!session->PostingAllowed()) {
        SetSibPostingAllowed(server->id, false);
    }
    return 0;
}

// ---- Article requests -------------------------------------------------------------------

int NntpRequest(NntpSession* session, const char* word, const char* article)
{
    if (session == nullptr || word == nullptr) {
        return kRequestUnavailable;
    }
    char reason[kSessionTextSize];
    const char* text = article != nullptr ? article : "";
    // Checked whole: a cut Message-ID would name another article, and a CR or
    // LF inside one would end the command and start another.
    if (!CheckNntpArgument(NntpArgKind::Article, text, reason, sizeof(reason)) ||
        strlen(text) > static_cast<size_t>(kMaxRequestArticle)) {
        if (reason[0] == '\0' || CheckNntpArgument(NntpArgKind::Article, text)) {
            CopyString(reason, "Invalid article number or Message-ID", sizeof(reason));
        }
        session->SetErrorText(reason);
        SessionTrace(session, "NntpRequest: %s %s refused", word, reason);
        return kRequestUnavailable;
    }
    // Room for an article of 119 characters, the blank and the terminator leaves 30 for the word.
    // The longest one in use, ARTICLE, needs 7 + 1 + 119 + 1 = 128 of the 151 bytes, so snprintf
    // does not cut the command.
    char command[kMaxRequestArticle + 32];
    snprintf(command, sizeof(command), "%s %s", word, text);
    char error[kSessionTextSize];
    int rc = session->io_write(command);
    if (rc != kIoOk) {
        snprintf(error, sizeof(error), "article2: sts %d from io_write", rc);
        session->SetErrorText(error);
        return rc;
    }
    rc = session->io_readsts(ReplyTimeoutSeconds());
    if (rc != kIoOk) {
        snprintf(error, sizeof(error), "article2: sts %d from io_readsts", rc);
        session->SetErrorText(error);
        return rc;
    }
    const int code = session->GetStatusCode();
    evlclass* log = g_EventLog.load();
    // Splits the refusals by what the caller can conclude. For example, 430 gives
    // kRequestNoArticle, while 423 and 480 both give kRequestUnavailable and differ only in the
    // logged text. A reply of 220 passes both tests and returns 0.
    switch (code) {
    case 423:
        LogEvent(log, kEventError, "News server says article is not available: %s", session->GetStatusLine());
        return kRequestUnavailable;
    case 412:
    case 430:
        LogEvent(log, kEventError, "News server says article is not available: %s", session->GetStatusLine());
        return kRequestNoArticle;
    default: break;
    }
    // Every 4xx and 5xx is a refusal: no article lines follow it.
    if (code >= 400) {
        LogEvent(log, kEventError, "Server Error: %s", session->GetStatusLine());
        return kRequestUnavailable;
    }
    return 0;
}

// ---- Posting ----------------------------------------------------------------------------------

namespace {

// The lines of a post from any source: Next gives one line without its end.
class PostLines
{
public:
    // PostLinesOn works only through this interface, so articles in memory and articles in a
    // Message share one posting routine and the same treatment of dots and line ends.
    virtual ~PostLines() = default;
    // The next line (without LF) in line and its length in the body (LF
    // included); false at the end.
    virtual bool Next(std::string& line, int64_t* bodyBytes) = 0;
    // The body size passed to the progress callback; it does not decide where the post ends, Next
    // does.
    virtual int64_t Size() const = 0;
};

class TextLines final : public PostLines
{
public:
    // Keeps the pointer without copying, so the text must stay in place until the post is done.
    TextLines(const char* text, size_t size) : m_text(text), m_size(size) {}
    bool Next(std::string& line, int64_t* bodyBytes) override
    {
        // Text that ends in LF gives no extra empty line, because m_at then equals m_size.
        if (m_at >= m_size) {
            return false;
        }
        const char* start = m_text + m_at;
        const void* lf = memchr(start, '\n', m_size - m_at);
        const size_t length = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - start) : m_size - m_at;
        line.assign(start, length);
        // Counts the LF but does not hand it on. For the six bytes "ab", CR, LF, "cd" the first
        // call gives "ab" with its CR and counts 4, the second gives "cd" and counts 2, the third
        // returns false; the counts add up to the size.
        const size_t taken = lf != nullptr ? length + 1 : length;
        m_at += taken;
        *bodyBytes = static_cast<int64_t>(taken);
        return true;
    }
    int64_t Size() const override { return static_cast<int64_t>(m_size); }

private:
    const char* m_text;
    size_t m_size;
    size_t m_at = 0;
};

class MessageLines final : public PostLines
{
public:
    // Rewinds first, so a message that was read before, or is being posted again, goes out from
    // its first byte.
    explicit MessageLines(Message* message) : m_message(message) { m_message->Rewind(); }
    bool Next(std::string& line, int64_t* bodyBytes) override
    {
        line.clear();
        int64_t taken = 0;
        for (;;) {
            if (m_at >= m_filled) {
                m_filled = static_cast<size_t>(std::max<int64_t>(0, m_message->Read(m_block, sizeof(m_block))));
                m_at = 0;
                if (m_filled == 0) {
                    *bodyBytes = taken;
                    // An unfinished last line without LF is still handed out, since its bytes are
                    // in taken; the call after it reads nothing more and returns false. An empty
                    // line inside the body counts 1 for its LF, so it does not look like the end.
                    return taken > 0;
                }
            }
            const char* start = m_block + m_at;
            const void* lf = memchr(start, '\n', m_filled - m_at);
            if (lf == nullptr) {
                // The line runs past the block: its first part is kept and the loop reads the next
                // block. A line may therefore span several blocks and has no length limit here.
                line.append(start, m_filled - m_at);
                taken += static_cast<int64_t>(m_filled - m_at);
                m_at = m_filled;
                continue;
            }
            const size_t length = static_cast<size_t>(static_cast<const char*>(lf) - start);
            line.append(start, length);
            taken += static_cast<int64_t>(length + 1);
            m_at += length + 1;
            *bodyBytes = taken;
            return true;
        }
    }
    int64_t Size() const override { return m_message->GetSize(); }

private:
    Message* m_message;
    char m_block[64 * 1024];
    size_t m_filled = 0;
    size_t m_at = 0;
};

constexpr size_t kPostBlockSize = 64 * 1024;

int PostLinesOn(Nntp* task, PostLines& lines, NntpPostProgress progress, void* context)
{
    NntpSession* session = task->GetSession();
    // Posting does not connect by itself; the caller has to run Connect on the task first.
    if (session == nullptr || !session->IsConnected()) {
        task->SetErrorText("Network Error posting message");
        return kPostNetworkError;
    }
    const int timeout = ReplyTimeoutSeconds();
    if (session->io_write("POST") != kIoOk || session->io_readsts(timeout) != kIoOk) {
        task->SetErrorText("Network Error posting message");
        return kPostNetworkError;
    }
    // 340 is the server's go-ahead for the article. With any other code no line may be sent,
    // because the server would read the article's text as commands.
    if (session->GetStatusCode() != 340) {
        task->SetErrorText(session->GetStatusLine());
        LogEvent(g_EventLog.load(), kEventError, "Server Error: %s", session->GetStatusLine());
        return kPostRefused;
    }
    const int64_t size = lines.Size();
    int64_t sent = 0;
    std::string line;
    std::string wire;
    int64_t bodyBytes = 0;
    while (lines.Next(line, &bodyBytes)) {
        // A line ends at its first carriage return (the CR of CR LF, or a
        // stray one that may not travel inside an NNTP line). It goes out
        // whole, however long: a post is never cut.
        const size_t cr = line.find('\r');
        if (cr != std::string::npos) {
            line.resize(cr);
        }
        // A NUL ends the line as it always did (an article holds none).
        const size_t nul = line.find('\0');
        if (nul != std::string::npos) {
            line.resize(nul);
        }
        // A line holding a single dot would end the article early. Doubling a leading dot prevents
        // that: "." goes out as ".." and ".sig" as "..sig", and the receiver takes the extra dot
        // off.
        if (!line.empty() && line[0] == '.') {
            wire += '.';
        }
        wire += line;
        // Each line gets CR LF whatever the source used, which is why the CR was cut off above and
        // not passed through.
        wire += "\r\n";
        // Lines go out in blocks: a write per line costs more than the line.
        if (wire.size() >= kPostBlockSize) {
            if (session->io_write_lines(wire.data(), wire.size()) != kIoOk) {
                task->SetErrorText("Network Error posting message");
                return kPostNetworkError;
            }
            wire.clear();
        }
        // Counts the bytes of the source, not those on the wire: added dots and CRs are left out,
        // so sent is measured on the same scale as size.
        sent += bodyBytes;
        if (progress != nullptr) {
            progress(sent, size, context);
        }
    }
    // The end mark joins whatever is left in wire below the block size, so the last lines and the
    // mark go out in one write. The line before it ended in CR LF, so the dot stands alone on its
    // line. An empty body sends just the mark.
    wire += ".\r\n";
    if (session->io_write_lines(wire.data(), wire.size()) != kIoOk) {
        task->SetErrorText("Network Error posting message");
        return kPostNetworkError;
    }
    if (progress != nullptr) {
        progress(-1, size, context);
    }
    if (session->io_readsts(timeout) != kIoOk) {
        task->SetErrorText("Network Error posting message");
        return kPostNetworkError;
    }
    // The second reply decides the result: only 240 means the article was accepted. A refusal here
    // gets a fixed text, while a refusal of the POST command above hands on the server's own
    // status line.
    if (session->GetStatusCode() == 240) {
        return kPostAccepted;
    }
    task->SetErrorText("Server rejected message");
    return kPostRefused;
}

}  // namespace

int NntpPost(Nntp* task, Message* message, NntpPostProgress progress, void* context)
{
    if (task == nullptr || message == nullptr) {
        return kPostNetworkError;
    }
    // The reader holds its 64 KB block inside the object, so this call needs that much stack on
    // the calling thread.
    MessageLines lines(message);
    return PostLinesOn(task, lines, progress, context);
}

int NntpPostText(Nntp* task, const char* text, size_t size, NntpPostProgress progress, void* context)
{
    // A null text is accepted with size 0 and posts an empty body; null with a size is refused
    // before anything is sent.
    if (task == nullptr || (text == nullptr && size > 0)) {
        return kPostNetworkError;
    }
    TextLines lines(text != nullptr ? text : "", size);
    return PostLinesOn(task, lines, progress, context);
}

// ---- Line parsers ---------------------------------------------------------------------------

int ParseGroupCount(const char* line)
{
    if (line == nullptr) {
        return 0;
    }
    const char* first = strchr(line, ' ');
    if (first == nullptr) {
        return 0;
    }
    const char* second = strchr(first + 1, ' ');
    if (second == nullptr) {
        return 0;
    }
    // Each number starts after its blank and strtoll stops at the next one. For "misc.test 3002
    // 3000 y" high is 3002 and low 3000, so the result is 3002 - 3000 + 1 = 3.
    const long long high = strtoll(first + 1, nullptr, 10);
    const long long low = strtoll(second + 1, nullptr, 10);
    // The usual form of an empty group, such as high 0 and low 1, ends here with 0. Equal numbers
    // go on and count as one article.
    if (high < low) {
        return 0;
    }
    // In unsigned arithmetic: high - low cannot overflow there.
    const unsigned long long span = static_cast<unsigned long long>(high) - static_cast<unsigned long long>(low);
    // Tested before 1 is added: a span of 2147483646 still gives 2147483647, the largest int,
    // while one more would overflow and gives -1.
    if (span >= 0x7FFFFFFFull) {
        return -1;
    }
    return static_cast<int>(span + 1);
}

// ---- The report and shutdown ---------------------------------------------------------------

void ReportNntp(const char* path)
{
    FILE* file = path != nullptr ? fopen(path, "w") : nullptr;
    if (file == nullptr) {
        return;
    }
    NntpTaskList& list = TaskList();
    {
        // Held for the whole walk, so no task can leave the list, and so be destroyed, while its
        // fields are printed.
        std::lock_guard<std::mutex> hold(list.lock);
        if (list.head == nullptr) {
            fputs("There are no NNTP connections.\n", file);
        }
        for (Nntp* task = list.head; task != nullptr; task = NntpTaskList::Next(task)) {
            NntpSession* session = task->GetSession();
            // A session that has passed to another task is printed as 0 and not active, so it does
            // not show up under two tasks.
            const bool ours = session != nullptr && session->GetOwner() == task;
            fprintf(file, "Oig=%lX, Session=%lX, Active=%d, Itime=%d, Busy=%d, Online=%d, Err=%s\n",
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(task->GetOwner())),
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ours ? session : nullptr)),
                    ours && session->IsActive() ? 1 : 0, 0, task->GetReportBusy(), task->IsOnline() ? 1 : 0,
                    task->GetErrorText());
        }
    }
    fclose(file);
}

void FreeNntpTasks()
{
    NntpTaskList& list = TaskList();
    Nntp* listTask = nullptr;
    Nntp* postTask = nullptr;
    std::vector<Nntp*> tasks;
    {
        std::lock_guard<std::mutex> hold(list.lock);
        for (Nntp* task = list.head; task != nullptr; task = NntpTaskList::Next(task)) {
            // Only the pointers are copied, and they are used after the lock is let go. No owner
            // may delete its task while this function runs.
            tasks.push_back(task);
        }
        listTask = list.listTask;
        postTask = list.postTask;
        // The slots are emptied under the lock, so nobody can fetch a task that is about to be
        // deleted.
        list.listTask = nullptr;
        list.postTask = nullptr;
    }
    // Released outside the list lock: giving back a session takes the
    // session lock.
    for (Nntp* task : tasks) {
        // The two program-wide tasks are left out because their destructors release them just
        // below.
        if (task != listTask && task != postTask) {
            task->Release();
        }
    }
    // Deleted before the lock is taken again, since each destructor unlinks its task under that
    // same lock. A slot that was never used is null, and deleting null does nothing.
    delete listTask;
    delete postTask;
    std::lock_guard<std::mutex> hold(list.lock);
    list.Clear();
}

int CountNntpTasks()
{
    NntpTaskList& list = TaskList();
    std::lock_guard<std::mutex> hold(list.lock);
    int n = 0;
    for (Nntp* task = list.head; task != nullptr; task = NntpTaskList::Next(task)) {
        n++;
    }
    return n;
}

namespace {

// The program-wide task in slot, made on first use.
Nntp* ProgramTask(Nntp* NntpTaskList::*slot, bool online, bool send)
{
    NntpTaskList& list = TaskList();
    // Held from the test of the slot until it is filled, so two threads asking at the same time
    // cannot both make a task; the second waits and then finds the first one's.
    std::lock_guard<std::mutex> making(list.creation);
    {
        std::lock_guard<std::mutex> hold(list.lock);
        if (list.*slot != nullptr) {
            return list.*slot;
        }
    }
    // Made outside the list lock: the constructor links itself under it.
    Nntp* task = new Nntp(online, send, nullptr);
    std::lock_guard<std::mutex> hold(list.lock);
    list.*slot = task;
    return task;
}

}  // namespace

// The pointer stays good until FreeNntpTasks deletes the task; a call after that would make a new
// one.
Nntp* GetGroupListTask() { return ProgramTask(&NntpTaskList::listTask, true, false); }

Nntp* GetPostingTask() { return ProgramTask(&NntpTaskList::postTask, false, true); }

TaskStatus& GetGroupListStatus()
{
    // One object for the whole program, made on the first call, so callers may keep the reference.
    static TaskStatus status;
    return status;
}
