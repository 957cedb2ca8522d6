#pragma once
// The window of VantleNzb: it reads one .nzb file, shows what it lists (the
// number of files, parts and bytes, the files and the newsgroups), lets the
// user choose the post-processing of the set and then hands the file to the
// running Vantle over the local channel, for download now or tagged for later.
#include <QDialog>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "nzbtool/NzbExitCode.h"

class QCheckBox;
class QIcon;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The dialog's controls.
enum VantleNzbControl : int
{
    kNzbIdCancel = 2,
    kNzbIdPath = 1000,       // edit: the .nzb path
    kNzbIdQueue = 1001,      // default button "Queue for download"
    kNzbIdFileCount = 1002,  // the three summary lines
    kNzbIdPartCount = 1003,
    kNzbIdTotalSize = 1004,
    kNzbIdFileList = 1005,     // one line per file
    kNzbIdGroupList = 1006,    // one line per newsgroup
    kNzbIdSetFileName = 1007,  // "Set file name"
    kNzbIdProcess = 1009,      // check box: decompress RAR / combine sections
    kNzbIdDeleteParts = 1010,  // check box: delete sections after decompressing
    kNzbIdSetBox = 1011,       // group box of the two check boxes
    kNzbIdTag = 1012,          // "Tag for later download"
    kNzbIdBrowse = 1013,       // "Browse"
};

// The option bits, as stored in the registry value "NzbFlags" and sent to Vantle.
inline constexpr uint32_t kNzbOptionProcess = 1;      // decompress RAR files / combine sections
inline constexpr uint32_t kNzbOptionDeleteParts = 2;  // delete the sections after decompressing
inline constexpr uint32_t kNzbOptionTagOnly = 4;      // tag for later instead of queueing
inline constexpr uint32_t kNzbDefaultOptions = 3;
inline constexpr const char* kNzbFlagsValue = "NzbFlags";

// The total size of an .nzb's files as shown: "%.1lf GB", "%.1lf MB",
// "%.1lf KB" in powers of 1000, or "%lf bytes" below 1000.
std::string FormatNzbTotalSize(double bytes);

// The request to Vantle: SendNzbRequest unless a test puts its own. Returns
// kNzbExitQueued or the exit code of the failure (nzbtool/NzbExitCode.h).
using NzbRequestSender = std::function<int(const std::string& path, int options, std::string& replyText)>;

class CVantleNzbDlg : public QDialog
{
    Q_OBJECT

public:
    // path: the program's first argument (may be empty).
    explicit CVantleNzbDlg(const std::string& path, QWidget* parent = nullptr);
    ~CVantleNzbDlg() override;

    // Reads "NzbFlags", shows the options and parses the path given at
    // construction. Call once, after the window services are installed.
    void OnInitDialog();

    // Shows the dialog and runs it until the user closes it, a request
    // succeeds or Cancel is taken. Without a user (VANTLE_BOX_LOG or a box
    // script) each answer for the dialog names the button pressed: 1001
    // queue, 1012 tag for later, anything else Cancel; a failed request asks
    // again. Returns the last answer.
    int Run();

    // The button handlers (public for the tests).
    void ParseNzbFile(const std::string& path);
    void OnSetFileName();
    void OnBrowse();
    void OnQueue(bool tagForLater);
    void OnCancel();
    void OnAbout();
    void Press(int id);

    QWidget* Control(int id) const;
    uint32_t Options() const { return m_options; }
    bool IsRarSet() const { return m_rarSet; }
    bool IsTsSet() const { return m_tsSet; }
    bool IsClosed() const { return m_closed; }
    // The program's exit code (nzbtool/NzbExitCode.h): what became of the
    // file the window last read or tried to hand over.
    int ExitCode() const { return m_exitCode; }
    void SetRequestSender(NzbRequestSender sender) { m_sender = std::move(sender); }

protected:
    void reject() override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void ResetControls();
    void ShowOptions();
    uint32_t TakeOptions() const;
    void StoreOptions();
    std::string EditPath() const;
    void Close(int result);

    std::string m_initialPath;
    uint32_t m_options = kNzbDefaultOptions;
    bool m_rarSet = false;
    bool m_tsSet = false;
    bool m_busy = false;  // a parse or a request is under way (the window pumps events)
    bool m_closed = false;
    int m_exitCode = kNzbExitCancelled;
    NzbRequestSender m_sender;

    QLineEdit* m_path = nullptr;
    QLineEdit* m_fileCount = nullptr;
    QLineEdit* m_partCount = nullptr;
    QLineEdit* m_totalSize = nullptr;
    QPlainTextEdit* m_fileList = nullptr;
    QPlainTextEdit* m_groupList = nullptr;
    QGroupBox* m_setBox = nullptr;
    QCheckBox* m_process = nullptr;
    QCheckBox* m_deleteParts = nullptr;
    QPushButton* m_queue = nullptr;
    QPushButton* m_tag = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_setFileName = nullptr;
    QPushButton* m_browse = nullptr;
    std::map<int, QWidget*> m_controls;
};

// The notice shown while the request is under way: "Queueing files for
// download by Vantle...".
class CQueueingMsg : public QDialog
{
    Q_OBJECT

public:
    explicit CQueueingMsg(QWidget* parent);
};

// "About VantleNzb": the program icon, "VantleNzb Version 1.0" and OK.
class CAboutDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent);
};

// The program's icon.
QIcon VantleNzbIcon();
