/*
 * Runs the separate message window: a header and a text view with menus and a toolbar, able to
 * step through the list of the ReadingWindowOwner that opened it. In the row modes a position is a
 * row of that list; otherwise it is the record number itself. ShowAtPosition or ShowRecord reads
 * the subject and sender under the base lock, then ShowMessageOf fills the header, view and
 * attachments. Actions are kept by id in m_actions, and RunCommand and UpdateCommandStates both
 * follow IsCommandEnabled. The owner can go first, in which case DetachOwner must cut the link.
 */
#include "ui/reader/CMsgRead.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <cstring>

#include "core/Paths.h"
#include "core/memalloc.h"
#include "interest/IgEvents.h"
#include "interest/igclass.h"
#include "reader/FindOptions.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/base/WindowServices.h"
#include "ui/reader/CMsgHdWnd.h"
#include "ui/reader/CMsgReadLinks.h"
#include "ui/reader/CMsgView.h"
#include "ui/reader/FolderMenus.h"
#include "ui/reader/ReadingWindow.h"
#include "ui/reader/ReadingWindowOwner.h"

using namespace msgread;

namespace {

bool LargeFonts() { return QFontMetrics(QApplication::font()).height() >= 18; }

}  // namespace

QSize CMsgRead::DefaultSize(bool largeFonts) { return largeFonts ? QSize(720, 432) : QSize(600, 360); }

CMsgRead::CMsgRead(int mode, bool unreadOnly, ReadingWindowOwner* owner, int32_t position)
    : QMainWindow(owner != nullptr ? owner->OwnerWidget() : nullptr, Qt::Window), m_mode(mode),
      m_unreadOnly(unreadOnly), m_owner(owner), m_ownerWidget(owner != nullptr ? owner->OwnerWidget() : nullptr),
      m_position(position)
{
    setObjectName(QStringLiteral("CMsgRead"));
    // Closing also destroys the window, so it has to be created on the heap, and a plain pointer
    // to it must not be used after it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Message"));
    if (!LoadWindowPlacement("Msgread", this)) {
        setWindowState(Qt::WindowNoState);
        setGeometry(QRect(QPoint(0, 0), DefaultSize(LargeFonts())));
    }
    // The message is already loaded during construction, which can end in CloseDirectly when its
    // body has to be fetched. OpenReadingWindow checks for that before showing the window.
    CreateContents();
}

CMsgRead::~CMsgRead()
{
    // The opener's interface is only used while its window exists.
    if (m_owner != nullptr && m_ownerWidget) {
        // A message fetched to be read once goes with its window: the list
        // turns these events into its deletion.
        igclass* group = m_owner->Group();
        if (m_mode == kReadOnce && group != nullptr && m_record > 0) {
            EventNotify(group, 10, m_record, 0, nullptr, 0, 0, 0);
            EventNotify(group, 11, 0, 0, nullptr, 0, 0, 0);
        }
        m_owner->ReadingWindowGone(this);
    }
    // Gives the focus back to the window that opened this one, so the user lands in the list
    // again.
    if (m_ownerWidget) {
        m_ownerWidget->activateWindow();
        m_ownerWidget->setFocus();
    }
}

