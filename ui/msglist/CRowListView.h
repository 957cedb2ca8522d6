#pragma once
// The message list pane: the rows of the shown group in a CRowList under the
// display-filter bar. The window side lives here: the controls and their
// layout, the stored column widths and list font, the key adapter and the
// deferral of input while another thread holds the shown base, the dispatch
// of the row list's notifications and of the view's commands, the sort
// commands, the row animation thread's host, and the hand-over of what the
// list shows to the message pane and of the focus row's commands to the main
// frame. The list's state and algorithms (building, loading, group events,
// navigation and tagging rules) are ListCore's, which calls back through
// ListWindow.
//
// Files: CRowListView.cpp (construction, destruction, layout, columns, font),
// CRowListViewInput.cpp (keys, characters, wheel, focus, deferral),
// CRowListViewCommands.cpp (commands, notifications, sorting),
// CRowListViewShow.cpp (the ListWindow calls: pane, prompts, frame commands),
// CRowListViewBlink.cpp (the row animation thread's host).
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/TaskStatus.h"
#include "msglist/ListCore.h"
#include "ui/msglist/CCancelDownloads.h"
#include "ui/msglist/CRowList.h"
#include "ui/msglist/CRowListViewSettings.h"

class CFilters;
class CMsgRView;
class QMenu;
class RlvBlink;
class ViewAnimationHost;
class DeferredInputQueue;

// What the list asks of the main frame, which sits above it: the frame
// installs these when it creates the panes; an empty member does nothing.
struct ListFrameHooks
{
    // A command flag of the frame (ids as the frame's menu commands).
    std::function<void(int id, bool on)> setCommandEnabled;
    // Resets the selection-dependent commands (no group, no row).
    std::function<void()> resetSelectionCommands;
    std::function<void(bool on)> setFindEnabled;
    std::function<void(bool on)> setFindNextEnabled;
    // Brings the frame's command states up to date.
    std::function<void()> updateCommands;
    // The frame's count of running command handlers (release false: up).
    std::function<void(bool release)> holdClose;
    // "Get new headers" for the received-mail group: the frame fetches mail.
    std::function<void()> fetchMail;
    // The list is built (after each rebuild; the list itself posts 0x2027
    // when a base of the old layout was opened).
    std::function<void()> listReady;
    // True (after telling the user) while the newsgroup list is fetched.
    std::function<bool()> refuseWhileGettingNewsgroups;
    // A status text for the message pane: false when the frame holds the
    // pane; else the frame holds it for the text's ticks.
    std::function<bool()> holdPaneForText;
};

// The list's prompts: the empty-newsgroup prompt (a header count, 0 to open
// the group without messages, negative to refuse it), the header-count
// prompt (a count or 0) and the header search. Unset: the dialogs.
struct ListPrompts
{
    std::function<int(igclass* group, bool* newestFirst)> emptyNewsgroup;
    std::function<int(const char* title, int offer, bool* newestFirst)> headerCount;
    // The header search on the list's settings: true for OK (the settings
    // then hold the request), false for Cancel.
    std::function<bool(HeaderSearchState& state, bool outbox)> headerSearch;
};

namespace rlv {
// Frame command ids the list sets.
constexpr int kCmdGetAllNames = 32895;
constexpr int kCmdGetNewNames = 32896;
constexpr int kCmdSubscribe = 32897;
constexpr int kCmdDownloadTagged = 32864;
constexpr int kCmdViewInWindow = 32900;
constexpr int kCmdFileAttachments = 32902;
constexpr int kCmdReplyAll = 32903;
constexpr int kCmdReplySender = 32904;
constexpr int kCmdReplyGroup = 32905;
constexpr int kCmdNextThread = 32907;
constexpr int kCmdFind = 32908;
constexpr int kCmdFindNext = 32909;
constexpr int kCmdNextMessage = 32911;
constexpr int kCmdGetAllParts = 32924;
constexpr int kCmdLaunchAttachment = 32925;
constexpr int kCmdSendToPlayer = 33053;
constexpr int kCmdClearNewMarkers = 33058;
// The frame command id of a list command.
int FrameCommandId(ListCommand command);

// Control ids and command codes of the view.
constexpr int kIdRowList = 4002;
constexpr int kIdFilterBar = 4003;
constexpr int kIdListWork = 4004;
constexpr int kIdInternal = 1000;
constexpr int kCodeFilterChosen = 6100;
constexpr int kCodeReplayInput = 1000;  // with kIdListWork
constexpr int kCodeDrainRetry = 1001;   // with kIdListWork
constexpr int kFontCommand = 3114;
constexpr int kFontCommand2 = 3210;
constexpr int kCharCommandId = 21301;

// Input kinds of the deferral (PendingKind).
constexpr int kInputKey = 1;
constexpr int kInputChar = 2;
constexpr int kInputCommand = 3;  // code 21000 + c: the character c

// The command word of a command as the deferral keeps it: id in the low
// 16 bits, code above.
constexpr int64_t CommandWord(int id, int code) { return (static_cast<int64_t>(code) << 16) | (id & 0xFFFF); }
}  // namespace rlv

