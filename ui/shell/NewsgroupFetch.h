#pragma once
// Fetching a server's newsgroup list: the progress window "Getting newsgroup
// list" that runs the fetch on a worker thread, the program-wide busy flag
// and result word, and the refusal shown to commands that must wait for it.
//
// The fetch itself (LIST or NEWGROUPS over the news client, names added to the
// newsgroup table) belongs to the news client; it installs it here with
// SetNewsgroupFetcher. With none installed the main frame shows that the
// progress window is not built yet and reports a failed fetch.
#include <QDialog>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/WorkerThread.h"

class QLineEdit;
class sib;

// Runs on the fetch's worker thread: the full list (fullList, markNew passed
// on to the table's full listing as the new-mask choice) or only the names new
// since the server's last check. Returns 0 on success, else a failure status
// with its text in errorText; ends early when abort is raised.
using NewsgroupFetcher = std::function<int(sib* server, bool fullList, bool markNew, const std::atomic<bool>& abort,
                                           std::string& errorText)>;
// Installs the fetcher (an empty one removes it). Window thread.
void SetNewsgroupFetcher(NewsgroupFetcher fetcher);
bool HasNewsgroupFetcher();
// The news client's fetcher: LIST or NEWGROUPS on the program-wide
// newsgroup-list task, the window's Cancel read as the task's abort.
NewsgroupFetcher NewsClientFetcher();

// A newsgroup list fetch is running (set while a progress window's worker runs).
bool IsGettingNewsgroups();
// The result word: -1 while a fetch runs, then 1 success, 0 failure.
int NewsgroupFetchResult();

// When a newsgroup list is being fetched: shows "This operation may not be
// performed while you are getting the list of newsgroups..." over window and
// returns true. Otherwise false.
bool RefuseWhileGettingNewsgroups(QWidget* window);

// The progress window of one fetch. The caller makes it modeless, waits until
// Result() is no longer -1 (or the program stops) and destroys it. Cancel, Esc
// and the close box ask the worker to stop; the window stays until the worker
// reported. Destroying it while the worker still runs stops the worker and
// waits a bounded time for it; a worker that does not end by then is left to
// finish on its own (it holds its own share of the state).
class CNgGet : public QDialog
{
    Q_OBJECT
public:
    CNgGet(sib* server, bool fullList, bool markNew, QWidget* parent = nullptr);
    ~CNgGet() override;
    CNgGet(const CNgGet&) = delete;
    CNgGet& operator=(const CNgGet&) = delete;

    // -1 while running, 1 success, 0 failure.
    int Result() const { return m_result; }
    // The worker's failure text (complete once Result() is not -1).
    std::string ErrorText() const;
    // The title line: "Getting newsgroup list for %s" or "Getting new newsgroups on %s".
    QString TitleLine() const;
    // The names-handled count as shown ("1,234").
    QString CountText() const;

    // How long destruction waits for a worker asked to stop.
    static constexpr int kStopWaitMs = 5000;

    void reject() override;

private:
    struct State;
    void ShowCount();
    void CheckStatus();

    std::shared_ptr<State> m_state;
    WorkerThread m_worker;
    QTimer m_timer;        // the count, twice a second
    QTimer m_statusTimer;  // the worker's status, so its end is reported at once
    QLineEdit* m_title = nullptr;
    QLineEdit* m_count = nullptr;
    int m_result = -1;
};