void CMsgRead::CreateContents()
{
    // The menus and toolbar come before the view, so m_actions is complete when the view's signals
    // begin to refresh it. The message is loaded last, once the children exist and have their
    // places.
    BuildMenus();
    BuildToolbar();
    statusBar()->showMessage(QStringLiteral("Status bar"));
    // The find options are shared, so opening a window sets the search direction back to downwards
    // for their other users too.
    SharedFindOptions().searchUp = false;
    auto* central = new QWidget(this);
    setCentralWidget(central);
    const int fontHeight = QFontMetrics(font()).height();
    m_headerTop = 0;
    // Room for four and a half text lines and 5 pixels. Multiplying before dividing keeps the half
    // in whole numbers: a font height of 16 gives 720 / 10 + 5 = 77.
    m_headerHeight = fontHeight * 45 / 10 + 5;
    m_header = new CMsgHdWnd(central, m_headerTop, m_headerHeight, m_mode);
    m_view = new CMsgView(central);
    m_view->setObjectName(QStringLiteral("CMsgView"));
    m_view->SetOwner(m_owner);
    // The view only asks for these commands by id; the window carries them out.
    connect(m_view, &CMsgView::commandRequested, this, [this](int id) {
        switch (id) {
        case msgview::kCmdPrint: OnPrint(); break;
        case msgview::kCmdSaveFile: SaveRightClickedFile(false); break;
        case msgview::kCmdSaveFileAs: SaveRightClickedFile(true); break;
        default: break;
        }
    });
    m_view->onFilled = [this]() { UpdateCommandStates(); };
    // Copy depends on the selection and the keyword commands on the caret, so each change to
    // either refreshes the states.
    connect(m_view, &QTextEdit::selectionChanged, this, [this]() { UpdateCommandStates(); });
    connect(m_view, &QTextEdit::cursorPositionChanged, this, [this]() { UpdateCommandStates(); });
    LayoutChildren();
    if (IsRowMode(m_mode))
        ShowAtPosition(m_position);
    else
        ShowRecord(m_position);
    // Needed even though a successful load refreshes the states itself: a load that fails returns
    // before doing so.
    UpdateCommandStates();
}

QAction* CMsgRead::AddCommand(QMenu* menu, int id, const char* text)
{
    QAction* action = menu->addAction(QString::fromUtf8(text));
    action->setData(id);
    connect(action, &QAction::triggered, this, [this, id]() { RunCommand(id); });
    // One action is kept per id. Adding a second under the same id would push the first out of the
    // table and its state would no longer be updated, which is why menu items and their toolbar
    // twins use different ids.
    m_actions[id] = action;
    return action;
}

QAction* CMsgRead::Action(int id) const
{
    auto it = m_actions.find(id);
    return it != m_actions.end() ? it->second : nullptr;
}

void CMsgRead::BuildMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("Menu Bar"));
    // The two kinds of window use different ids for some of the same items. RunCommand sends both
    // save ids of a pair to one handler, while the record forms of the font and folder commands
    // are kept disabled by IsCommandEnabled.
    const bool rows = IsRowMode(m_mode);
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    if (rows) {
        AddCommand(file, kCmdSaveMessage2, "Save &Message");
        AddCommand(file, kCmdSaveFiles2, "Save &Files");
    } else {
        AddCommand(file, kCmdSaveMessage, "&Save-message");
        AddCommand(file, kCmdSaveFiles, "Sa&ve-files");
    }
    AddCommand(file, kCmdSaveFilesAs, "Save files &as...");
    AddCommand(file, kCmdPrint, "&Print message");
    file->addSeparator();
    AddCommand(file, kCmdExit, "E&xit");
    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    AddCommand(edit, kCmdCopy, "&Copy");
    AddCommand(edit, kCmdFind, "&Find text");
    AddCommand(edit, kCmdNextKeyword, "Find &next keyword");
    AddCommand(edit, kCmdPreviousKeyword, "Find &previous keyword");
    AddCommand(edit, kCmdRot13, "ROT-13 translation");
    QAction* font = AddCommand(edit, rows ? kCmdChangeFont : kCmdChangeFontRecord, "Change f&ont");
    if (!rows)
        font->setEnabled(false);
    QMenu* message = bar->addMenu(QStringLiteral("&Message"));
    AddCommand(message, kCmdDelete, "&Delete");
    // Stepping needs a list of rows, so a window opened on a single record does not get these
    // items.
    if (rows) {
        AddCommand(message, kCmdNext, "&Next");
        AddCommand(message, kCmdPrevious, "&Previous");
        AddCommand(message, kCmdNextThread, "Next-&thread");
    }
    m_attachmentsMenu = message->addMenu(QStringLiteral("&Attachments"));
    // The submenu is entered in the table like a command, but its enabled state is set by
    // FillAttachmentsMenu, not by UpdateCommandStates.
    m_attachmentsMenu->menuAction()->setData(kCmdAttachments);
    m_actions[kCmdAttachments] = m_attachmentsMenu->menuAction();
    m_foldersMenu = bar->addMenu(QStringLiteral("&Folders"));
    m_foldersMenu->menuAction()->setData(rows ? kCmdFolders : kCmdFoldersRecord);
    m_actions[rows ? kCmdFolders : kCmdFoldersRecord] = m_foldersMenu->menuAction();
    if (rows) {
        // The folders control: the file folders other than this group's.
        auto* folders = new CControlFolders(m_foldersMenu, m_owner != nullptr ? m_owner->Group() : nullptr, this);
        connect(folders, &CControlFolders::folderChosen, this, [this](igclass* folder) { MoveToGroup(folder); });
    } else
        m_foldersMenu->menuAction()->setEnabled(false);
    QMenu* reply = bar->addMenu(QStringLiteral("&Reply"));
    AddCommand(reply, kCmdReplyGroup, "Public reply to &newsgroup");
    AddCommand(reply, kCmdReplySender, "Private reply to &sender");
    AddCommand(reply, kCmdReplyAll, "Reply to both sender &and newsgroup");
    AddCommand(reply, kCmdForward, "F&orward");
    reply->addSeparator();
    AddCommand(reply, kCmdBlockSender, "&Block-sender");
    if (rows)
        AddCommand(reply, kCmdAddressBook, "&Add to address book");
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    AddCommand(help, kCmdHelp, "&Help");
}