class CRowListView : public QWidget, public ListWindow, public RowListOwner
{
    Q_OBJECT
public:
    // clock: the clock of the list's rebuild rules and drain budget (null:
    // the program's clock); tests step one of their own.
    explicit CRowListView(QWidget* parent = nullptr, ListClock* clock = nullptr);
    ~CRowListView() override;

    // The program's one view (null before construction and after destruction).
    static CRowListView* Instance();

    // ---- Frame ----
    void SetFrameHooks(ListFrameHooks hooks) { m_frame = std::move(hooks); }
    void SetMessagePane(CMsgRView* pane) { m_pane = pane; }
    void SetPrompts(ListPrompts prompts) { m_prompts = std::move(prompts); }
    CMsgRView* MessagePane() const { return m_pane; }

    // The list's share of the frame timer's tick: the group-event drain.
    void OnTimer();
    // Marks the list active; the frame's commands and the buttons of the
    // focus row follow unless a long operation runs.
    void UpdateForCurrentRow();
    // Not busy, no base lock in progress, no group-event drain running.
    bool IsIdle() const;
    // "Get new headers for the current newsgroup".
    void GetNewHeaders();
    // "Skip to next message" / "Skip to next thread".
    void NextMessage();
    void NextThread();
    // "View message in separate window": the focus row in the list's reading
    // window.
    void ViewInWindow();
    void GetAllParts();
    // "Launch attachment": the most interesting file of the focus row.
    void LaunchAttachment();
    // kind: 1 sender, 2 newsgroup, 3 all.
    void Reply(int kind);
    // "Find": the header search over the shown group. Its filter request
    // shows only the matching messages; cancelling it, an empty text or a
    // find shows every message again.
    void Find();
    // "Find next": the next row after the focus row that matches the find.
    void FindNext();
    // "Send files to portable media player": the stored files of the
    // selected messages go to the chosen player (TransferToPlayer).
    void SendToPlayer();
    void TransferToPlayer();

    // The display filters were read (at start-up, after the panes exist):
    // the filter bar lists them and selects the shown group's.
    void FiltersLoaded();
    // Find and Find next follow the list while it is the active pane.
    void UpdateCommands();
    // Shows group (null: none) in the list; 0 when the user refused it.
    int SetIG(igclass* group, bool interactive, int32_t message);

    ListCore& Core() { return *m_core; }
    CRowList& Rows() { return *m_rows; }
    CFilters* FilterBar() const { return m_filterBar; }

    // ---- Input and commands ----
    // release 0 adds one window that disables the list's Delete key, 1
    // removes one; the Delete key does nothing while any hold is on.
    void HoldDeleteKey(int release);
    int DeleteKeyHolds() const { return m_deleteKeyHolds; }
    // The key-down, character and command handlers; each first offers its
    // input to the deferral and returns when it was queued.
    void OnKeyDown(int key, int modifiers);
    void OnChar(int character, int modifiers);
    void OnCommand(int id, int code, intptr_t param);
    // Posts a command to the view (any thread).
    void PostViewCommand(int id, int code, intptr_t param);

    // ---- Sorting ----
    void OnSortOrder(int command);
    void SortByColumn(int column);
    // The sort menu with the current group's item checked.
    std::unique_ptr<QMenu> BuildSortMenu(QWidget* parent) const;

    // ---- Font ----
    // The font command (3114, 3210): a font dialog; OK stores face and size.
    void OnFontCommand();
    const std::string& FontFace() const { return m_fontFace; }
    int FontTwentieths() const { return m_fontTwentieths; }
    int FontPixelHeight() const { return m_fontPixels; }

