/*
 * Lets the user pick an .nzb file, shows a summary of it and passes its path with a set of option
 * bits to m_sender. OnInitDialog must come before Run, as it loads the stored options and does the
 * first parse. ParseNzbFile fills the read-only controls and decides through m_rarSet and m_tsSet
 * whether post-processing is offered; OnQueue takes the path and the check boxes back out of the
 * controls, stores the options and sends. m_busy keeps handlers from starting inside one another,
 * m_closed ends Run, and m_exitCode carries the outcome to the program.
 */
#include "ui/nzbtool/CVantleNzbDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/ExpandableString.h"
#include "core/Paths.h"
#include "core/Registry.h"
#include "core/memalloc.h"
#include "decoding/NzbClass.h"
#include "nzbtool/NzbRequest.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WaitCursor.h"
#include "ui/base/WindowServices.h"

namespace {

constexpr const char* kRarBoxCaption = "RAR file processing";
constexpr const char* kRarCheckCaption = "Decompress RAR files";
constexpr const char* kTsBoxCaption = "Transport Stream File Set Processing";
constexpr const char* kTsCheckCaption = "Combine transport stream sections";
constexpr const char* kCannotOpenTitle = "Cannot open .nzb file";
constexpr const char* kInvalidText = "This is not a valid .nzb file";
constexpr const char* kInvalidTitle = "Error parsing .nzb file";
constexpr const char* kTooLongText = "The path of this .nzb file is too long.";

// Sets flag for the lifetime of the object.
class BusyScope
{
public:
    // The destructor clears the flag instead of restoring its earlier value, so two scopes on one
    // flag must not nest: the inner one would end the busy state early. The handlers test m_busy
    // first for this reason.
    explicit BusyScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~BusyScope() { m_flag = false; }
    // A copy would clear the flag when it dies, while the first object still lives.
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& m_flag;
};

// At most limit bytes of text; a cut inside a UTF-8 sequence moves back to
// its first byte, so a UTF-8 text stays valid.
std::string_view CutText(const char* text, size_t limit)
{
    std::string_view whole(text ? text : "");
    if (whole.size() <= limit)
        return whole;
    size_t end = limit;
    // Bytes of the form 10xxxxxx continue a UTF-8 sequence, and a sequence has at most three of
    // them. With limit 550 and a two-byte letter at 549 and 550, whole[550] is a continuation, end
    // moves to 549 and the letter is dropped whole. Reading whole[end] stays in range because the
    // text is longer than limit here.
    for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(whole[end]) & 0xC0) == 0x80; ++back)
        --end;
    // Still on a continuation byte after three steps back: the text is not UTF-8, so it is cut at
    // limit exactly.
    if ((static_cast<unsigned char>(whole[end]) & 0xC0) == 0x80)
        end = limit;
    return whole.substr(0, end);
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    // With equal lengths settled first, the loop can index both texts by i.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are folded, without the locale; other bytes have to match exactly.
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// An 8-bit text of "\r\n"-ended lines for a multi-line edit: each line decoded
// on its own (one Windows-1252 subject leaves the UTF-8 ones alone).
QString DisplayLines(const char* text, size_t length)
{
    QString shown;
    std::string_view rest(text ? text : "", text ? length : 0);
    while (!rest.empty()) {
        // A last line without "\r\n" gives npos: substr then takes the whole remainder, and rest
        // becomes empty, which ends the loop.
        size_t end = rest.find("\r\n");
        std::string line(rest.substr(0, end));
        shown += DisplayString(line.c_str());
        shown += QLatin1Char('\n');
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    }
    // Removes the one newline added after the last line, which would show as an empty line at the
    // end of the edit.
    if (shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    return shown;
}

// The inverse of EditPath: decodeName here and encodeName there turn the file system's bytes into
// edit text and back.
QString PathText(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

void ErrorBox(QWidget* parent, const std::string& text, const char* caption)
{
    ShowBox(parent, text.c_str(), caption, MessageBoxIcon::Error, MessageBoxButtons::Ok);
}

}  // namespace

// The unit is chosen before rounding: 1500000 gives "1.5 MB", but 999960 is still below 1e6 and
// gives "1000.0 KB". Below 1000, %lf prints six decimals, so 999 becomes "999.000000 bytes".
std::string FormatNzbTotalSize(double bytes)
{
    char text[64];
    if (bytes >= 1e9)
        std::snprintf(text, sizeof text, "%.1lf GB", bytes / 1e9);
    else if (bytes >= 1e6)
        std::snprintf(text, sizeof text, "%.1lf MB", bytes / 1e6);
    else if (bytes >= 1000)
        std::snprintf(text, sizeof text, "%.1lf KB", bytes / 1000);
    else
        std::snprintf(text, sizeof text, "%lf bytes", bytes);
    return text;
}

QIcon VantleNzbIcon()
{
    // A down arrow over a sheet: "a file to fetch".
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 60, 110), 1.5));
    painter.setBrush(QColor(240, 244, 250));
    painter.drawRect(QRectF(6.5, 3.5, 19, 25));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 110, 200));
    painter.drawRect(QRectF(13, 8, 6, 9));
    QPolygonF arrow;
    arrow << QPointF(9, 16) << QPointF(23, 16) << QPointF(16, 25);
    painter.drawPolygon(arrow);
    // Painting has to end before the icon copies the pixmap; a pixmap should not be copied while a
    // painter is active on it.
    painter.end();
    return QIcon(pixmap);
}

