#pragma once
// A reading window: one stored message outside the main window, with its own
// menu bar (menu 144 for the row modes, 194 for the record modes), the
// "Standard" toolbar, a status bar, the header pane CMsgHdWnd and the text
// CMsgView. It walks through its opener's rows (next, previous, next thread)
// or shows one record, and acts on the shown message (delete, move to a
// folder, save, print, attached files, replies, block sender, address book).
//
// Files: CMsgRead.cpp (creation, layout, showing, navigation, closing),
// CMsgReadCommands.cpp (the commands acting on the message),
// CMsgReadLinks.cpp (what the window asks of the program's other parts).
#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ui/reader/ReadingWindowOwner.h"

class CMsgHdWnd;
class CMsgView;
class QAction;
class QMenu;
class QToolBar;
class igclass;

namespace msgread {
constexpr int kCmdDelete = 32774;
constexpr int kCmdAttachments = 32776;
constexpr int kCmdNext = 32780;
constexpr int kCmdPrevious = 32781;
constexpr int kCmdSaveMessage = 32782;
constexpr int kCmdSaveMessage2 = 32784;
constexpr int kCmdSaveFiles = 32783;
constexpr int kCmdSaveFiles2 = 32785;
constexpr int kCmdPrint = 32786;
constexpr int kCmdPrintButton = 32893;
constexpr int kCmdExit = 32787;
constexpr int kCmdSaveFilesAs = 32788;
constexpr int kCmdReplyGroup = 32795;
constexpr int kCmdReplyGroupButton = 32915;
constexpr int kCmdReplySender = 32796;
constexpr int kCmdReplySenderButton = 32916;
constexpr int kCmdReplyAll = 32844;
constexpr int kCmdReplyAllButton = 32917;
constexpr int kCmdForward = 32810;
constexpr int kCmdForwardButton = 32918;
constexpr int kCmdNextThread = 32840;
constexpr int kCmdBlockSender = 32841;
constexpr int kCmdBlockSenderButton = 32920;
constexpr int kCmdAddressBook = 32847;
constexpr int kCmdAddressBookButton = 32921;
constexpr int kCmdHelp = 32849;
constexpr int kCmdCopy = 32868;
constexpr int kCmdCopyButton = 32891;
constexpr int kCmdFind = 32871;
constexpr int kCmdFindButton = 32914;
constexpr int kCmdFindNext = 32889;
constexpr int kCmdNextKeyword = 32867;
constexpr int kCmdPreviousKeyword = 32870;
constexpr int kCmdLaunchFile = 32923;
constexpr int kCmdChangeFont = 32935;
constexpr int kCmdChangeFontRecord = 32934;
constexpr int kCmdRot13 = 33005;
constexpr int kCmdFolders = 32824;
constexpr int kCmdFoldersRecord = 32825;
constexpr int kCmdAttachmentFirst = 20000;
constexpr int kCmdAttachmentLast = 20100;
}  // namespace msgread

class CMsgRead : public QMainWindow
{
    Q_OBJECT
public:
    CMsgRead(int mode, bool unreadOnly, ReadingWindowOwner* owner, int32_t position);
    ~CMsgRead() override;

    // Shows the message of a row (row modes); false when nothing changed.
    bool ShowAtPosition(int32_t position);
    // Shows a record (record modes); false when it cannot be read.
    bool ShowRecord(int32_t record);

    // ---- Navigation ----
    void OnNext();
    void OnPrevious();
    void OnNextThread();
    int NextThreadPosition(int32_t position);

    // ---- Commands (CMsgReadCommands.cpp) ----
    void OnDelete();
    void MoveToGroup(igclass* target);
    void OnSaveMessage();
    void OnPrint();
    void OnSaveFiles();
    void OnSaveFilesAs();
    void OnLaunchFile();
    void OnOpenAttachment(int index);
    void OnReply(int kind);
    void OnForward();
    void OnBlockSender();
    void OnAddToAddressBook();
    // Runs command id as its menu item or button does (disabled: nothing).
    void RunCommand(int id);
    // Brings every command's enabled state up to date.
    void UpdateCommandStates();
    bool IsCommandEnabled(int id) const;

    // Destroys the window without saving its placement.
    void CloseDirectly();
    bool IsClosing() const { return m_closing; }
    // The opener goes first: the window no longer calls it.
    void DetachOwner();
    // The window title as text (the subject, "  (files saved)" after saving).
    const std::string& Title() const { return m_title; }
    // "Save file" and "Save file as..." of the text's context menu.
    void SaveRightClickedFile(bool asDialog);

    // ---- State ----
    int Mode() const { return m_mode; }
    int32_t Position() const { return m_position; }
    int32_t Record() const { return m_record; }
    const std::string& Subject() const { return m_subject; }
    const std::string& Sender() const { return m_sender; }
    const std::vector<int32_t>& History() const { return m_history; }
    // The attached files: index and stored path, the first file named last.
    struct Attached
    {
        int index;
        std::string path;
    };
    const std::vector<Attached>& Attachments() const { return m_attached; }
    CMsgView* View() const { return m_view; }
    CMsgHdWnd* Header() const { return m_header; }
    ReadingWindowOwner* Owner() const { return m_owner; }
    QAction* Action(int id) const;
    QToolBar* Toolbar() const { return m_toolbar; }
    // The placement default: 600 × 360, 720 × 432 with large fonts.
    static QSize DefaultSize(bool largeFonts);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void CreateContents();
    void BuildMenus();
    void BuildToolbar();
    QAction* AddCommand(QMenu* menu, int id, const char* text);
    void LayoutChildren();
    void LoadAttachments();
    void ShowMessageOf(int32_t record);
    bool ReadSubjectAndSender(int32_t record, const char* label);
    void FillAttachmentsMenu();
    void SetTitle(const std::string& title);
    // Shows the next row after position − 1, or closes when there is none.
    void ShowNextAfterRemoval(bool unreadOnly);

    int m_mode;
    bool m_unreadOnly;
    ReadingWindowOwner* m_owner;
    QPointer<QWidget> m_ownerWidget;
    CMsgHdWnd* m_header = nullptr;
    CMsgView* m_view = nullptr;
    QToolBar* m_toolbar = nullptr;
    QMenu* m_attachmentsMenu = nullptr;
    QMenu* m_foldersMenu = nullptr;
    std::map<int, QAction*> m_actions;
    std::string m_subject;
    std::string m_title;
    std::string m_sender;
    int32_t m_newsgroup = 0;  // the message's newsgroup (tag 15); 0 for none
    int32_t m_position = 0;
    int32_t m_record = 0;
    std::vector<Attached> m_attached;
    std::vector<int32_t> m_history;
    int m_headerTop = 0;
    int m_headerHeight = 0;
    bool m_replyGroup = true;
    bool m_replyMail = true;
    bool m_replyAll = true;
    bool m_saveFiles = true;
    bool m_saveFilesAs = true;
    bool m_previous = true;
    bool m_next = true;
    bool m_nextThread = true;
    bool m_hasAttachments = true;
    bool m_closing = false;
};
