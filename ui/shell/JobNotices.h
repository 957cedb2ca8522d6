#pragma once
// Where the user learns that a download job ended: the finished jobs of the
// Download Queue window, a task status line that the status bar shows, and a
// notification of the tray icon while the icon is shown. The object lives with
// the main frame (a child of it); while it exists it is the engine's job
// outcome listener, and each outcome recorded on a worker reaches it on the
// window thread as a typed event.
#include <QObject>
#include <string>

#include "core/TaskStatus.h"

struct JobOutcome;
class TrayIcon;

// The line a finished job shows: "<name>: repaired", "<name>: complete",
// "<name>: failed: <reason>".
std::string JobNoticeText(const JobOutcome& outcome);

class JobNotices : public QObject
{
    Q_OBJECT

public:
    // Listens for outcomes until destroyed; frame owns the object and its tray
    // icon (the child named "TrayIcon"), if any, shows the notifications.
    explicit JobNotices(QObject* frame);
    ~JobNotices() override;
    JobNotices(const JobNotices&) = delete;
    JobNotices& operator=(const JobNotices&) = delete;

    // Shows the outcome everywhere the user looks (window thread).
    void Show(const JobOutcome& outcome);
    // The status line the outcomes are shown on.
    const TaskStatus& StatusLine() const { return m_status; }

protected:
    void customEvent(QEvent* event) override;

private:
    TaskStatus m_status;
};
