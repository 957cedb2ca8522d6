#pragma once
// The one QApplication of the window tests. The test executable links
// gtest_main, so the application is made on first use (and once more by a
// global test environment before the first test runs), drawing offscreen.
//
// Include this header from every window test and call EnsureUiApplication()
// in a fixture or at the start of a test that makes widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <functional>

inline QApplication* EnsureUiApplication()
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return existing;
    // Window tests never need a display; a caller may still choose another platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "vantle_ui_tests";
    static char* argv[] = {name, nullptr};
    // Kept for the whole process: widgets of several tests and Qt's own
    // statics may still refer to it while the process ends.
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Runs the window thread's events until done() answers true or timeoutMs
// passes; the answer of done() at the end.
inline bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
        QThread::msleep(1);
    }
    return true;
}

namespace uitest_detail {
class UiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { EnsureUiApplication(); }
};
inline ::testing::Environment* const g_uiEnvironment = ::testing::AddGlobalTestEnvironment(new UiEnvironment);
}  // namespace uitest_detail