void CMsgRead::BuildToolbar()
{
    m_toolbar = addToolBar(QStringLiteral("Standard"));
    m_toolbar->setObjectName(QStringLiteral("Standard"));
    m_toolbar->setIconSize(QSize(16, 15));
    const struct
    {
        // An id of 0 marks a separator; the other fields of such a row are not used.
        int id;
        QStyle::StandardPixmap icon;
        const char* tip;
        const char* label;
    } buttons[] = {
        {kCmdCopyButton, QStyle::SP_FileDialogContentsView, "Copies selected text to clipboard", "Copy"},
        {kCmdPrintButton, QStyle::SP_DialogSaveButton, "Prints document", "Print"},
        {0, QStyle::SP_CustomBase, nullptr, nullptr},
        {kCmdFindButton, QStyle::SP_FileDialogDetailedView, "Searches message for string", "Find"},
        {kCmdFindNext, QStyle::SP_ArrowForward, "Finds next occurrence of search string", "Find next"},
        {0, QStyle::SP_CustomBase, nullptr, nullptr},
        {kCmdReplyGroupButton, QStyle::SP_DirHomeIcon, "Posts reply message to newsgroup", "Reply newsgroup"},
        {kCmdReplySenderButton, QStyle::SP_ArrowBack, "Sends private e-mail reply to sender", "Reply sender"},
        {kCmdReplyAllButton, QStyle::SP_ArrowUp, "Sends private e-mail reply to sender and posts to newsgroup",
         "Reply all"},
        {0, QStyle::SP_CustomBase, nullptr, nullptr},
        {kCmdForwardButton, QStyle::SP_ArrowRight, "Forwards message to e-mail recipients and newsgroups", "Forward"},
        {0, QStyle::SP_CustomBase, nullptr, nullptr},
        {kCmdBlockSenderButton, QStyle::SP_BrowserStop, "Adds sender to blocked addresses", "Block sender"},
        {kCmdAddressBookButton, QStyle::SP_FileDialogInfoView, "Adds sender e-mail address to address book",
         "Address book"},
        {0, QStyle::SP_CustomBase, nullptr, nullptr},
        {kCmdLaunchFile, QStyle::SP_FileIcon, "Launches primary file attachment", "Launch file"},
    };
    for (const auto& b : buttons) {
        if (b.id == 0) {
            m_toolbar->addSeparator();
            continue;
        }
        QAction* action = m_toolbar->addAction(style()->standardIcon(b.icon), QString::fromLatin1(b.label));
        action->setToolTip(QString::fromLatin1(b.label));
        action->setStatusTip(QString::fromLatin1(b.tip));
        action->setData(b.id);
        const int id = b.id;
        connect(action, &QAction::triggered, this, [this, id]() { RunCommand(id); });
        // Entered in the same table as the menu items, so buttons and items are enabled by the
        // same rules.
        m_actions[id] = action;
    }
}

