#include "ui/shell/JobNotices.h"

#include <QCoreApplication>
#include <QEvent>
#include <atomic>

#include "download/JobOutcomes.h"
#include "ui/shell/Tray.h"
#include "ui/transfer/CShowQueue.h"

namespace {

QEvent::Type JobOutcomeEventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// One finished job, carried from the recording worker to the window thread.
class JobOutcomeEvent : public QEvent
{
public:
    explicit JobOutcomeEvent(JobOutcome outcome) : QEvent(JobOutcomeEventType()), m_outcome(std::move(outcome)) {}
    const JobOutcome& Outcome() const { return m_outcome; }

private:
    JobOutcome m_outcome;
};

// The object the listener posts to. Set before the listener is installed and
// cleared after its removal, which waits for the calls under way.
std::atomic<JobNotices*> g_notices{nullptr};

void PostOutcome(const JobOutcome& outcome)
{
    if (JobNotices* notices = g_notices.load())
        QCoreApplication::postEvent(notices, new JobOutcomeEvent(outcome));
}

}  // namespace

std::string JobNoticeText(const JobOutcome& outcome) { return outcome.name + ": " + DescribeJobOutcome(outcome); }

JobNotices::JobNotices(QObject* frame) : QObject(frame)
{
    setObjectName(QStringLiteral("JobNotices"));
    g_notices.store(this);
    InstallJobOutcomeListener(&PostOutcome);
}

JobNotices::~JobNotices()
{
    InstallJobOutcomeListener(nullptr);
    JobNotices* self = this;
    g_notices.compare_exchange_strong(self, nullptr);
}

void JobNotices::customEvent(QEvent* event)
{
    if (event->type() == JobOutcomeEventType())
        Show(static_cast<JobOutcomeEvent*>(event)->Outcome());
}

void JobNotices::Show(const JobOutcome& outcome)
{
    const std::string text = JobNoticeText(outcome);
    const bool failed = outcome.state == JobState::Failed;
    // A line of the download level: an active download's line still comes
    // first; a failed job's line stays as long as any error.
    m_status.SetActive(kTaskLevelDownload);
    m_status.SetFinal(text.c_str(), failed ? kTaskError : kTaskCompleted);
    if (CShowQueue* window = CShowQueue::Instance())
        window->AddJobOutcome(outcome);
    if (auto* tray = parent() != nullptr ? parent()->findChild<TrayIcon*>(QStringLiteral("TrayIcon")) : nullptr)
        tray->ShowNotice(QString::fromStdString(text), failed);
}