    // ---- Columns ----
    int ColumnWidth(int column) const;
    int SizeColumnWidth() const { return m_sizeColumnWidth; }
    int NewsgroupColumnWidth() const { return m_newsgroupColumnWidth; }
    // Writes "rowlstvw", "rlvcol1reg" and "rlvcol1mloc" (at destruction).
    void SaveColumnWidths();
    // Before the program frees its groups at the end: the column widths are
    // kept and the shown group is let go, so nothing reads a group afterwards.
    void ReleaseForShutdown();

    // ---- Row animation ----
    RlvBlink* Animation() const { return m_blink.get(); }

    // ---- Downloading (ListDownloadCommands.cpp) ----
    // "Download selected messages" (3100; the characters "I" and "i"),
    // "Download all messages in thread" (3115), "Download all messages"
    // (3116), "Get and combine all parts of message" (3112).
    void OnDownloadSelected();
    void OnDownloadThread();
    void OnDownloadAll();
    void OnGetAllParts();
    // Queues every tagged message of the shown group (the navigation tree's
    // "Download all tagged messages", the character "g"): 1 done, 0 failed.
    int QueueTaggedMessages();
    // Toggles the download tag of every selected row (internal command 1011,
    // the character "t"); returns the selected count.
    int TagSelected();
    // A click on a row's download icon.
    void DownloadClick(int row);
    // Enter or a double click on a row: shows a stored message, queues a
    // header, downloads a collapsed thread or file set.
    void OpenRow(int row);
    // Fetches the row's message when needed and opens its main file.
    void GetAndLaunch(int row);
    // Opens entry index (command 20000 + index) of the "File attachments..." entries.
    void OnOpenAttachment(int index);

    // ---- File sets (ListSetCommands.cpp) ----
    // Command 3119 "Download and decompress RAR archive": the RAR set of the
    // focus message by its file name, through its dialog.
    void OnDownloadRarSet();
    // The set of a row's thread (a set head's icon click and downloads of
    // set heads): interactive or ask shows the set's dialog, else the
    // settings answer.
    void DownloadThreadRarSet(int row, bool interactive);
    void DownloadThreadSplitSet(int row, bool ask);
    void DownloadThreadTsSet(int row, bool ask);
    // As DownloadThread*Set with the dialog, after asking about missing
    // sections when the set has no PAR files.
    void ConfirmThreadSplitSet(int row);
    void ConfirmThreadTsSet(int row);
    // Command 3883 "Combine transport stream files".
    void OnCombineTsFiles();
    // The set download of a file-set head row (the list's downloads of set
    // heads): mode 0 without dialogs, 1 with them, 2 the RAR set of the row's
    // message by its file name with dialogs, 3 opened (split and transport-
    // stream sets after their confirmations). False when the row heads no set.
    bool DownloadFileSetOfRow(int row, int mode);

    // ---- Joins (ListJoinCommands.cpp) ----
    // 3881, 3882, 3206: the split-file sections of the selected rows joined,
    // or the RAR set of the first selected row extracted.
    void OnCombineDecompress();
    // Every row of sender whose subject names name followed by '.' and a
    // number: the sections of one split file, joined after the ordering dialog.
    void ConcatenateSplitFile(const char* name, const char* sender);
    // The selected rows in selection order, joined after the ordering dialog.
    void ConcatenateSelected(const char* name, int count);
    // The RAR volumes and PAR2 files of row's set, extracted.
    void CombineRAR(int row);

    // ---- Combining by hand (ListCombineCommands.cpp) ----
    // "Manually combine parts" (3880): each selected multipart post through
    // ForceCombine; the other selected messages, once every body is stored,
    // joined in the order chosen in the part-ordering dialog.
    void OnManualCombine();
    // Combines row's multipart post from the parts whose bodies are stored;
    // with parts missing the user is asked first (when the incomplete-download
    // warning is on), and with none stored there is nothing to combine.
    void ForceCombine(int row);

    // ---- Deleting (ListDeleteCommands.cpp) ----
    // "Delete selected messages" (commands 3107, 3207, 3303; the Delete key)
    // and "Delete message thread" (3117; Ctrl+Delete).
    void OnDeleteSelected();
    void OnDeleteThread();
    // 3601: asks, then deletes the unavailable entries.
    void OnDeleteUnavailable();
    // 3600, 3602-3607 and the sender commands 3501, 3502, 3504.
    void OnDeleteAll();
    void OnDeleteOld();
    void OnDeleteNew();
    void OnDeleteUndecoded();
    void OnExpireOld();
    void OnDeleteDisplayed();
    void OnDeleteNoFileNames();
    void OnBlockSender();
    void OnBlockSite();
    void OnDeleteFromSender();
    // A row of the list with its message (the reading windows' delete).
    void DeleteMessagePos(int row, bool storage);