void CMsgRead::LayoutChildren()
{
    QWidget* central = centralWidget();
    // A resize can arrive before CreateContents has made the children.
    if (central == nullptr || m_header == nullptr)
        return;
    const int w = central->width();
    const int h = central->height();
    m_header->setGeometry(0, m_headerTop, w, m_headerHeight);
    const int top = m_headerTop + m_headerHeight;
    // The view gets what the header leaves. The lower bound keeps its height from going negative
    // in a very low window: 50 high with a 77 header gives 0.
    m_view->setGeometry(0, top, w, std::max(0, h - top));
}

void CMsgRead::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    LayoutChildren();
}

void CMsgRead::focusInEvent(QFocusEvent* event)
{
    QMainWindow::focusInEvent(event);
    // The window passes the focus on, so that keys go to the message text.
    if (m_view != nullptr)
        m_view->setFocus();
}

void CMsgRead::SetTitle(const std::string& title)
{
    m_title = title;
    setWindowTitle(DisplayString(title.c_str()));
}

// The caller must have set m_subject and m_record first: the title uses the one and
// LoadAttachments reads the file names of the other.
void CMsgRead::ShowMessageOf(int32_t record)
{
    SetTitle(m_subject);
    m_header->SetMessage(m_owner, record);
    m_view->ShowRecord(m_owner, record);
    LoadAttachments();
}

// Shows the message in a row of the owner's list. False means it was not shown, and in one case
// that the window is already closing, so callers should not count on it staying open.
bool CMsgRead::ShowAtPosition(int32_t position)
{
    ResetIdleTime();
    if (m_owner == nullptr)
        return false;
    int32_t record = 0;
    if (m_mode == kReadList || m_mode == kReadOnce) {
        // Only kReadList moves the list's selection along with the window.
        if (m_mode == kReadList)
            m_owner->SelectRow(position);
        record = m_owner->RowRecord(position);
        // Without a body there is nothing to show. The owner is asked to fetch it and this window
        // closes instead of waiting.
        if (record > 0 && m_owner->HasBody(position) != 1) {
            m_owner->FetchForReading(position);
            CloseDirectly();
            return false;
        }
    } else {
        record = m_owner->RowRecord(position);
    }
    if (record <= 0)
        return false;
    // The position is pushed again below, so it is taken off first if it is on top. Otherwise
    // showing the same row twice would make Previous appear to do nothing.
    if (!m_history.empty() && m_history.back() == position)
        m_history.pop_back();
    m_owner->MarkRowRead(position);
    if (!ReadSubjectAndSender(record, m_mode == kReadReview ? "MSGREAD1" : "MSGREAD10"))
        return false;
    m_position = position;
    m_record = record;
    ShowMessageOf(record);
    igclass* group = m_owner->Group();
    const bool once = m_mode == kReadOnce;
    // Worked out before this position is pushed, so a history that is not empty means there is an
    // earlier message to return to.
    m_previous = !m_history.empty() && !once;
    m_next = !once && m_owner->FindNextRow(position, m_unreadOnly) >= 0;
    // NextThreadPosition uses 0 for "none", unlike FindNextRow, whose result is negative then.
    m_nextThread = !once && NextThreadPosition(position) > 0;
    m_replyGroup = !once && !(group != nullptr && group->kind == kIgEmail);
    m_replyMail = !once;
    m_replyAll = !once;
    // Has to follow ShowMessageOf, because LoadAttachments sets m_saveFiles from the attachments
    // alone; this adds the rule that a group storing in the save folder has nothing to save there.
    m_saveFiles = m_hasAttachments && !(group != nullptr && group->StoresInSaveFolder());
    m_history.push_back(position);
    UpdateCommandStates();
    // False while the constructor is still running; OpenReadingWindow shows and activates the
    // window afterwards.
    if (isVisible())
        activateWindow();
    m_view->setFocus();
    return true;
}

