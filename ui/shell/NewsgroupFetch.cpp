/*
 * Runs one newsgroup list request on a worker thread and shows its progress in a window. The
 * constructor marks the fetch as running and starts the worker, which calls the installed fetcher
 * and leaves its status and error text in a State that both sides hold. Two timers on the window
 * thread read the progress: one refreshes the count, the other turns the finished status into the
 * result and clears the busy flag. A normal end is therefore noticed only while events are
 * processed, so a caller waiting for the result must keep the event loop running.
 */
#include "ui/shell/NewsgroupFetch.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <mutex>

#include "core/NumberFormat.h"
#include "newsgroups/NgTable.h"
#include "transfer/Nntp.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"

namespace {
constexpr int kCountTimerMs = 500;
constexpr int kStatusTimerMs = 10;

// Built on first use, so a fetcher can be installed even during static initialisation.
NewsgroupFetcher& Fetcher()
{
    static NewsgroupFetcher fetcher;
    return fetcher;
}

std::atomic<bool> g_gettingNewsgroups{false};
// Also -1 before the first fetch, so -1 by itself does not prove that one is running.
std::atomic<int> g_fetchResult{-1};
}  // namespace

// Shared by the window and its worker, so that a worker left to finish after
// the window went never reaches freed memory.
struct CNgGet::State
{
    std::atomic<bool> abort{false};
    std::atomic<bool> done{false};
    std::atomic<int> status{-1};
    mutable std::mutex textLock;
    std::string errorText;
};

void SetNewsgroupFetcher(NewsgroupFetcher fetcher) { Fetcher() = std::move(fetcher); }

bool HasNewsgroupFetcher() { return static_cast<bool>(Fetcher()); }

NewsgroupFetcher NewsClientFetcher()
{
    return [](sib* server, bool fullList, bool markNew, const std::atomic<bool>& abort, std::string& errorText) {
        // One fetch at a time uses the task: a worker left to finish by a
        // closed window must be over before the next one starts.
        static std::mutex busy;
        // Tries the lock without waiting, so a second request fails at once with status 1 instead
        // of blocking its worker. The lock is held until the lambda returns, which keeps the error
        // text from being replaced by another fetch before it is copied.
        std::unique_lock<std::mutex> hold(busy, std::try_to_lock);
        if (!hold.owns_lock()) {
            errorText = "The previous newsgroup list request is still ending";
            return 1;
        }
        Nntp* task = GetGroupListTask();
        task->SetAbortSource(&abort);
        // markNew matters only for the full list; the request for new names does not take it.
        const int status = fullList ? GetGroupList(task, server, markNew) : GetNewNamesThread(task, server);
        // The flag lives in the window's State, which may be freed once the worker ends, while the
        // task lives on and must not keep the pointer.
        task->SetAbortSource(nullptr);
        errorText = task->GetErrorText();
        return status;
    };
}

bool IsGettingNewsgroups() { return g_gettingNewsgroups.load(std::memory_order_acquire); }

int NewsgroupFetchResult() { return g_fetchResult.load(std::memory_order_acquire); }

bool RefuseWhileGettingNewsgroups(QWidget* window)
{
    if (!IsGettingNewsgroups())
        return false;
    ShowBox(window,
            "This operation may not be performed while you are getting the list of newsgroups from a news "
            "server.\n\nPlease wait until all of the newsgroup names have been received and then try this operation "
            "again.",
            "Not allowed while getting newsgroup names", MessageBoxIcon::Information, MessageBoxButtons::Ok);
    return true;
}

