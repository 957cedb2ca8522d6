#include "ui/shell/Splash.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QThread>

#include <string>
#include <vector>

#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/eioclass.h"
#include "newsgroups/NgTable.h"
#include "shell/App.h"

QImage LoadBmpFile(const char* path)
{
    // Read through the file layer, then let QImage decode and check the
    // headers: a damaged offset or size gives no picture, never a read past the data.
    eioclass file;
    if (!path || !file.Open(path, "rb", false, false, false))
        return QImage();
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    for (;;) {
        int64_t n = file.Read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() > 64u * 1024 * 1024)
            return QImage();
    }
    file.Close();
    // The pixels must start after the two headers and inside the file: a
    // damaged offset is refused here, whatever the decoder would make of it.
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M')
        return QImage();
    const uint32_t pixels = static_cast<uint32_t>(bytes[10]) | static_cast<uint32_t>(bytes[11]) << 8 |
                            static_cast<uint32_t>(bytes[12]) << 16 | static_cast<uint32_t>(bytes[13]) << 24;
    if (pixels < 26 || pixels >= bytes.size())
        return QImage();
    QImage image;
    if (!image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "BMP"))
        return QImage();
    return image;
}

QString SplashBitmapPath() { return QString::fromStdString(ResourceFilePath("SPLASH.BMP")); }

splash::splash(const char* bitmapPath)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_picture = LoadBmpFile(bitmapPath);
    resize(10, 10);
}

void splash::ShowCentred()
{
    if (m_picture.isNull())
        return;
    setFixedSize(m_picture.size());
    QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                  : QRect(0, 0, 1024, 768);
    move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
    show();
    raise();
    repaint();
}

void splash::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
}

void RunSplashWait(bool always, bool (*isLoaded)(), int minimumMs, const char* bitmapPath)
{
    auto loaded = [isLoaded] { return isLoaded ? isLoaded() : g_NgTable.IsLoaded(); };
    if (g_Stopping.load())
        return;
    if (!always && loaded()) {
        WriteTraceFile("ngwait", "Finished");
        return;
    }
    const QByteArray path = bitmapPath ? QByteArray(bitmapPath) : SplashBitmapPath().toLocal8Bit();
    splash window(path.constData());
    window.ShowCentred();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QElapsedTimer started;
    started.start();
    for (;;) {
        if (loaded() && started.elapsed() >= minimumMs)
            break;
        WriteTraceFile("ngwait", "Splash wait");
        if (g_Stopping.load())
            break;
        // Paint and timer events only: the frame is not interactive yet, so
        // no click or key may reach it while the list loads.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
        QThread::msleep(50);
    }
    QApplication::restoreOverrideCursor();
    window.hide();
    WriteTraceFile("ngwait", "Finished");
}