// Reads record's subject and sender into the window under the owner's base
// lock (label); false when the base is not there or the record not read.
bool CMsgRead::ReadSubjectAndSender(int32_t record, const char* label)
{
    MsgBase* base = m_owner != nullptr ? m_owner->Base() : nullptr;
    if (base == nullptr)
        return false;
    ReadingBaseHold hold(m_owner, label);
    if (!hold || !base->ReadRecord(record))
        return false;
    // Everything is read into locals and the members are set only after the lock is released, so a
    // failed read leaves the details of the message already on show.
    char subject[kMbSubjectSize] = "";
    char sender[kMbFromSize] = "";
    base->GetSubject(subject, sizeof subject);
    base->GetFrom(sender, sizeof sender);
    const int32_t newsgroup = base->GetGroupNumber();
    hold.Release();
    m_subject = subject;
    m_sender = sender;
    m_newsgroup = newsgroup;
    return true;
}

bool CMsgRead::ShowRecord(int32_t record)
{
    if (!ReadSubjectAndSender(record, "MSGREAD2"))
        return false;
    m_record = record;
    // There are no rows here, so the record number stands in as the position.
    m_position = record;
    ShowMessageOf(record);
    UpdateCommandStates();
    return true;
}

void CMsgRead::LoadAttachments()
{
    MsgBase* base = m_owner != nullptr ? m_owner->Base() : nullptr;
    static const char* const labels[] = {"MSGREAD3", "MSGREAD11", "MSGREAD4"};
    // The label only names the holder of the lock; the reading is the same in all modes.
    const char* label = m_mode == kReadReview ? labels[0] : IsRowMode(m_mode) ? labels[1] : labels[2];
    if (base == nullptr)
        return;
    ReadingBaseHold hold(m_owner, label);
    if (!hold || !base->ReadRecord(m_record))
        return;
    char* names = base->GetFileNamesOrEmpty(m_owner->Group());
    // The lock can go now: names is a separate string, parsed below without the base and freed at
    // the end.
    hold.Release();
    m_attached.clear();
    m_hasAttachments = m_saveFiles = m_saveFilesAs = false;
    if (names != nullptr && names[0] != '\0') {
        const char* p = names;
        char separator = ',';
        // A leading bar makes the bar the separator, so names may contain commas: "|a,b|c" gives
        // "a,b" and "c", while "a,b" gives "a" and "b".
        if (*p == '|') {
            separator = '|';
            ++p;
        }
        std::vector<std::string> list;
        std::string current;
        for (; *p != '\0'; ++p) {
            if (*p == separator) {
                // Empty pieces are dropped, so doubled or trailing separators create no
                // attachment.
                if (!current.empty())
                    list.push_back(current);
                current.clear();
            } else {
                current.push_back(*p);
            }
        }
        if (!current.empty())
            list.push_back(current);
        // Each entry goes at the head: the first entry is the last file named.
        for (size_t i = 0; i < list.size(); ++i)
            m_attached.insert(m_attached.begin(), Attached{static_cast<int>(i), list[i]});
        m_hasAttachments = m_saveFiles = m_saveFilesAs = !m_attached.empty();
    }
    if (names != nullptr)
        memfree(names);
    FillAttachmentsMenu();
}

void CMsgRead::FillAttachmentsMenu()
{
    m_attachmentsMenu->clear();
    std::vector<const Attached*> byIndex;
    for (const Attached& a : m_attached)
        byIndex.push_back(&a);
    // Restores the order in which the files were named. For "a,b,c" m_attached holds c with index
    // 2, b with 1 and a with 0, and the menu lists a, b, c. The pointers stay good because
    // m_attached is not changed here.
    std::sort(byIndex.begin(), byIndex.end(), [](const Attached* a, const Attached* b) { return a->index < b->index; });
    for (const Attached* a : byIndex) {
        const size_t slash = a->path.find_last_of("/\\");
        const std::string name = slash == std::string::npos ? a->path : a->path.substr(slash + 1);
        QString text = DisplayString(name.c_str());
        // A single ampersand in a menu text marks the shortcut letter and is not drawn; doubling
        // it makes "R&D.txt" appear as written.
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* action = m_attachmentsMenu->addAction(text);
        // The action keeps the index, not a pointer to the entry, since m_attached is rebuilt with
        // each message.
        const int index = a->index;
        action->setData(kCmdAttachmentFirst + index);
        connect(action, &QAction::triggered, this, [this, index]() { OnOpenAttachment(index); });
    }
    m_attachmentsMenu->menuAction()->setEnabled(!m_attached.empty());
}