CNgGet::CNgGet(sib* server, bool fullList, bool markNew, QWidget* parent)
    : QDialog(parent), m_state(std::make_shared<State>())
{
    setObjectName(QStringLiteral("CNgGet"));
    setWindowTitle(QStringLiteral("Getting newsgroup list"));
    auto* layout = new QVBoxLayout(this);
    m_title = new QLineEdit(this);
    m_title->setReadOnly(true);
    const QString name = DisplayString(server != nullptr ? SibDisplayName(server) : "");
    m_title->setText(fullList ? QStringLiteral("Getting newsgroup list for %1").arg(name)
                              : QStringLiteral("Getting new newsgroups on %1").arg(name));
    layout->addWidget(m_title);
    auto* form = new QFormLayout();
    m_count = new QLineEdit(this);
    m_count->setReadOnly(true);
    m_count->setText(QStringLiteral("0"));
    form->addRow(QStringLiteral("Newsgroup count:"), m_count);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &CNgGet::reject);
    layout->addWidget(buttons);

    // These resets come before the worker starts, so they cannot wipe out names it has already
    // counted.
    g_NgTable.handledNames.store(0);
    g_fetchResult.store(-1, std::memory_order_release);
    g_gettingNewsgroups.store(true, std::memory_order_release);
    m_timer.setInterval(kCountTimerMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { ShowCount(); });
    m_timer.start();
    m_statusTimer.setInterval(kStatusTimerMs);
    connect(&m_statusTimer, &QTimer::timeout, this, [this] { CheckStatus(); });
    m_statusTimer.start();

    // A copy, so installing another fetcher later does not touch the one this worker is calling.
    NewsgroupFetcher fetcher = Fetcher();
    std::shared_ptr<State> state = m_state;
    const bool started = m_worker.Start("NgGetFetch", [fetcher, state, server, fullList, markNew] {
        std::string text;
        int status = 1;
        if (fetcher)
            status = fetcher(server, fullList, markNew, state->abort, text);
        {
            std::lock_guard<std::mutex> lock(state->textLock);
            state->errorText = text;
        }
        // Text and status are stored before done, so a reader that sees done with acquire order
        // also sees both of them complete.
        state->status.store(status, std::memory_order_release);
        state->done.store(true, std::memory_order_release);
    });
    if (!started) {
        // No thread to be had: a fetch that failed at once, as without a fetcher.
        state->status.store(1, std::memory_order_release);
        state->done.store(true, std::memory_order_release);
    }
}

CNgGet::~CNgGet()
{
    m_timer.stop();
    m_statusTimer.stop();
    // Destroyed before CheckStatus took over the status, the fetch counts as failed.
    if (m_result == -1)
        m_result = 0;
    g_fetchResult.store(m_result, std::memory_order_release);
    m_state->abort.store(true, std::memory_order_release);
    // The window thread waits only a bounded time; a worker that overstays
    // keeps its share of the state and ends on its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
    while (!m_state->done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Setting done is the last step of the worker function, so the join has next to nothing left
    // to wait for.
    if (m_state->done.load(std::memory_order_acquire))
        m_worker.Join();
    else
        m_worker.Detach();
    g_gettingNewsgroups.store(false, std::memory_order_release);
}

std::string CNgGet::ErrorText() const
{
    std::lock_guard<std::mutex> lock(m_state->textLock);
    return m_state->errorText;
}

QString CNgGet::TitleLine() const { return m_title->text(); }

QString CNgGet::CountText() const { return m_count->text(); }

void CNgGet::reject()
{
    // The window stays until the worker reports, so the caller sees the
    // interrupted fetch's own status.
    m_state->abort.store(true, std::memory_order_release);
}

void CNgGet::ShowCount()
{
    char text[32];
    const int handled = g_NgTable.handledNames.load();
    // The clamp keeps a negative count from wrapping when it is made unsigned: -1 would become
    // 4294967295, but shows as 0.
    FormatNumberCommas(static_cast<uint32_t>(handled < 0 ? 0 : handled), text, 1, sizeof text);
    m_count->setText(QString::fromLatin1(text));
}

void CNgGet::CheckStatus()
{
    // Once m_result is set, a further call does nothing, so the hand-over below happens a single
    // time.
    if (m_result != -1 || !m_state->done.load(std::memory_order_acquire))
        return;
    // The count timer may lag by up to half a second, so the final number is shown here.
    ShowCount();
    // What the listing added is now part of the table.
    g_NgTable.SetLoaded();
    // The meaning flips here: status 0 becomes result 1, and a failure status such as 1 becomes
    // result 0.
    m_result = m_state->status.load(std::memory_order_acquire) == 0 ? 1 : 0;
    g_gettingNewsgroups.store(false, std::memory_order_release);
    g_fetchResult.store(m_result, std::memory_order_release);
    m_timer.stop();
    m_statusTimer.stop();
}