    // ---- Archive, attachments, moves (ListFileCommands.cpp) ----
    // "Archive..." (3850 selected, 3851 not yet archived, 3852 all with
    // bodies; kArchive* choice): the records go to the file ChooseArchiveFile
    // opens; the status ends with the count written, or with the failure.
    void OnArchive(int choice);
    // "Save message text as..." (3108, 3202).
    void OnSaveMessageText();
    // The file archiving appends to ("LastArchive", else "Archive.txt"), with
    // "File exists" when it exists; opened in file. False for none.
    bool ChooseArchiveFile(class eioclass& file);
    // The same for saved text ("LastSaveText", else the home folder); *append
    // is set when "Append to end" was chosen.
    bool ChooseSaveTextFile(class eioclass& file, bool* append);
    // 3853 and 3854.
    void OnMarkAllArchived();
    void OnMarkAllUnarchived();
    // "Mark as old" (3811), "Mark all messages old" (3812, and the frame's
    // 1020), "Mark message as new" (3813), "Mark all messages new" (3814).
    void OnMarkOld();
    void OnMarkAllOld();
    void OnMarkNew();
    void OnMarkAllNew();
    // "Save attachments" (3109, 3203): into the group's save folder; every
    // file that failed is listed at the end.
    void OnSaveAttachments();
    // "Save attachments as..." (3110, 3204).
    void OnSaveAttachmentsAs();
    // "Move attachments to..." (3120, 3205, internal 1017).
    void OnMoveAttachments();
    // Moves the selected messages to target (a meter when several).
    void MoveToFolder(igclass* target);
    // A folder of "Move to folder..." (20101, the folder's number as the argument);
    // without one the folder selection asks.
    void OnMoveToFolder(igclass* folder);
    // "Create new folder" (21001) of "Move to folder...".
    void OnMoveToNewFolder();
    // Removes every message of the shown group.
    void DeleteAllMessages();

    // ---- Reply, search hits, links (ListReplyCommands.cpp) ----
    // The composer for the context row's record in a mode (1 forward, 2
    // public reply, 3 sender and newsgroup) and for the focus row (the frame's
    // reply commands). With quote set the clipboard holds text to quote.
    void ComposeForRow(int row, int mode, bool quote = false);
    void ReplyToCurrent(int mode, bool whole);
    // "Cancel message": only for a message the user posted.
    void OnCancelMessage();
    // "Open file attachment folder".
    void OnOpenAttachmentFolder();
    // "Add sender to address book" (3503): the context row's sender, with its
    // newsgroup as the organization and its subject without "Re:" as the
    // note, through the entry editor; a box when the address is there already.
    void OnAddToAddressBook();
    // The list's reading window for row: mode 3 with the row the only
    // selected one, else (keep selection) mode 5.
    void OpenReadingWindow(int row, bool keepSelection);
    // A "news:" link clicked in a message: the article it names is queued in
    // the shown group.
    void QueueNewsLink(const char* link, const char* sender, double date);
    // A header-only row's message fetched for a reading window, which opens
    // when it arrives.
    void FetchForReading(int row);

    // ---- Menus and keys (ListMenus.cpp) ----
    // The "File attachments..." submenu: one entry per file record lists
    // (commands 20000 and up, at most 101), showing the name after its last
    // folder separator. The entries are kept until the next one is built.
    std::unique_ptr<QMenu> BuildAttachmentMenu(int32_t record);
    void FreeAttachmentEntries();
    // Entry index of the latest "File attachments..." submenu: its record and
    // the name as the record lists it. Without entries for the shown group,
    // those of the context row are made first. False when there is no such entry.
    bool GetAttachmentEntry(int index, int32_t* record, std::string* listed);
    // The popup menu of the group's kind for row, at the latest click
    // (the row list's right click).
    void ShowContextMenu(int row);
    // The popup menus (built on first use).
    class ListMenus& Menus();
    // Prepares the popup menu of the shown group's kind for row (the
    // context row) and returns it; null without a group.
    QMenu* PrepareContextMenu(int row);
    // The row the row commands act on: the row under the latest popup menu
    // (until the next key or character), else the focus row; -1 none.
    int ContextRow() const
    {
        if (m_core == nullptr)
            return -1;
        return m_contextRow >= 0 && m_contextRow < m_core->GetRowCount() ? m_contextRow : m_core->GetFocusRow();
    }
    // The only selected row when exactly one is selected, else -1.
    int GetOnlySelectedRow() const;
    // The next new, available message of another thread after the focus;
    // with clear, the rest of the focus row's thread loses its new marks.
    void NextUrThread(bool clear);
    // Diagnostic keys: the task statistics box (F5) and its reset (F7), the
    // memory report (F9).
    void ShowTaskStatistics();
    void ResetTaskStatistics();
    void WriteMemoryReportFile();