// Finds the next row that belongs to another thread, looking only at the rows FindNextRow offers,
// so the unread setting applies here too. Returns 0 when there is none, when position is the last
// row, or in a window that reads once.
int CMsgRead::NextThreadPosition(int32_t position)
{
    if (m_owner == nullptr || m_mode == kReadOnce || position >= m_owner->RowCount() - 1)
        return 0;
    const int32_t thread = m_owner->RowThread(position);
    int row = position;
    while ((row = m_owner->FindNextRow(row, m_unreadOnly)) >= 0) {
        const int32_t other = m_owner->RowThread(row);
        // Thread 0 never counts as the same thread, even next to another 0. If rows 2 to 5 have
        // threads 7, 7, 0 and 9, starting at row 2 passes row 3 and returns row 4.
        if (thread == 0 || other == 0 || other != thread)
            return row;
    }
    return 0;
}

void CMsgRead::OnNext()
{
    if (m_mode == kReadOnce || m_owner == nullptr)
        return;
    const int row = m_owner->FindNextRow(m_position, m_unreadOnly);
    if (row >= 0)
        ShowAtPosition(row);
}

void CMsgRead::OnPrevious()
{
    if (m_history.empty())
        return;
    // The top of the history is the message on show. It is dropped and the one below is shown:
    // with 3, 7, 9 the 9 goes, and ShowAtPosition takes off 7 and pushes it again, leaving 3, 7.
    m_history.pop_back();
    if (!m_history.empty())
        ShowAtPosition(m_history.back());
    else
        UpdateCommandStates();
}

void CMsgRead::OnNextThread()
{
    const int n = NextThreadPosition(m_position);
    // A positive result also means m_owner is set, because NextThreadPosition returns 0 without
    // one; the loop below relies on that.
    if (n <= 0)
        return;
    // The rows being jumped over are marked read, so the skipped rest of the thread does not come
    // up again as unread.
    for (int row = m_position + 1; row < n; ++row)
        m_owner->MarkRowRead(row);
    ShowAtPosition(n);
}

bool CMsgRead::IsCommandEnabled(int id) const
{
    const bool once = m_mode == kReadOnce;
    switch (id) {
    case kCmdNext: return m_next && !once;
    // The history includes the message on show, so going back takes at least two entries.
    case kCmdPrevious: return m_previous && !once && m_history.size() > 1;
    case kCmdNextThread: return m_nextThread && !once;
    case kCmdSaveFiles:
    case kCmdSaveFiles2: return m_hasAttachments && m_saveFiles;
    case kCmdSaveFilesAs: return m_hasAttachments && m_saveFilesAs;
    case kCmdLaunchFile: return m_hasAttachments && !m_attached.empty();
    case kCmdReplyGroup:
    case kCmdReplyGroupButton: return m_replyGroup;
    case kCmdReplySender:
    case kCmdReplySenderButton: return m_replyMail;
    case kCmdReplyAll:
    case kCmdReplyAllButton: return m_replyAll;
    case kCmdBlockSender:
    case kCmdBlockSenderButton:
    case kCmdAddressBook:
    case kCmdAddressBookButton: return !once;
    case kCmdCopy:
    case kCmdCopyButton: return m_view != nullptr && m_view->HasSelectionText();
    case kCmdFindNext: return !reading::FindText().isEmpty();
    case kCmdNextKeyword: return m_view != nullptr && m_view->HasKeywordAfterCaret();
    case kCmdPreviousKeyword: return m_view != nullptr && m_view->HasKeywordBeforeCaret();
    // These ids exist only in a window opened on a single record, where the commands are not
    // offered.
    case kCmdChangeFontRecord:
    case kCmdFoldersRecord: return false;
    default: return true;
    }
}