// ---- The dialog ---------------------------------------------------------------

CVantleNzbDlg::CVantleNzbDlg(const std::string& path, QWidget* parent) : QDialog(parent), m_initialPath(path)
{
    setObjectName(QStringLiteral("CVantleNzbDlg"));
    setWindowTitle(QStringLiteral("Vantle NZB File Downloader"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(VantleNzbIcon());
    // OnQueue sends through m_sender alone, so a sender set later replaces the real request
    // without touching the rest of the dialog.
    m_sender = [](const std::string& nzbPath, int options, std::string& replyText) {
        return SendNzbRequest(nzbPath, options, replyText);
    };

    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("The VantleNzb program queues for download by Vantle the files described by a .nzb file."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* fileBox = new QGroupBox(QStringLiteral("NZB file whose contents are to be downloaded"), this);
    auto* fileRow = new QHBoxLayout(fileBox);
    m_path = new QLineEdit(fileBox);
    m_setFileName = new QPushButton(QStringLiteral("Set file name"), fileBox);
    m_browse = new QPushButton(QStringLiteral("Browse"), fileBox);
    // Push buttons in a QDialog are auto-default unless told otherwise and would take over Enter
    // when focused. Turning it off here and on the buttons below leaves Enter to m_queue.
    m_setFileName->setAutoDefault(false);
    m_browse->setAutoDefault(false);
    fileRow->addWidget(m_path, 1);
    fileRow->addWidget(m_setFileName);
    fileRow->addWidget(m_browse);
    layout->addWidget(fileBox);

    auto* summaryBox = new QGroupBox(QStringLiteral("Summary of files described by the .nzb file"), this);
    auto* summaryColumn = new QVBoxLayout(summaryBox);
    // The loop goes over the addresses of the members so that it can assign them; summaryBox owns
    // the edits it creates.
    for (QLineEdit** line : {&m_fileCount, &m_partCount, &m_totalSize}) {
        *line = new QLineEdit(summaryBox);
        (*line)->setReadOnly(true);
        summaryColumn->addWidget(*line);
    }
    layout->addWidget(summaryBox);

    auto* filesBox = new QGroupBox(QStringLiteral("Files described by the .nzb file that will be downloaded"), this);
    auto* filesColumn = new QVBoxLayout(filesBox);
    m_fileList = new QPlainTextEdit(filesBox);
    m_fileList->setReadOnly(true);
    m_fileList->setLineWrapMode(QPlainTextEdit::NoWrap);
    filesColumn->addWidget(m_fileList);
    // Stretch 3 here against 1 for the newsgroups: of the spare height the file list gets three
    // times as much.
    layout->addWidget(filesBox, 3);

    auto* groupsBox = new QGroupBox(QStringLiteral("Newsgroups where the files are located"), this);
    auto* groupsColumn = new QVBoxLayout(groupsBox);
    m_groupList = new QPlainTextEdit(groupsBox);
    m_groupList->setReadOnly(true);
    m_groupList->setLineWrapMode(QPlainTextEdit::NoWrap);
    groupsColumn->addWidget(m_groupList);
    layout->addWidget(groupsBox, 1);

    m_setBox = new QGroupBox(QString::fromLatin1(kRarBoxCaption), this);
    auto* setRow = new QHBoxLayout(m_setBox);
    m_process = new QCheckBox(QString::fromLatin1(kRarCheckCaption), m_setBox);
    m_deleteParts = new QCheckBox(QStringLiteral("Delete sections after decompressing"), m_setBox);
    setRow->addWidget(m_process);
    setRow->addWidget(m_deleteParts);
    setRow->addStretch(1);
    layout->addWidget(m_setBox);

    auto* buttons = new QHBoxLayout;
    m_queue = new QPushButton(QStringLiteral("Queue for download"), this);
    m_tag = new QPushButton(QStringLiteral("Tag for later download"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_queue->setDefault(true);
    m_tag->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(m_queue);
    buttons->addWidget(m_tag);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);

    // One table serves both directions: Control() finds a widget by its id, and the "controlId"
    // property set below gives the id for a widget.
    m_controls = {{kNzbIdCancel, m_cancel},
                  {kNzbIdPath, m_path},
                  {kNzbIdQueue, m_queue},
                  {kNzbIdFileCount, m_fileCount},
                  {kNzbIdPartCount, m_partCount},
                  {kNzbIdTotalSize, m_totalSize},
                  {kNzbIdFileList, m_fileList},
                  {kNzbIdGroupList, m_groupList},
                  {kNzbIdSetFileName, m_setFileName},
                  {kNzbIdProcess, m_process},
                  {kNzbIdDeleteParts, m_deleteParts},
                  {kNzbIdSetBox, m_setBox},
                  {kNzbIdTag, m_tag},
                  {kNzbIdBrowse, m_browse}};
    for (const auto& [id, widget] : m_controls)
        widget->setProperty("controlId", id);

    connect(m_queue, &QPushButton::clicked, this, [this] { OnQueue(false); });
    connect(m_tag, &QPushButton::clicked, this, [this] { OnQueue(true); });
    // Goes through reject() and not straight to OnCancel(), so a click during a parse or a request
    // is ignored.
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_setFileName, &QPushButton::clicked, this, [this] { OnSetFileName(); });
    connect(m_browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    // clicked is emitted for a click but not for setChecked(), which is why ShowOptions sets the
    // enabled state itself.
    connect(m_process, &QCheckBox::clicked, this, [this] { m_deleteParts->setEnabled(m_process->isChecked()); });

    resize(620, 640);
}

CVantleNzbDlg::~CVantleNzbDlg() = default;

QWidget* CVantleNzbDlg::Control(int id) const
{
    auto found = m_controls.find(id);
    return found == m_controls.end() ? nullptr : found->second;
}

void CVantleNzbDlg::OnInitDialog()
{
    WaitCursor wait;
    uint32_t stored = 0;
    // A value that cannot be read gives kNzbDefaultOptions, with both post-processing boxes
    // ticked.
    m_options = GetRegDword(kNzbFlagsValue, &stored) ? stored : kNzbDefaultOptions;
    ShowOptions();
    m_path->setText(PathText(m_initialPath));
    // ParseNzbFile gets the original bytes and not the text of the edit, so this first parse does
    // not depend on the conversion to QString and back.
    ParseNzbFile(m_initialPath);
}

int CVantleNzbDlg::Run()
{
    // Also the result when the dialog is already closed on entry and the loop never runs.
    int result = kNzbIdCancel;
    while (!m_closed) {
        // Shown to a user, the dialog runs until one of its handlers closes it.
        const bool shown = !IsBoxLogOn() && !IsBoxScriptActive();
        result = RunModalDialog(this, kNzbIdCancel);
        // With a user, the button signals have already called the handlers. Passing the result on
        // to Press as well would run an action twice.
        if (shown)
            break;
        // Without a user nothing clicks the buttons, so the answer is carried out here. A failed
        // OnQueue or a kNzbIdSetFileName leaves m_closed false, and the loop asks for the next
        // answer.
        Press(result);
    }
    return result;
}

void CVantleNzbDlg::Press(int id)
{
    switch (id) {
    case kNzbIdQueue: OnQueue(false); break;
    case kNzbIdTag: OnQueue(true); break;
    case kNzbIdSetFileName: OnSetFileName(); break;
    // Ids without a case, kNzbIdBrowse among them, cancel. That closes the dialog, so an
    // unexpected answer cannot keep Run looping.
    default: OnCancel(); break;
    }
}

void CVantleNzbDlg::ShowOptions()
{
    m_deleteParts->setChecked((m_options & kNzbOptionDeleteParts) != 0);
    m_process->setChecked((m_options & kNzbOptionProcess) != 0);
    // Deleting sections depends on processing them. The box is merely disabled and keeps its tick,
    // which TakeOptions still reads.
    m_deleteParts->setEnabled(m_process->isChecked());
}

uint32_t CVantleNzbDlg::TakeOptions() const
{
    // Starts from m_options so that bits without a check box survive. With m_options 7, m_process
    // ticked and m_deleteParts not: 7 without bits 1 and 2 is 4, and adding 1 gives 5.
    uint32_t options = m_options & ~(kNzbOptionProcess | kNzbOptionDeleteParts);
    if (m_process->isChecked())
        options |= kNzbOptionProcess;
    if (m_deleteParts->isChecked())
        options |= kNzbOptionDeleteParts;
    return options;
}

void CVantleNzbDlg::StoreOptions() { WriteRegDword(kNzbFlagsValue, m_options); }

void CVantleNzbDlg::ResetControls()
{
    // Has to come before the setEnabled calls, because ShowOptions may enable m_deleteParts again.
    // It also puts the ticks back to m_options, dropping changes not yet taken over.
    ShowOptions();
    m_process->setEnabled(false);
    m_deleteParts->setEnabled(false);
    m_setBox->setEnabled(false);
    m_fileCount->clear();
    m_partCount->clear();
    m_totalSize->clear();
    m_fileList->clear();
    m_groupList->clear();
    // Stays disabled until a parse gets through to its end.
    m_queue->setEnabled(false);
}

std::string CVantleNzbDlg::EditPath() const { return QFile::encodeName(m_path->text()).toStdString(); }

void CVantleNzbDlg::ParseNzbFile(const std::string& path)
{
    // Held until the function returns, error boxes included, so that a handler called from their
    // event loop finds m_busy set.
    BusyScope busy(m_busy);
    WaitCursor wait;
    ResetControls();
    // No file named: nothing has gone wrong yet.
    m_exitCode = kNzbExitCancelled;
    // An empty path leaves the cleared controls and no message, as when the program starts without
    // an argument.
    if (path.empty())
        return;
    // Every way out before the summary is shown is a file that is no .nzb to hand over.
    m_exitCode = kNzbExitNotNzb;
    // The longest path accepted has kNzbPathSize - 1 bytes; OnQueue applies the same limit.
    if (path.size() >= kNzbPathSize) {
        ErrorBox(this, kTooLongText, kCannotOpenTitle);
        return;
    }
    // Case does not matter, so "LIST.NZB" passes.
    if (!EqualsIgnoringAsciiCase(NzbGetExtension(path, kNzbPathSize, true), "nzb")) {
        ErrorBox(this, "This is not a .nzb file", "Bad file type");
        return;
    }
    const std::string cannotOpen = "Unable to open " + path;
    // A file larger than the reader takes is refused before it is read.
    const int64_t size = CheckFile(path.c_str());
    if (size < 0) {
        ErrorBox(this, cannotOpen, kCannotOpenTitle);
        return;
    }
    // The cast needs the test for a negative size above; -1 would become a huge unsigned number
    // and be reported as an invalid file instead of one that cannot be opened.
    if (static_cast<uint64_t>(size) > kNzbMaxTextBytes) {
        ErrorBox(this, kInvalidText, kInvalidTitle);
        return;
    }
    char* text = ReadFileString(path.c_str(), false);
    if (!text) {
        ErrorBox(this, cannotOpen, kCannotOpenTitle);
        return;
    }
    NzbClass nzb;
    bool parsed = nzb.Parse(text, nullptr, nullptr);
    // The text is ours to release and goes right after parsing, whatever the result. Summarize
    // therefore has to work from what nzb itself holds.
    memfree(text);
    int files = 0;
    int parts = 0;
    int64_t totalSize = 0;
    NzbFileEntry* fileList = nullptr;
    NzbGroupEntry* groupList = nullptr;
    // If Parse fails, Summarize is not called and both lists are still null. If Summarize fails,
    // whatever it has put into them is released here.
    if (!parsed || !nzb.Summarize(&files, &parts, &totalSize, &fileList, &groupList)) {
        FreeNzbFileList(fileList);
        FreeNzbGroupList(groupList);
        ErrorBox(this, kInvalidText, kInvalidTitle);
        return;
    }

    char line[200];
    std::snprintf(line, sizeof line, "Number of files that will be downloaded: %d", files);
    m_fileCount->setText(QString::fromLatin1(line));
    std::snprintf(line, sizeof line, "Total number of message parts: %d", parts);
    m_partCount->setText(QString::fromLatin1(line));
    std::snprintf(line, sizeof line, "Total size of files to be downloaded: %s",
                  FormatNzbTotalSize(static_cast<double>(totalSize)).c_str());
    m_totalSize->setText(QString::fromLatin1(line));

    // The file list; the first file whose name shows a RAR member or a
    // transport-stream section decides the kind of set.
    m_rarSet = false;
    m_tsSet = false;
    ExpandableString fileText(10000, 5000);
    int number = 0;
    for (NzbFileEntry* entry = fileList; entry; entry = entry->next) {
        ++number;
        std::string fileLine(std::to_string(number));
        // Pads the number to three places so the subjects line up: 7 becomes "  7" and 42 becomes
        // " 42", while 1000 stays as it is.
        if (fileLine.size() < 3)
            fileLine.insert(0, 3 - fileLine.size(), ' ');
        fileLine += ":  ";
        fileLine += CutText(entry->subject, 550);
        fileLine += "\r\n";
        // Works on the finished line, with the number in front and the line end already in place.
        NzbStripPartCounter(fileLine);
        fileText.AddString(fileLine.c_str());
        // The search ends with the first file that matches. As RAR is tested before transport
        // stream, at most one of the two flags gets set.
        if (!m_rarSet && !m_tsSet) {
            std::string name;
            int part = 1;
            int total = 1;
            // Needed for name alone; part and total are not used further.
            NzbFileNameFromSubject(CutText(entry->subject, 299), name, part, total);
            if (NzbIsRarExtension(NzbGetExtension(name, kNzbPathSize, false)))
                m_rarSet = true;
            else if (NzbIsTsName(name))
                m_tsSet = true;
        }
    }
    m_fileList->setPlainText(DisplayLines(fileText.GetBuffer(), fileText.GetLength()));

    ExpandableString groupText(1000, 1000);
    for (NzbGroupEntry* entry = groupList; entry; entry = entry->next) {
        groupText.AddString("  ");
        groupText.AddString(std::string(CutText(entry->name, 99)).c_str());
        groupText.AddString("\r\n");
    }
    m_groupList->setPlainText(DisplayLines(groupText.GetBuffer(), groupText.GetLength()));
    // The lists belong to this function once Summarize has succeeded. There is no return between
    // that point and here, and both texts are built by now.
    FreeNzbFileList(fileList);
    FreeNzbGroupList(groupList);

    // For other files the box keeps the disabled state from ResetControls, and OnQueue leaves both
    // processing bits out.
    if (m_rarSet || m_tsSet) {
        m_setBox->setTitle(QString::fromLatin1(m_rarSet ? kRarBoxCaption : kTsBoxCaption));
        m_process->setText(QString::fromLatin1(m_rarSet ? kRarCheckCaption : kTsCheckCaption));
        m_setBox->setEnabled(true);
        m_process->setEnabled(true);
        m_deleteParts->setEnabled(m_process->isChecked());
    }
    m_queue->setEnabled(true);
    // Takes back kNzbExitNotNzb: from here on, closing the window without queueing counts as
    // cancelled.
    m_exitCode = kNzbExitCancelled;
}

void CVantleNzbDlg::OnSetFileName()
{
    // A second ParseNzbFile inside a running one would clear m_busy when it returns, with the
    // outer one still at work.
    if (m_busy)
        return;
    ParseNzbFile(EditPath());
}

void CVantleNzbDlg::OnBrowse()
{
    if (m_busy)
        return;
    std::vector<char> chosen(4096);
    // Without a choice the path and the summary shown stay as they are.
    if (!ChooseFileName("Select NZB file", "nzb|*.nzb", "", "nzb", "", chosen.data(), chosen.size()))
        return;
    std::string path(chosen.data());
    m_path->setText(PathText(path));
    ParseNzbFile(path);
}

void CVantleNzbDlg::OnQueue(bool tagForLater)
{
    if (m_busy)
        return;
    std::string path = EditPath();
    // Drops trailing blanks and tabs, so a path of blanks alone counts as empty. Leading ones are
    // kept, since they can belong to a file name.
    while (!path.empty() && (path.back() == ' ' || path.back() == '\t'))
        path.pop_back();
    if (path.empty()) {
        m_exitCode = kNzbExitNotNzb;
        ShowBox(this, "You must specify the name of a file", "No file name", MessageBoxIcon::Warning,
                MessageBoxButtons::Ok);
        m_path->setFocus();
        return;
    }
    // Vantle opens the file from its own working folder: send the full path.
    if (path.front() != '/') {
        std::vector<char> folder(4096);
        // folder[1] is zero only when the folder is "/", which already ends in a slash: "/" and
        // "a.nzb" give "/a.nzb", while "/home" gets a slash in between. If getcwd fails, the path
        // stays relative.
        if (getcwd(folder.data(), folder.size()))
            path = std::string(folder.data()) + (folder[1] ? "/" : "") + path;
    }
    // Checked after the folder is put in front, as that can push a short name over the limit.
    if (path.size() >= kNzbPathSize) {
        m_exitCode = kNzbExitNotNzb;
        ShowBox(this, kTooLongText, kCannotOpenTitle, MessageBoxIcon::Warning, MessageBoxButtons::Ok);
        return;
    }
    if (!FileExists(path.c_str())) {
        m_exitCode = kNzbExitNotNzb;
        ShowBox(this, "The specified file does not exist", "No file", MessageBoxIcon::Warning, MessageBoxButtons::Ok);
        return;
    }

    m_options = TakeOptions();
    // Without a set there is nothing to process, so both bits go, even if the disabled boxes show
    // ticks: options 3 become 0, or 4 when tagging for later.
    if (!m_rarSet && !m_tsSet)
        m_options &= ~(kNzbOptionProcess | kNzbOptionDeleteParts);
    // The bit is set or cleared explicitly because m_options may still hold it from the registry
    // or from an earlier attempt.
    if (tagForLater)
        m_options |= kNzbOptionTagOnly;
    else
        m_options &= ~kNzbOptionTagOnly;
    // Stored before the request, so the choice is kept even when the request fails.
    StoreOptions();

    std::string reply;
    {
        // The block ends before the result is shown: the notice disappears, the wait cursor goes
        // and m_busy is cleared before a message box opens.
        BusyScope busy(m_busy);
        CQueueingMsg notice(this);
        if (!IsBoxLogOn() && !IsBoxScriptActive()) {
            notice.show();
            // Gives the notice a chance to be painted before the request starts. Leaving out user
            // input keeps a waiting click from reaching a handler in this pass.
            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        WaitCursor wait;
        m_exitCode = m_sender(path, static_cast<int>(m_options), reply);
    }
    // On failure the dialog stays open with m_closed false, so the user, or the next answer in
    // Run, can try again. The reply text is the message in both outcomes.
    if (m_exitCode != kNzbExitQueued) {
        ErrorBox(this, reply, "Error queueing files for download by Vantle");
        return;
    }
    ShowBox(this, reply.c_str(), "Files were queued for download by Vantle", MessageBoxIcon::None,
            MessageBoxButtons::Ok);
    Close(QDialog::Accepted);
}

void CVantleNzbDlg::OnCancel()
{
    // Cancel keeps the ticks too. m_exitCode is left alone, so the program still reports what
    // became of the last file read or sent.
    m_options = TakeOptions();
    StoreOptions();
    Close(QDialog::Rejected);
}

void CVantleNzbDlg::reject()
{
    // Esc and the window's close button arrive here as well as Cancel. Closing during a request
    // would end the dialog while OnQueue is still using it.
    if (m_busy)
        return;
    OnCancel();
}

void CVantleNzbDlg::Close(int result)
{
    // Set before done() so that Run stops looping. done() does not pass through reject(), so
    // OnCancel is not entered a second time.
    m_closed = true;
    done(result);
}

void CVantleNzbDlg::OnAbout()
{
    CAboutDlg about(this);
    RunModalDialog(&about, QDialog::Accepted);
}

void CVantleNzbDlg::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(QStringLiteral("&About VantleNzb..."), this, [this] { OnAbout(); });
    // exec() blocks until the menu closes, so the menu can live on the stack.
    menu.exec(event->globalPos());
}

// ---- The notice and the about box --------------------------------------------------

CQueueingMsg::CQueueingMsg(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("CQueueingMsg"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->addWidget(new QLabel(QStringLiteral("Queueing files for download by Vantle..."), this));
    // Not modal: OnQueue shows the notice with show() and goes on to the request while it is
    // visible.
    setModal(false);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CAboutDlg"));
    setWindowTitle(QStringLiteral("About VantleNzb"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(VantleNzbIcon().pixmap(32, 32));
    row->addWidget(icon);
    row->addWidget(new QLabel(QStringLiteral("VantleNzb Version 1.0"), this), 1);
    layout->addLayout(row);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    // accept() ends the modal run that OnAbout starts.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
}
