#include "ui/transfer/CTestServ.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <cstdio>
#include <string>

#include "core/WorkerThread.h"
#include "transfer/Nntp.h"
#include "transfer/sib.h"
#include "ui/base/MessageBox.h"

namespace {

// How often the local loop looks whether the program stops.
constexpr int kStopCheckMs = 100;

}  // namespace

CTestServ::CTestServ(const QString& text, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Vantle"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Testing connection to news server..."), this));
    m_text = new QLineEdit(text, this);
    m_text->setObjectName(QStringLiteral("edit1017"));
    m_text->setReadOnly(true);
    layout->addWidget(m_text);
}

ServerTestResult RunServerConnectionTest(sib* server, QWidget* parent, const std::function<bool()>& stopping)
{
    ServerTestResult result;
    char text[300];
    std::snprintf(text, sizeof text, "Server: %s", SibDisplayName(server));
    // On the heap and watched: a frame closed without questions while the
    // test runs takes its children along.
    QPointer<CTestServ> box = new CTestServ(DisplayString(text), parent);
    box->setModal(false);
    box->show();
    QApplication::setOverrideCursor(Qt::WaitCursor);

    Nntp* task = GetGroupListTask();
    task->SetBusy(1);
    std::atomic<bool> done{false};
    QEventLoop loop;
    auto test = [&] {
        const int rc = task->Connect(server);
        result.connected = rc == 0;
        if (!result.connected) {
            result.errorText = task->GetErrorText();
            // A refused or failed connect may leave the client without a
            // text: the box still says what failed.
            if (result.errorText.empty())
                result.errorText = std::string("Unable to connect to ") + server->address;
        }
        DisconnectSession(task->GetSession(), 1);
        task->GiveBackSession();
        done.store(true);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    };
    WorkerThread worker;
    if (!worker.Start("TestServer", test))
        test();  // no thread to be had: the test runs here
    QTimer stopCheck;
    stopCheck.setInterval(kStopCheckMs);
    QObject::connect(&stopCheck, &QTimer::timeout, &loop, [&] {
        if (stopping && stopping())
            loop.quit();
    });
    stopCheck.start();
    if (!done.load() && !(stopping && stopping()))
        loop.exec();
    stopCheck.stop();
    result.stopped = !done.load();
    // The worker uses the server record and the task: it ends before either
    // may go (a stopping program makes its reads return at once).
    worker.Join();
    task->SetBusy(0);
    QApplication::restoreOverrideCursor();
    delete box.data();
    return result;
}