void CMsgRead::UpdateCommandStates()
{
    for (auto& [id, action] : m_actions)
        if (id != kCmdAttachments)
            action->setEnabled(IsCommandEnabled(id));
}

void CMsgRead::RunCommand(int id)
{
    // The state is checked again at the moment of use, since an action may still look enabled
    // after things have changed.
    if (!IsCommandEnabled(id))
        return;
    switch (id) {
    case kCmdDelete: OnDelete(); break;
    case kCmdNext: OnNext(); break;
    case kCmdPrevious: OnPrevious(); break;
    case kCmdNextThread: OnNextThread(); break;
    case kCmdSaveMessage:
    case kCmdSaveMessage2: OnSaveMessage(); break;
    case kCmdSaveFiles:
    case kCmdSaveFiles2: OnSaveFiles(); break;
    case kCmdSaveFilesAs: OnSaveFilesAs(); break;
    case kCmdPrint:
    case kCmdPrintButton: OnPrint(); break;
    case kCmdExit: CloseDirectly(); break;
    case kCmdReplyGroup:
    // OnReply takes 1 for the sender, 2 for the newsgroup and 3 for both.
    case kCmdReplyGroupButton: OnReply(2); break;
    case kCmdReplySender:
    case kCmdReplySenderButton: OnReply(1); break;
    case kCmdReplyAll:
    case kCmdReplyAllButton: OnReply(3); break;
    case kCmdForward:
    case kCmdForwardButton: OnForward(); break;
    case kCmdBlockSender:
    case kCmdBlockSenderButton: OnBlockSender(); break;
    case kCmdAddressBook:
    case kCmdAddressBookButton: OnAddToAddressBook(); break;
    case kCmdHelp: OpenHelpTopic(1); break;
    case kCmdCopy:
    case kCmdCopyButton: m_view->CopySelection(); break;
    case kCmdFind:
    case kCmdFindButton: m_view->Find(true, false); break;
    case kCmdFindNext: m_view->Find(false, false); break;
    case kCmdNextKeyword: m_view->SelectNextKeyword(); break;
    case kCmdPreviousKeyword: m_view->SelectPreviousKeyword(); break;
    case kCmdLaunchFile: OnLaunchFile(); break;
    case kCmdChangeFont: m_view->ChangeFont(); break;
    case kCmdRot13: m_view->Rot13(); break;
    default:
        // Attachment ids are a range, not single cases; the distance from the first is the index
        // stored with the file.
        if (id >= kCmdAttachmentFirst && id <= kCmdAttachmentLast)
            OnOpenAttachment(id - kCmdAttachmentFirst);
        break;
    }
    // Still allowed after Exit: Qt deletes a window with WA_DeleteOnClose later, from the event
    // loop, not inside close().
    UpdateCommandStates();
}

// For an owner that goes away before this window. Clearing both pointers makes the destructor skip
// its events and the return of focus, and the view has to forget the owner as well.
void CMsgRead::DetachOwner()
{
    m_owner = nullptr;
    m_ownerWidget = nullptr;
    if (m_view != nullptr)
        m_view->SetOwner(nullptr);
}

void CMsgRead::CloseDirectly()
{
    if (m_closing)
        return;
    // Set before close() so that closeEvent sees it and leaves the stored placement alone; it also
    // turns a second call into nothing.
    m_closing = true;
    close();
}

void CMsgRead::closeEvent(QCloseEvent* event)
{
    // The close button keeps the placement; the window's own closing does not.
    if (!m_closing)
        SaveWindowPlacement("Msgread", this, false);
    m_closing = true;
    QMainWindow::closeEvent(event);
}

CMsgRead* OpenReadingWindow(ReadingWindowOwner* owner, int mode, int32_t position, bool unreadOnly)
{
    QPointer<CMsgRead> window = new CMsgRead(mode, unreadOnly, owner, position);
    // The constructor may already have closed the window because the body had to be fetched first.
    // Returning null tells the caller that no window came up; the closing window deletes itself.
    if (!window || window->IsClosing())
        return nullptr;
    window->show();
    window->activateWindow();
    // The window deletes itself when closed, so the caller gets a pointer to use but not to
    // delete.
    return window;
}