    // ---- Tests ----
    // The latest keys, characters and commands handled (not deferred), in
    // order (at most kHandledKept).
    struct HandledInput
    {
        int kind;  // 1 key, 2 character, 3 command
        int64_t value;
        bool operator==(const HandledInput&) const = default;
    };
    const std::vector<HandledInput>& Handled() const { return m_handled; }
    const std::string& StatusText() const { return m_statusText; }
    int PaneCommandCount() const { return m_paneCommands; }
    int LastPaneCommand() const { return m_lastPaneCommand; }

    // ---- ListWindow ----
    void PostCommand(int id, int code) override;
    void ShowPaneText(const char* text, int32_t key, bool keepFocus) override;
    void SetPanePendingMessage(int32_t record, const char* subject) override;
    void ShowStoredMessage(int32_t record, const char* findText) override;
    void ClearPane() override;
    bool PaneShows(int32_t record) override;
    bool ShowPaneStatus(const char* text) override;
    int AskEmptyNewsgroup(igclass* group, bool* newestFirst) override;
    bool AskDeleteUnavailable(int count) override;
    void EnableCommand(ListCommand command, bool on) override;
    void ResetMessageCommands() override;
    void UpdateButtons() override;
    void SetStatusText(const char* text, int state) override;
    void PumpWaitingMessages() override;
    void SetBusyCursor(bool on) override;
    void SetFilterBarEnabled(bool on) override;
    int SetGroupColumns(int kind, int column1Width) override;
    void SelectGroupFilter(igclass* group) override;
    void FocusList() override;
    void GroupLeft(igclass* group) override;
    void OpenReadingWindow(int row) override;
    void CloseReadingWindow() override;
    void OpenMainFile(int32_t record) override;
    void RefocusSearch() override;
    void ListReady() override;
    void ShowCancelNotice(bool shown) override;
    int AskHeaderCount(const char* title, int offer, bool* newestFirst) override;
    void DispatchPending(const PendingMessage& message) override;

    // ---- RowListOwner ----
    void OnRowListNotify(CRowList& list, const RowListNotification& notification) override;
    void OnRowListKeyDown(CRowList& list, int key, Qt::KeyboardModifiers modifiers) override;
    void OnRowListKeyUp(CRowList& list, int key, Qt::KeyboardModifiers modifiers) override;
    void OnRowListChar(CRowList& list, int character, Qt::KeyboardModifiers modifiers) override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // ---- CRowListView.cpp ----
    void OnInitialUpdate();
    void LoadListFont();
    void CreateColumns();
    void PlaceControls();
    // Stops the row animation thread; false when it may still be inside a
    // call that reaches the list.
    bool StopAnimation();

    // ---- CRowListViewInput.cpp ----
    // Whether input must wait: queued for replay, the caller returns.
    bool CheckMessageLock(int kind, int64_t a, int64_t b, int64_t c);
    void NoteHandled(int kind, int64_t value);

    // ---- CRowListViewCommands.cpp ----
    void OnRowNotification(const RowListNotification& notification);
    void OnInternalCommand(int code, intptr_t param);
    void ApplySort(const rlv::SortChoice& choice);
    void OnExpand(int row, bool expanded);
    // The filter bar's choice (4003, 6100) by its number: the filter held for
    // it, taken when it is the bar's last choice or still in the program's list.
    void ApplyDisplayFilter(int64_t choice);
    // The list's command groups in turn; false when none takes the command.
    bool DispatchListCommand(int id, int code, intptr_t param);

    // ---- CRowListViewShow.cpp ----
    void SetButtonsMsg(int row);

    // ---- Downloading (ListDownloadCommands.cpp) ----

    // ---- File sets (ListSetCommands.cpp) ----

    // ---- Joins (ListJoinCommands.cpp) ----
    // The part-ordering dialog (CManSort) over the sections: on OK true, the
    // sections in the order chosen and its delete choice; false for Cancel.
    bool OrderSections(std::vector<Md*>* sections, bool* deleteAfter);

