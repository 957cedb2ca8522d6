/*
 * Asks where one stored file should go and copies it there. SaveStoredFileAs drives it: it calls
 * Prepare, then Ask, and saves when the answer is a save code. The panel's buttons end the dialog
 * through EndWith, which leaves code and path in members for Ask to read; other endings are worked
 * out in Ask from the dialog's result. The path comes back through the buffer given to Prepare,
 * which must therefore outlive Ask. The radio buttons write to the shared cfg as they are clicked,
 * so that choice stays even when the file is skipped.
 */
#include "ui/reader/CVtSaveAs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <cstring>

#include "core/WindowServices.h"
#include "core/cfgclass.h"
#include "interest/igclass.h"
#include "reader/SaveTargets.h"
#include "ui/base/MessageBox.h"

namespace {

// The registry value that keeps the dialog's place.
constexpr const char* kPlacementName = "SaveAsPos";
// Values of the existing-file setting the radio buttons stand for.
constexpr int kSettingReplace = 1;
constexpr int kSettingWarn = 2;
constexpr int kSettingUnique = 3;
// The result path when nothing is saved: the folder shown and this name.
constexpr const char* kFolderPlaceholder = "x.txt";

}  // namespace

CVtSaveAs::CVtSaveAs(QWidget* parent) : QFileDialog(parent)
{
    // AddPanel puts its widgets into the dialog's own grid layout, which exists when Qt draws the
    // dialog itself and not with a native one.
    setOption(QFileDialog::DontUseNativeDialog);
    // The existing-file rule of the panel decides what happens to an existing file.
    setOption(QFileDialog::DontConfirmOverwrite);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setNameFilter(QStringLiteral("All files (*)"));
    setLabelText(QFileDialog::Reject, QStringLiteral("Skip file"));
    setSizeGripEnabled(true);
    AddPanel();
    connect(this, &QFileDialog::directoryEntered, this, [this](const QString& folder) { m_folderShown = folder; });
}

CVtSaveAs::~CVtSaveAs() = default;

void CVtSaveAs::AddPanel()
{
    auto* panel = new QWidget(this);
    auto* rule = new QGroupBox(QStringLiteral("When a file with the same name exists"), panel);
    m_replace = new QRadioButton(QStringLiteral("Overwrite old file without warning"), rule);
    m_replace->setObjectName(QStringLiteral("2512"));
    m_warn = new QRadioButton(QStringLiteral("Warn before overwriting"), rule);
    m_warn->setObjectName(QStringLiteral("2513"));
    m_unique = new QRadioButton(QStringLiteral("Make the name unique by appending \"-nn\""), rule);
    m_unique->setObjectName(QStringLiteral("2514"));
    auto* ruleLayout = new QVBoxLayout(rule);
    ruleLayout->addWidget(m_replace);
    ruleLayout->addWidget(m_warn);
    ruleLayout->addWidget(m_unique);

    m_saveFile = new QPushButton(QStringLiteral("Save file"), panel);
    m_saveFile->setObjectName(QStringLiteral("2515"));
    m_saveAll = new QPushButton(QStringLiteral("Save all"), panel);
    m_saveAll->setObjectName(QStringLiteral("2516"));
    m_skip = new QPushButton(QStringLiteral("Skip this file"), panel);
    m_skip->setObjectName(QStringLiteral("2517"));
    m_cancelAll = new QPushButton(QStringLiteral("Cancel all"), panel);
    m_cancelAll->setObjectName(QStringLiteral("2518"));
    // Push buttons in a dialog are auto-default otherwise, and Enter could then trigger one of
    // these instead of the dialog's own button.
    for (QPushButton* b : {m_saveFile, m_saveAll, m_skip, m_cancelAll})
        b->setAutoDefault(false);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_saveFile);
    buttons->addWidget(m_saveAll);
    buttons->addWidget(m_skip);
    buttons->addWidget(m_cancelAll);
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(rule, 1);
    panelLayout->addLayout(buttons);

    // Qt's own dialog lays itself out on a grid: the panel takes a row below it.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(panel, grid->rowCount(), 0, 1, grid->columnCount());

    switch (SavingCopyMode()) {
    case kCopyReplace: m_replace->setChecked(true); break;
    case kCopyNoReplace: m_warn->setChecked(true); break;
    default: m_unique->setChecked(true); break;
    }
    // The button ids are the setting values themselves, so SetMode can store what idClicked
    // delivers: a click on "Warn before overwriting" passes 2.
    auto* group = new QButtonGroup(this);
    group->addButton(m_replace, kSettingReplace);
    group->addButton(m_warn, kSettingWarn);
    group->addButton(m_unique, kSettingUnique);
    connect(group, &QButtonGroup::idClicked, this, [this](int mode) { SetMode(mode); });

    connect(m_saveFile, &QPushButton::clicked, this, [this] { EndWith(kVtSaveFile); });
    connect(m_saveAll, &QPushButton::clicked, this, [this] { EndWith(kVtSaveAll); });
    connect(m_skip, &QPushButton::clicked, this, [this] { EndWith(kVtSkipFile); });
    connect(m_cancelAll, &QPushButton::clicked, this, [this] { EndWith(kVtCancelAll); });
}

