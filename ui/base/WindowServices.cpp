/*
 * Answers engine requests for boxes, file and folder pickers, help pages and event pumping, and
 * gives window code its placements, text fitting, .bmp loading and open-file dialogs. A request
 * decodes its char texts on the calling thread, runs on the window thread through OnWindowThread,
 * and copies a chosen path back as UTF-8 once the wait ends. One services object, made by the
 * first install and kept afterwards, serves later installs too; installing and removing change its
 * main window and its registration. While a box script or the box log is on, the pickers answer as
 * if cancelled, except that a running step file keeps the open-file dialogs available.
 */
#include "ui/base/WindowServices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/FileNames.h"
#include "core/Paths.h"
#include "core/ProgramFlags.h"
#include "core/eioclass.h"
#include "platform/ErrorBox.h"
#include "ui/base/MessageBox.h"

namespace {

// Runs work on the window thread and returns its answer; from another thread
// the request is queued and waited for, or given up with fallback once the
// program stops (the window thread may be waiting for this very worker then).
template <typename Result, typename Work>
Result OnWindowThread(Work work, Result fallback)
{
    // Without an application object there is no event loop that could run queued work, so the
    // fallback is the answer.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return fallback;
    // On the window thread the work must run directly: queueing it and then waiting would block
    // the very loop that has to run it.
    if (QThread::currentThread() == app->thread())
        return work();
    // Owned jointly by the waiting caller and the queued lambda. A caller that gives up returns
    // while its work may still be queued; the late answer then lands in this block and not in a
    // stack frame that is gone. For the same reason work is captured by copy, so callers must
    // capture values in it, not pointers to their own locals.
    struct Shared
    {
        std::mutex guard;
        std::condition_variable done;
        bool finished = false;
        Result result;
    };
    auto shared = std::make_shared<Shared>();
    shared->result = fallback;
    QMetaObject::invokeMethod(
        app,
        [shared, work]() mutable {
            // The work runs before the mutex is taken. A box can stay open for minutes, and the
            // waiting thread needs the mutex back after each timeout to look at g_Stopping.
            Result answer = work();
            std::lock_guard<std::mutex> hold(shared->guard);
            shared->result = answer;
            shared->finished = true;
            shared->done.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> hold(shared->guard);
    // Testing finished first covers an answer that arrives before the wait starts, and wake-ups
    // without a cause. Setting g_Stopping does not notify this condition variable, so the 100 ms
    // limit is what gets the flag noticed, about a tenth of a second later at worst.
    while (!shared->finished) {
        if (g_Stopping.load(std::memory_order_acquire))
            return fallback;
        shared->done.wait_for(hold, std::chrono::milliseconds(100));
    }
    return shared->result;
}

// Writes at most size - 1 bytes and a closing zero; with a null out or size 0 nothing is written.
// The limit counts UTF-8 bytes, not characters: an é uses two of them.
void CopyOut(const QString& text, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    QByteArray bytes = text.toUtf8();
    std::snprintf(out, size, "%s", bytes.constData());
}

// Tries three folders around the program path in order, and the first that is a directory wins.
// canonicalPath resolves the ".." of the third candidate. An empty result means no help folder was
// found, which OpenHelpTopic tests for.
QString HelpFolder()
{
    char program[kPathSize] = {};
    GetProgramPath(program, sizeof(program));
    const QString base = QString::fromUtf8(program);
    for (const QString& candidate : {base + QStringLiteral("/help"), base + QStringLiteral("/resources/help"),
                                     base + QStringLiteral("/../resources/help")})
        if (QFileInfo(candidate).isDir())
            return QDir(candidate).canonicalPath();
    return QString();
}

// Looks the services up at each call and keeps no pointer to them, so an error goes to whichever
// services are installed at that moment.
class QtErrorBoxHandler final : public ErrorBoxHandler
{
public:
    void ShowError(const char* title, const char* text) override { GetWindowServices()->ShowError(title, text); }
};

// Held by install and remove while they touch g_services and the two registrations, so the two
// cannot interleave.
std::mutex g_installGuard;
QtWindowServices* g_services = nullptr;
QtErrorBoxHandler g_errorHandler;

// Atomic, so that it can be set on one thread and read on another without a lock.
std::atomic<bool> g_stepFileRunning{false};

// Nobody is there to choose a file: a box script or the box log without a
// step file that answers the dialog.
bool FileDialogRefused() { return !IsStepFileRunning() && (IsBoxScriptActive() || IsBoxLogOn()); }

// The file dialogs' common form: Qt's own dialog (its controls have the
// names a step file uses, and it hides the filter list's pattern parts) with
// the filter list of DialogFilter.
void PrepareFileDialog(QFileDialog& dialog, const char* filter)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(DialogFilter(filter));
}

}  // namespace

QtWindowServices::QtWindowServices(QWidget* mainWindow) : m_mainWindow(mainWindow) {}

void QtWindowServices::SetMainWindow(QWidget* mainWindow) { m_mainWindow = mainWindow; }

// Called inside the work that runs on the window thread, so a queued request gets the main window
// as it is when the box opens, not as it was when the request was made.
QWidget* QtWindowServices::Owner() const { return m_mainWindow; }

MessageBoxResult QtWindowServices::ShowMessageBox(const char* text, const char* caption, MessageBoxIcon icon,
                                                  MessageBoxButtons buttons)
{
    // Decoded before queueing: the lambda then owns its texts, and the caller's char buffers may
    // vanish if the caller gives up waiting.
    const QString t = DisplayString(text);
    const QString c = DisplayString(caption);
    // The answer when the box cannot be shown is the one that agrees to nothing: No for the two
    // sets with Yes and No, Cancel for the remaining sets such as RetryCancel. A box with just Ok
    // has no refusal, so it gives Ok.
    MessageBoxResult fallback = buttons == MessageBoxButtons::Ok ? MessageBoxResult::Ok
                                : buttons == MessageBoxButtons::YesNo || buttons == MessageBoxButtons::YesNoCancel
                                    ? MessageBoxResult::No
                                    : MessageBoxResult::Cancel;
    return OnWindowThread<MessageBoxResult>(
        [this, t, c, icon, buttons] { return ShowBox(Owner(), t, c, icon, buttons); }, fallback);
}

bool QtWindowServices::AskQuestion(const char* text, const char* caption)
{
    // Anything but Yes is false, so the No that ShowMessageBox falls back to while the program
    // stops counts as a refusal.
    return ShowMessageBox(text, caption, MessageBoxIcon::Question, MessageBoxButtons::YesNo) == MessageBoxResult::Yes;
}

// folder is input and output: it holds the start folder on entry and is overwritten when a folder
// is picked. After a cancel or a refusal it is unchanged, which ChooseDataFolder relies on.
bool QtWindowServices::SelectDirectory(const char* title, char* folder, size_t size)
{
    const QString t = DisplayString(title);
    const QString start = QString::fromUtf8(folder);
    QString chosen = OnWindowThread<QString>(
        [this, t, start] {
            // An empty string stands for "nothing chosen" in all three cases: unattended run,
            // cancelled dialog and stopping program.
            if (IsBoxScriptActive() || IsBoxLogOn())
                return QString();
            return QFileDialog::getExistingDirectory(Owner(), t, start, QFileDialog::ShowDirsOnly);
        },
        QString());
    if (chosen.isEmpty())
        return false;
    CopyOut(chosen, folder, size);
    return true;
}

bool QtWindowServices::ChooseSaveFileName(const char* title, const char* filter, const char* initialName,
                                          const char* initialFolder, char* out, size_t size)
{
    const QString t = DisplayString(title);
    // A copy the queued lambda can own. A null filter becomes an empty one, which DialogFilter
    // turns into its "All files" entry.
    const QByteArray f(filter ? filter : "");
    QFileInfo name(QString::fromUtf8(initialName ? initialName : ""));
    // A given initialFolder beats the folder inside initialName. With "/tmp/a.nzb" and "/home/u"
    // the dialog starts at "/home/u/a.nzb"; without initialFolder it starts at "/tmp/a.nzb".
    QString folder = initialFolder && *initialFolder ? QString::fromUtf8(initialFolder) : name.path();
    const QString start = QDir(folder).filePath(name.fileName());
    // Just the part after the last dot ("gz" for "a.tar.gz"). As the default suffix it is added
    // when the user types a name without an extension.
    const QString suffix = name.suffix();
    QString chosen = OnWindowThread<QString>(
        [this, t, f, start, suffix] {
            if (IsBoxScriptActive() || IsBoxLogOn())
                return QString();
            QFileDialog dialog(Owner(), t, start);
            PrepareFileDialog(dialog, f.constData());
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            if (!suffix.isEmpty())
                dialog.setDefaultSuffix(suffix);
            dialog.selectFile(QFileInfo(start).fileName());
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
                return QString();
            return dialog.selectedFiles().front();
        },
        QString());
    if (chosen.isEmpty())
        return false;
    CopyOut(chosen, out, size);
    return true;
}

void QtWindowServices::ChooseDataFolder(char* folder, size_t size)
{
    // The proposal stands unless the user picks another folder.
    char chosen[kPathSize];
    // SelectDirectory gets a buffer of kPathSize, so a picked path is cut to the caller's size in
    // the final copy and not before.
    std::snprintf(chosen, sizeof(chosen), "%s", folder ? folder : "");
    if (SelectDirectory("Vantle data folder", chosen, sizeof(chosen)))
        std::snprintf(folder, size, "%s", chosen);
}

void QtWindowServices::PumpWaitingMessages()
{
    // On other threads, or without an application, this does nothing. On the window thread event
    // handlers run inside this call, so a long loop must expect its windows and shared state to
    // have changed when it returns.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtWindowServices::OpenHelpTopic(int topic)
{
    // The bool is there because OnWindowThread needs a result type; the answer is dropped, so a
    // missing help folder passes silently.
    OnWindowThread<bool>(
        [topic] {
            const QString folder = HelpFolder();
            if (folder.isEmpty())
                return false;
            // Topic 12 asks for "12.html" in the help folder; zero and negative topics ask for
            // "index.html". A numbered page that does not exist also ends at the index.
            QString page = topic > 0 ? QStringLiteral("%1/%2.html").arg(folder).arg(topic)
                                     : QStringLiteral("%1/index.html").arg(folder);
            if (!QFileInfo::exists(page))
                page = QStringLiteral("%1/index.html").arg(folder);
            if (IsBoxScriptActive() || IsBoxLogOn())
                return true;
            // A local page through the desktop opener, never a shell.
            return QDesktopServices::openUrl(QUrl::fromLocalFile(page));
        },
        false);
}

void QtWindowServices::ShowError(const char* title, const char* text)
{
    // The order changes here: ShowError takes the title first, ShowMessageBox the text first.
    ShowMessageBox(text, title, MessageBoxIcon::Error, MessageBoxButtons::Ok);
}

void InstallQtWindowServices(QWidget* mainWindow)
{
    std::lock_guard<std::mutex> hold(g_installGuard);
    // Never freed: a worker may still be inside a call when the program ends.
    if (!g_services)
        g_services = new QtWindowServices(mainWindow);
    else
        g_services->SetMainWindow(mainWindow);
    // The services are registered before the error handler, because the handler forwards to them.
    InstallWindowServices(g_services);
    InstallErrorBoxHandler(&g_errorHandler);
}

void RemoveQtWindowServices()
{
    std::lock_guard<std::mutex> hold(g_installGuard);
    InstallWindowServices(nullptr);
    InstallErrorBoxHandler(nullptr);
    // The object outlives its removal, so its window pointer is cleared: a call still under way
    // must not use a destroyed main window as its parent.
    if (g_services)
        g_services->SetMainWindow(nullptr);
}

// ---- Window placements ---------------------------------------------------------

namespace {
PlacementRect WorkAreaOf(QWidget* window)
{
    // Falls back from the window's own screen to the primary one, then to a fixed 1024 x 768 area,
    // so callers get a usable rectangle even without a screen.
    QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // right and bottom lie one past the last pixel. A 1920-pixel-wide area at left 0 gives right =
    // 1920, where QRect::right() would say 1919; widths can then be taken as right - left.
    return PlacementRect{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
}
}  // namespace

bool LoadWindowPlacement(const char* name, QWidget* window)
{
    if (!window)
        return false;
    const PlacementRect area = WorkAreaOf(window);
    WindowPlacement stored;
    if (!ReadWindowPlacement(name, &stored)) {
        PlacementRect r = DefaultPlacement(area);
        window->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
        // Clears a minimized or maximized state so that the default rectangle is what the user
        // sees; other state bits are kept.
        window->setWindowState(window->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
        return false;
    }
    PlacementRect r = FitPlacementToWorkArea(PlacementRect{stored.left, stored.top, stored.right, stored.bottom}, area);
    // An empty or inverted rectangle is not applied: the window keeps its present geometry, and
    // the stored maximized state is still set below.
    if (r.right > r.left && r.bottom > r.top)
        window->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    // The state follows the geometry, so that a maximized window has the stored rectangle to go
    // back to when it is restored.
    Qt::WindowStates state = window->windowState() & ~Qt::WindowMinimized;
    state = stored.maximized ? (state | Qt::WindowMaximized) : (state & ~Qt::WindowMaximized);
    window->setWindowState(state);
    return true;
}

bool SaveWindowPlacement(const char* name, QWidget* window, bool themeCorrection)
{
    if (!window)
        return false;
    // For a maximized or minimized window this is the rectangle it returns to, not the one it
    // covers now. Where Qt has no valid normal geometry, the current geometry is used.
    const QRect normal = window->normalGeometry().isValid() ? window->normalGeometry() : window->geometry();
    WindowPlacement placement;
    const Qt::WindowStates state = window->windowState();
    if (state & Qt::WindowMinimized) {
        placement.minimized = 1;
        // A window minimized from the maximized state records both flags. LoadWindowPlacement
        // ignores minimized but uses maximized, so the window comes back maximized.
        placement.maximized = (state & Qt::WindowMaximized) ? 1 : 0;
    } else if (state & Qt::WindowMaximized) {
        placement.maximized = 1;
    }
    placement.left = normal.left();
    placement.top = normal.top();
    // Same one-past-the-end edges as WorkAreaOf: left 100 and width 800 store right 900, and
    // loading gets 900 - 100 = 800 back.
    placement.right = normal.left() + normal.width();
    placement.bottom = normal.top() + normal.height() - (themeCorrection ? ThemeCaptionCorrection() : 0);
    return WriteWindowPlacement(name, placement);
}

// ---- Texts and pictures -----------------------------------------------------------

int FitTextToWidth(const QFontMetrics& metrics, int width, const char* text, int count, char* out, int size)
{
    if (!out || size <= 0)
        return 0;
    // Ends out at once, so the later returns of 0 leave an empty string and not old content.
    out[0] = 0;
    if (!text || count <= 0)
        return 0;
    // strnlen stops at 498, so a longer or unterminated text is not read past that point, and a
    // count larger than the text is cut to its real length.
    int n = std::min({count, 498, static_cast<int>(strnlen(text, 498))});
    while (n > 0 && text[n - 1] == ' ')
        --n;
    // Measures the decoded text, since DisplayString can turn several bytes into one character.
    auto widthOf = [&metrics](const char* t, int length) {
        return metrics.horizontalAdvance(DisplayString(std::string(t, static_cast<size_t>(length)).c_str()));
    };
    // n < size, not <=, keeps one place for the closing zero.
    if (n < size && widthOf(text, n) <= width) {
        std::memcpy(out, text, static_cast<size_t>(n));
        out[n] = 0;
        return n;
    }
    // Four places are set aside for the three dots and the closing zero: size 20 leaves 16 for
    // text, and 16 + 3 + 1 = 20. With size below 4, keep starts negative, the loop is skipped and
    // out stays empty.
    int keep = std::min(n, size - 4);
    for (; keep >= 0; --keep) {
        // Moves back over blanks and dots so the ellipsis joins a word: "Re: foo. bar" with keep 8
        // is "Re: foo.", cut becomes 7 and the result is "Re: foo...".
        int cut = keep;
        while (cut > 0 && (text[cut - 1] == ' ' || text[cut - 1] == '.'))
            --cut;
        std::string candidate(text, static_cast<size_t>(cut));
        candidate += "...";
        // keep == 0 accepts the bare "..." without measuring it, so even a width too small for the
        // dots gives a result.
        if (keep == 0 || widthOf(candidate.c_str(), static_cast<int>(candidate.size())) <= width - 3) {
            std::snprintf(out, static_cast<size_t>(size), "%s", candidate.c_str());
            return static_cast<int>(std::strlen(out));
        }
    }
    return 0;
}

namespace {
// Builds the value from single bytes, so neither the alignment of p nor the machine's byte order
// matters. The cast before each shift keeps a high top byte out of a sign bit.
uint32_t Le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

constexpr int64_t kBmpMaxBytes = 256LL * 1024 * 1024;
}  // namespace

QImage LoadBmpFile(const char* path, BmpInfoHeader* header, bool stored)
{
    if (!path || !*path)
        return QImage();
    eioclass file;
    if (!file.Open(path, "rb", stored, stored, false))
        return QImage();
    const int64_t length = file.GetLength();
    // 54 is the 14-byte file header plus the 40-byte bitmap header. This minimum is what allows
    // every fixed-offset read below, the last of which ends at byte 54.
    if (length < 54 || length > kBmpMaxBytes) {
        file.Close();
        return QImage();
    }
    QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
    int64_t got = 0;
    // Read may deliver less than asked, so it is repeated until the length is reached; 0 or a
    // negative count ends the loop, and the short total is then refused.
    while (got < length) {
        int64_t n = file.Read(bytes.data() + got, length - got);
        if (n <= 0)
            break;
        got += n;
    }
    file.Close();
    if (got != length)
        return QImage();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    // The pixel offset and the header sizes must lie inside the file: a
    // damaged file is refused before any decoder trusts them.
    const uint32_t pixelOffset = Le32(p + 10);
    // With the smallest accepted header, 40, the pixels can start at 54 at the earliest. The upper
    // limit on pixelOffset also keeps the subtraction in the row check from going below zero.
    const uint32_t headerSize = Le32(p + 14);
    if (p[0] != 'B' || p[1] != 'M' || headerSize < 40 || pixelOffset < 14 + headerSize ||
        pixelOffset >= static_cast<uint64_t>(length))
        return QImage();
    // Uncompressed pixel rows must all be there: the decoder would fill a
    // short file's missing rows with whatever it likes.
    const uint32_t compression = Le32(p + 30);
    const auto width = static_cast<int32_t>(Le32(p + 18));
    const auto height = static_cast<int32_t>(Le32(p + 22));
    const uint16_t bitCount = Le16(p + 28);
    // A negative height is accepted and means rows stored from the top down. INT32_MIN is refused
    // because it has no positive counterpart in 32 bits.
    if (width <= 0 || height == 0 || height == INT32_MIN || bitCount == 0 || bitCount > 32)
        return QImage();
    if (compression == 0 || compression == 3) {
        // Rows are padded to whole groups of 4 bytes: 10 pixels of 24 bits are 240 bits, (240 +
        // 31) / 32 = 8 groups, so 32 bytes. The 64-bit arithmetic holds the largest width and
        // height that pass the checks above.
        const uint64_t stride = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
        const uint64_t rows = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
        if (stride * rows > static_cast<uint64_t>(length) - pixelOffset)
            return QImage();
    }
    QImage image;
    if (!image.loadFromData(bytes, "BMP") || image.isNull())
        return QImage();
    // Filled after decoding has succeeded, so a refused file leaves the caller's struct as it was.
    if (header) {
        const unsigned char* h = p + 14;
        header->size = Le32(h);
        header->width = static_cast<int32_t>(Le32(h + 4));
        header->height = static_cast<int32_t>(Le32(h + 8));
        header->planes = Le16(h + 12);
        header->bitCount = Le16(h + 14);
        header->compression = Le32(h + 16);
        header->sizeImage = Le32(h + 20);
        header->xPelsPerMeter = static_cast<int32_t>(Le32(h + 24));
        header->yPelsPerMeter = static_cast<int32_t>(Le32(h + 28));
        header->clrUsed = Le32(h + 32);
        header->clrImportant = Le32(h + 36);
    }
    return image;
}

void DrawBitmap(QPainter& painter, const QImage& image, int x, int y, int srcX, int srcY)
{
    if (image.isNull())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Draws unscaled from the offset to the image's far edges: an image 100 wide with srcX 30
    // draws 70 columns. Override cursors form a stack, so the set and restore around this must
    // stay paired.
    painter.drawImage(QPoint(x, y), image, QRect(srcX, srcY, image.width() - srcX, image.height() - srcY));
    QApplication::restoreOverrideCursor();
}

// ---- Open-file dialogs ----------------------------------------------------------------

void SetStepFileRunning(bool on) { g_stepFileRunning.store(on); }

bool IsStepFileRunning() { return g_stepFileRunning.load(); }

QString DialogFilter(const char* filter)
{
    QStringList parts = QString::fromUtf8(filter && *filter ? filter : "All files|*.*").split(QLatin1Char('|'));
    QStringList out;
    // Steps over description and pattern pairs; a last part without a partner is dropped. A filter
    // with no '|' at all therefore gives no entry here and ends as "All files (*) (*)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        // "*.*" is every file here, names without an extension too.
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns)
            if (pattern.trimmed() == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        const QString matched = patterns.join(QLatin1Char(' '));
        // A description such as "All files (*.*)" shows its own patterns.
        const QString& description = parts[i];
        // "Text|*.txt;*.nfo" becomes "Text (*.txt *.nfo) (*.txt *.nfo)", while "All files
        // (*.*)|*.*" becomes "All files (*.*) (*)". Hiding the details removes the last
        // parentheses, so the user sees the first ones.
        const bool showsPatterns =
            description.trimmed().endsWith(QLatin1Char(')')) && description.contains(QLatin1Char('('));
        const QString shown =
            showsPatterns ? description.trimmed() : QStringLiteral("%1 (%2)").arg(description, matched);
        out.append(QStringLiteral("%1 (%2)").arg(shown, matched));
    }
    if (out.isEmpty())
        out.append(QStringLiteral("All files (*) (*)"));
    return out.join(QStringLiteral(";;"));
}

bool ChooseFileName(const char* title, const char* filter, const char* initialName, const char* defaultExt,
                    const char* initialFolder, char* out, size_t size)
{
    // Unlike the class's methods, this and ChooseFileNames create their dialog on the calling
    // thread, so both must be called on the window thread. A refusal leaves out untouched.
    if (!out || size == 0 || FileDialogRefused())
        return false;
    QFileDialog dialog(QApplication::activeWindow(), DisplayString(title),
                       QString::fromUtf8(initialFolder ? initialFolder : ""));
    PrepareFileDialog(dialog, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (defaultExt && *defaultExt)
        dialog.setDefaultSuffix(QString::fromUtf8(defaultExt));
    if (initialName && *initialName)
        dialog.selectFile(QString::fromUtf8(initialName));
    if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    CopyOut(dialog.selectedFiles().front(), out, size);
    return true;
}

QStringList ChooseFileNames(const char* title, const char* filter, const char* initialFolder)
{
    if (FileDialogRefused())
        return {};
    QFileDialog dialog(QApplication::activeWindow(), DisplayString(title),
                       QString::fromUtf8(initialFolder ? initialFolder : ""));
    PrepareFileDialog(dialog, filter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted)
        return {};
    QStringList files = dialog.selectedFiles();
    // DropDoubledExtension edits a zero-terminated char buffer in place, hence the writable copy.
    // Two or more selected paths are returned as the dialog gave them.
    if (files.size() == 1) {
        QByteArray path = files.front().toUtf8();
        std::vector<char> buffer(path.begin(), path.end());
        buffer.push_back(0);
        DropDoubledExtension(buffer.data());
        files[0] = QString::fromUtf8(buffer.data());
    }
    return files;
}