    // ---- Deleting (ListDeleteCommands.cpp) ----
    // "Confirm deletion" with OK and Cancel; true for OK.
    bool ConfirmDelete(const char* question);
    // A rule command after its question.
    void RunDeleteRule(ListCore::DeleteRule rule, const char* question, const char* label);
    // The selected rows (or their threads) in one pass; then the row at the
    // remembered focus is chosen.
    void DeleteSelection(bool threads);
    // 3501, 3502, 3504: the senders (or sites) of the selected rows.
    void DeleteSenders(bool block, bool bySite);

    // ---- Archive, attachments, moves (ListFileCommands.cpp) ----

    // ---- Reply, search hits, links (ListReplyCommands.cpp) ----
    // Whether row matches the list's find settings; kind gets the field hit.
    bool FindMatchRow(int row, int* kind);
    // Subjects already found by this find (a new find forgets them).
    std::vector<std::string> m_foundSubjects;
    std::string m_findKey;
    // The next shown row after start (before it when the find searches
    // upward) that matches the find; -1 none. With the wait cursor.
    int FindNextMatch(int start);
    // After the find dialog's "Find first" or "Find next": the search starts
    // over from the top (bottom upward), or after the first selected row.
    void FindAfterDialog();
    // A found row is selected and chosen, showing its message with the find
    // text marked; none found: "There are no more matching items".
    void ShowFindResult(int row);
    // The find settings the found subjects belong to (a change starts over).
    std::string FindKey() const;
    // F8: opens or closes the group-event count file and says so
    // (ListEventCountKey.cpp).
    void OnEventCountKey();

    // ---- Menus and keys (ListMenus.cpp) ----
    // The files of the latest "File attachments..." submenu, in command order.
    struct AttachmentEntry
    {
        int32_t record = 0;
        std::string listed;  // as the record lists it
    };
    std::vector<AttachmentEntry> m_attachmentEntries;
    igclass* m_attachmentGroup = nullptr;  // the group the entries are of
    // Navigation commands 1003-1008 (true when code is one of them).
    bool OnNavigationCommand(int code, intptr_t param);
    // After a key or character: the shown base's reservation for this thread ends.
    void EndBaseReservation();
    // The facts of the menus' rules for row.
    struct ListMenuFacts MenuFactsFor(int row) const;
    struct CombineEnabling CombineFacts(int row) const;
    class ListMenus* m_menus = nullptr;  // a child object of the view
    int m_contextRow = -1;

    ListClock* m_clock = nullptr;
    ListFrameHooks m_frame;
    ListPrompts m_prompts;
    CMsgRView* m_pane = nullptr;
    CFilters* m_filterBar = nullptr;
    // The bar's choices by number, each filter held until its command runs (it
    // may wait for the shown base first); the last number is the newest choice.
    std::map<int64_t, std::shared_ptr<DisplayFilter>> m_chosenFilters;
    int64_t m_lastFilterChoice = 0;
    CRowList* m_rows = nullptr;
    std::unique_ptr<ListCore> m_core;
    std::unique_ptr<ViewAnimationHost> m_blinkHost;
    std::unique_ptr<RlvBlink> m_blink;
    // The "Cancelling downloads..." notice while the list cancels a group's downloads.
    std::unique_ptr<CancelDownloadsNotice> m_cancelNotice;

    // List font: face ("" the system sans-serif), twentieths of a point,
    // the screen's pixels per inch and the pixel height.
    std::string m_fontFace;
    int m_fontTwentieths = rlv::kDefaultFontTwentieths;
    int m_fontDpi = 96;
    int m_fontPixels = 13;

    // Column 1 shows "Newsgroup" (a text-search group) instead of "Size".
    bool m_column1Newsgroup = false;
    bool m_groupColumnsSet = false;
    int m_sizeColumnWidth = 20;
    int m_newsgroupColumnWidth = 50;
    bool m_largeFonts = false;
    bool m_widthsSaved = false;  // ReleaseForShutdown kept them

    // Modifier keys: 1 Shift down, 2 Ctrl down.
    int m_modifiers = 0;
    bool m_active = false;
    // Windows that disable the Delete key (the stored-files windows).
    int m_deleteKeyHolds = 0;

    // The list's task status line (progress of its long passes).
    TaskStatus m_task;
    std::string m_statusText;
    int m_busyCursors = 0;
    static constexpr size_t kHandledKept = 512;
    std::vector<HandledInput> m_handled;
    int m_paneCommands = 0;
    int m_lastPaneCommand = 0;
};