void CVtSaveAs::SetMode(int mode)
{
    if (static_cast<int>(cfg.existingFileAction) == mode)
        return;
    cfg.existingFileAction = mode;
    cfg.MarkChanged();
}

// Resets what an earlier question left behind and keeps the result pointer without copying, so
// call it before each Ask. The buffer starts as an empty string.
void CVtSaveAs::Prepare(const char* storedPath, const char* startFolder, char* result, int size)
{
    m_result = result;
    m_resultSize = size;
    if (m_result != nullptr && m_resultSize > 0)
        m_result[0] = '\0';
    m_code = 0;
    m_chosen.clear();
    m_name = DisplayString(storedPath != nullptr ? FileNameFromPath(storedPath) : "");
    setWindowTitle(QStringLiteral("Specify where to store %1").arg(m_name));
    const int dot = m_name.lastIndexOf(QLatin1Char('.'));
    // A name typed without an extension gets the stored file's: "report.txt" has its last dot at
    // 6, so the suffix is "txt". A stored name without a dot clears it.
    setDefaultSuffix(dot >= 0 ? m_name.mid(dot + 1) : QString());
    m_folderShown = DisplayString(startFolder);
    // Trailing slashes go, but the size test keeps a lone "/" for the root folder.
    while (m_folderShown.size() > 1 && m_folderShown.endsWith(QLatin1Char('/')))
        m_folderShown.chop(1);
    setDirectory(m_folderShown);
    selectFile(m_name);
}

QString CVtSaveAs::ChosenPath() const
{
    const QStringList files = selectedFiles();
    if (files.isEmpty() || files.front().isEmpty())
        return QString();
    QString path = files.front();
    // A folder alone (no name typed) is no path to save to.
    if (QFileInfo(path).isDir())
        return QString();
    if (!path.contains(QLatin1Char('/')))
        path = m_folderShown + QLatin1Char('/') + path;
    return path;
}

// The selection is read before the dialog closes. A save code without a usable path becomes a
// skip, so a save code left in m_code always comes with a path.
void CVtSaveAs::EndWith(int code)
{
    m_chosen.clear();
    if (code == kVtSaveFile || code == kVtSaveAll) {
        m_chosen = ChosenPath();
        if (m_chosen.isEmpty())
            code = kVtSkipFile;
    }
    m_code = code;
    // done closes with the code itself, without the checks of the typed name that QFileDialog's
    // accept() makes.
    QFileDialog::done(code);
}

int CVtSaveAs::Ask()
{
    RestorePosition();
    const int result = RunModalDialog(this, QDialog::Rejected);
    StorePosition();

    int code = m_code;
    QString path = m_chosen;
    // Zero means that no panel button ended the dialog. Accepted then counts as saving this file,
    // a result within the range of panel codes is taken as it is, and anything else is a skip. The
    // range test needs kVtSaveFile to be the lowest code and kVtCancelAll the highest.
    if (code == 0) {
        // The dialog's own buttons, or a scripted answer.
        if (result == QDialog::Accepted)
            code = kVtSaveFile;
        else if (result >= kVtSaveFile && result <= kVtCancelAll)
            code = result;
        else
            code = kVtSkipFile;
        if (code == kVtSaveFile || code == kVtSaveAll) {
            path = ChosenPath();
            if (path.isEmpty())
                code = kVtSkipFile;
        }
    }
    if (code == kVtSkipFile || code == kVtCancelAll) {
        QString folder = m_folderShown;
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        // Skipping still reports the folder last shown: "/home/x" gives "/home/x/x.txt", which
        // SaveStoredFileAs passes on as the favourite folder.
        path = folder + QLatin1String(kFolderPlaceholder);
    }
    const QByteArray bytes = path.toUtf8();
    if (m_result != nullptr && m_resultSize > 0) {
        // Strictly less leaves room for the closing zero, which the + 1 copies along: a buffer of
        // 10 takes a path of 9 bytes, not of 10.
        if (bytes.size() < m_resultSize) {
            std::memcpy(m_result, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
        } else {
            // A path that does not fit names another file: nothing is saved.
            m_result[0] = '\0';
            if (code == kVtSaveFile || code == kVtSaveAll)
                code = kVtSkipFile;
        }
    }
    return code;
}

void CVtSaveAs::RestorePosition()
{
    WindowPlacement placement;
    if (!ReadWindowPlacement(kPlacementName, &placement))
        return;
    QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect work = screen->availableGeometry();
    int left = placement.left;
    int top = placement.top;
    // QRect's right() and bottom() name the last pixel inside, so + 1 gives the edge just past it:
    // a screen 1920 wide from 0 has right() 1919 and passes 1920.
    FitSaveAsPosition(work.left(), work.top(), work.right() + 1, work.bottom() + 1, &left, &top);
    move(left, top);
}

void CVtSaveAs::StorePosition()
{
    // move() places a window by its frame, so the frame's corner is stored; the corner of the
    // inner area would shift the dialog at each showing.
    const QRect frame = frameGeometry();
    WindowPlacement placement;
    placement.left = frame.left();
    placement.top = frame.top();
    placement.right = frame.left() + frame.width();
    placement.bottom = frame.top() + frame.height();
    WriteWindowPlacement(kPlacementName, placement);
}

// The code is preset to kVtCancelAll, which is what a caller gets when the group or path is
// missing and no dialog appears.
SaveOutcome SaveStoredFileAs(QWidget* parent, igclass* group, const char* storedPath, int* code)
{
    SaveOutcome outcome;
    if (code != nullptr)
        *code = kVtCancelAll;
    if (group == nullptr || storedPath == nullptr || storedPath[0] == '\0')
        return outcome;
    char start[kPathSize];
    group->GetFavoriteFolder(start, sizeof start);
    char result[kPathSize] = {};
    int answer;
    {
        CVtSaveAs dialog(parent);
        dialog.Prepare(storedPath, start, result, sizeof result);
        answer = dialog.Ask();
    }
    if (code != nullptr)
        *code = answer;
    // This runs for skipped and cancelled files too, so the folder the user browsed to is kept.
    // The buffer is empty when the path did not fit, and the favourite folder then stays as it
    // was.
    if (result[0] != '\0')
        group->SetFavoriteFolder(result);
    if (answer != kVtSaveFile && answer != kVtSaveAll) {
        // Skipping one file is not a cancel, so a caller working through several files can tell
        // the two apart.
        outcome.cancelled = answer == kVtCancelAll;
        return outcome;
    }
    outcome.chosen = 1;
    int error = 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool saved = SaveStoredFile(group, storedPath, result, false, true, &error);
    QApplication::restoreOverrideCursor();
    if (saved)
        outcome.saved = 1;
    else
        outcome.lastError = error;
    return outcome;
}
