#pragma once
// ListCore: the message list view without its window. It holds what the view
// knows about the shown group (group, base, online context, descriptor list,
// hold counts, pending switch and show, countdowns) and runs the list's
// algorithms: building the rows, loading descriptors from the base, applying
// group events, switching groups, removing rows, choosing rows to show,
// navigate and tag. Rows live in the row store; ListCore keeps no per-row
// memory of its own.
//
// Everything here runs on the window thread unless a comment says otherwise.
// What needs the window (the message pane, prompts, frame commands, status
// texts, the pump, the cursor, posted commands) goes through ListWindow, which
// the window class implements; tests implement it with a script.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "storage/MdListWindow.h"

class igclass;
class IgRef;
class IgBase;
class MsgBase;
class MdList;
class Oig;
class RowStore;
class ListClock;
class DeferredInputQueue;
class DownloadRecords;
class ListQueueJob;
struct DisplayFilter;
struct FindOptions;
using HeaderSearchState = FindOptions;
struct PendingMessage;
struct DispatchFocus;
struct IgnEvent;
struct Md;

// Results of the empty-newsgroup prompt: a positive header count, 0 to open
// the group without messages, a negative value to refuse the group.
constexpr int kEmptyPromptOpen = 0;
constexpr int kEmptyPromptUnsubscribe = -1;

// Commands ListCore posts to the window (id, then notification code).
constexpr int kListCmdSwitchGroup = 1000;  // with kListRetrySwitch or kListRetryBusy
constexpr int kListRetrySwitch = 1002;
constexpr int kListRetryBusy = 1009;
constexpr int kListFirstNewMessage = 1016;  // with id kListCmdSwitchGroup
constexpr int kListCmdDrain = 4004;         // with kListDrainRetry
constexpr int kListDrainRetry = 1001;
constexpr int kSortCommandFirst = 3700;
constexpr int kSortCommandLast = 3708;

// Frame commands whose state the list sets (the window maps them to actions).
enum class ListCommand : int
{
    ClearNewMarkers,
    ViewInWindow,
    GetAllParts,
    LaunchAttachment,
    SendToPlayer,
    PostReply,
    ReplySender,
    ReplyAll,
    NextMessage,
    NextThread,
    GetAllNewsgroups,
    GetNewNewsgroups,
    Subscribe,
    DownloadTagged,
    Find,
    FindNext,
};

// What ListCore asks of its window. Called on the window thread only.
class ListWindow
{
public:
    virtual ~ListWindow() = default;

    // --- Posted work: carried out later by the window thread ---
    // Posts a command to the view (id and notification code as above).
    virtual void PostCommand(int id, int code) = 0;

    // --- Message pane ---
    // Shows text as plain text; key is the record it describes (-1 none).
    // keepFocus: the focus returns to the window that had it.
    virtual void ShowPaneText(const char* text, int32_t key, bool keepFocus) = 0;
    // Shows the stored message of record from the shown group's base,
    // marking findText; with findText null its body is shown as plain text
    // (a stored notice).
    virtual void ShowStoredMessage(int32_t record, const char* findText) = 0;
    // After a status text about a message whose body is on its way from the
    // server: the pane keeps the record and subject of that message.
    virtual void SetPanePendingMessage(int32_t record, const char* subject)
    {
        (void)record;
        (void)subject;
    }
    // Empties the pane.
    virtual void ClearPane() = 0;
    // True when the pane shows record (in either of its message slots).
    virtual bool PaneShows(int32_t record) = 0;
    // Pane text held by the frame for some ticks (code-2 events); false when
    // the frame holds the pane.
    virtual bool ShowPaneStatus(const char* text) = 0;

    // --- Prompts (modal; the pump runs meanwhile) ---
    // The empty-newsgroup prompt: a header count, kEmptyPromptOpen or a
    // negative value; *newestFirst receives its newest-first option.
    virtual int AskEmptyNewsgroup(igclass* group, bool* newestFirst) = 0;
    // "This newsgroup has %d entries that are no longer available ..." with
    // Yes and No; true for Yes.
    virtual bool AskDeleteUnavailable(int count) = 0;

    // --- Frame ---
    virtual void EnableCommand(ListCommand command, bool on) = 0;
    // Resets the frame's message commands (newsgroup commands by the server
    // count, everything message-related disabled).
    virtual void ResetMessageCommands() = 0;
    // The frame and toolbar state for the focus row (after a change of it).
    virtual void UpdateButtons() = 0;
    // Status bar / task status text of the list; state 3 is a final text.
    virtual void SetStatusText(const char* text, int state) = 0;
    // Dispatches waiting window messages.
    virtual void PumpWaitingMessages() = 0;
    virtual void SetBusyCursor(bool on) = 0;
    // The filter bar is enabled while the list is not busy.
    virtual void SetFilterBarEnabled(bool on) = 0;
    // The group's columns: 1 "Newsgroup" (kind 256) or "Size", 3 "Recipient"
    // (kind 16) or "Sender". Returns the width column 1 had before.
    virtual int SetGroupColumns(int kind, int column1Width) = 0;
    // The filter bar selects the group's filter (or filter 1 for none).
    virtual void SelectGroupFilter(igclass* group) = 0;
    // The list takes the focus unless a viewer window has it.
    virtual void FocusList() = 0;
    // The navigation tree is told the group is left.
    virtual void GroupLeft(igclass* group) = 0;
    // Reading window and attachments (after a drain).
    virtual void OpenReadingWindow(int row) = 0;
    virtual void CloseReadingWindow() = 0;
    virtual void OpenMainFile(int32_t record) = 0;
    // The search window for binaries, when open, is refreshed and focused.
    virtual void RefocusSearch() = 0;
    // The list became ready (the frame may wait for it: command 0x2027).
    virtual void ListReady() = 0;
    // The header-count prompt: a count (2147483647 all) or 0.
    virtual int AskHeaderCount(const char* title, int offer, bool* newestFirst) = 0;
    // The notice "Cancelling downloads..." while a group's downloads are
    // cancelled (shown true, closed false).
    virtual void ShowCancelNotice(bool shown) { (void)shown; }
    // Replays one deferred input (key down, character, command) as if it had
    // just arrived.
    virtual void DispatchPending(const PendingMessage& message) = 0;
};

// A message the list shows once the group-event drain has run twice.
struct PendingShow
{
    int32_t record = 0;    // the record address; -1 information text, -2 unavailable
    int32_t mdRecord = 0;  // the row's record address
    uint32_t status = 0;   // remembered status
    int row = -1;          // remembered row
    int countdown = 0;     // drain ticks until it is shown
    intptr_t data = 0;
};

struct PendingSwitch
{
    bool set = false;
    igclass* group = nullptr;
    bool interactive = false;
    int32_t message = 0;
};

// The list's run-time marks of a group (kept here while the group model has
// no fields for them).
struct GroupListMarks
{
    bool serverRange = false;  // kind 1: articles are tested against the servers' ranges
    bool setGrouping = true;
    bool loadedOnce = false;
    bool rebuildPending = false;
    bool rebuiltAutomatically = false;
    bool duplicateCheckPending = false;
    int highestPartTotal = 0;
    double lastRebuild = 0;  // UTC
    double lastUnavailableCheck = 0;
    double listTime = 0;
    uint32_t currentAccession = 0;
};

class ListCore : public MdListWindow
{
public:
    // clock: the clock of the rebuild rules and the drain budget (null: the
    // program's clock).
    explicit ListCore(ListWindow* window, ListClock* clock = nullptr);
    ~ListCore() override;
    ListCore(const ListCore&) = delete;
    ListCore& operator=(const ListCore&) = delete;

    // The view's rows (owned by the row list control, created with
    // kRowOwnerTexts); set before OnInitialUpdate. ListCore becomes the
    // store's text source (the descriptors' own texts) and keeps the download
    // records over it (which install the record key).
    void SetRowStore(RowStore* rows);
    RowStore* GetRowStore() const { return m_rows; }

    // The program-wide list: the one ListCore that installed itself.
    static ListCore* Get();
    // The shown group, held (any thread); empty while none is shown.
    IgRef HoldShownGroup() const;

    // --- Life cycle (window thread) ---
    // Installs the list's seams (descriptor window, subject rule, request
    // lock hooks, focus source, shown-group answer), ends the input hold and
    // the first busy count. The window has made its controls.
    void OnInitialUpdate();
    // Removes the seams and frees the descriptor list. Called before the
    // window's controls go.
    void Shutdown();

    // --- Groups (6.140) ---
    int SetIG(igclass* group, bool interactive, int32_t message);
    void RefreshIfCurrent(igclass* group);
    // The frame timer's tick (every 100 ms while the request lock is free).
    void OnTimer();
    int DrainGroupEvents(bool takeBase);
    // Retries a pending switch (command 1000 with 1002 or 1009).
    void RetryPendingSwitch();

    // --- Building (6.102, 6.128) ---
    int RebuildList(bool interactive, bool askUnavailable, bool reload, bool holdBase);
    void RemakeMultipartLists(bool force);
    struct LoadCounts
    {
        int markedUnavailable = 0;
        int unreadWithBody = 0;
        bool hasTagged = false;
    };
    // False when the load stopped (program stopping, group gone).
    bool LoadMessageList(MdList* list, bool deleteUnavailable, LoadCounts* counts);
    int OnMessageEvent(const IgnEvent& event, int32_t* recordToOpen);
    void ClearAllMessages();
    // Sort commands 3700-3708 and a click on a column header: the group's
    // order, direction and threading change, the group is saved and the list
    // rebuilt.
    void OnSortOrder(int command);
    void SortByColumn(int column);

    // --- Rows leaving (6.124) ---
    void DeleteMsgMddl(Md* md, bool deleteRow);
    void DeleteMessageNotif(int32_t record, bool deleteRow);
    void DeleteMarked();
    void PurgeHiddenEntries();
    void AfterHeaders(int count);
    bool IsUnavailable(const Md* md, bool includePartial) const;
    int CheckUnavailableAtLoad(Md* md, bool deleteIt);
    int CheckDelUnavail(int count, bool refresh);
    int DeleteUnavailable(int expected, bool refresh, bool includePartial);
    void MarkUnavailableRange(int64_t low, int64_t high, int server, int newsgroup);

    // --- Showing, navigating, tagging (6.126) ---
    // option 0: a plain click; 1: the selection changed by Shift, Ctrl or a
    // removed row (not counted as the user's click).
    void LeftClick(int row, bool expand, intptr_t data, int option);
    void PrepareShow(int row, bool expand, intptr_t data, int option);
    void ShowRow(int row);
    void ShowRowInfo(int row);
    void NextMessage();
    // The first row of the next thread; in subject order without threading,
    // of the next subject group.
    void NextThread();
    // Subject order without threading: rows of one cleaned subject (the
    // display filter's clean-up or one "Re:" less, then without the file-name
    // part; compared byte for byte) form a group.
    bool UsesSubjectGroups() const;
    void SubjectGroupKey(const Md* md, char* out, size_t size) const;
    // The first row after row's subject group (the row count at the end).
    int SubjectGroupEnd(int row) const;
    void TagRow(int row);
    bool SetTag(Md* md, bool on);
    // Toggles the tag of every selected row as TagRow does, with the progress
    // text; the base is held once around the walk. Returns the selected count.
    int TagSelected();

    // --- Holds (6.120, 6.121) ---
    int LockGroupMb(const char* label);
    int TryLockGroupMb(const char* label, int priority);
    int UnlockGroupMb();
    // One take of the counted hold above (LockGroupMb, or TryLockGroupMb
    // through TryTake), undone by UnlockGroupMb when the holder goes; it holds
    // nothing when the take answered 0. Release ends it early, Retake takes it
    // again (LockGroupMb) after a Release.
    class BaseHold
    {
    public:
        // Holds nothing.
        BaseHold() = default;
        BaseHold(ListCore& core, const char* label) : m_core(&core), m_held(core.LockGroupMb(label) != 0) {}
        [[nodiscard]] static BaseHold TryTake(ListCore& core, const char* label, int priority)
        {
            BaseHold hold;
            hold.m_core = &core;
            hold.m_held = core.TryLockGroupMb(label, priority) != 0;
            return hold;
        }
        ~BaseHold() { Release(); }
        BaseHold(BaseHold&& other) noexcept : m_core(other.m_core), m_held(other.m_held) { other.m_held = false; }
        BaseHold& operator=(BaseHold&&) = delete;
        BaseHold(const BaseHold&) = delete;
        BaseHold& operator=(const BaseHold&) = delete;

        explicit operator bool() const { return m_held; }
        void Release()
        {
            if (m_held) {
                m_held = false;
                m_core->UnlockGroupMb();
            }
        }
        bool Retake(const char* label)
        {
            if (!m_held && m_core != nullptr)
                m_held = m_core->LockGroupMb(label) != 0;
            return m_held;
        }

    private:
        ListCore* m_core = nullptr;
        bool m_held = false;
    };
    void HoldInput();
    void ReleaseInput();
    void BeginBusy();
    void EndBusy(bool retry);
    bool IsIdle() const;
    void BeginLongOperation();
    void EndLongOperation();
    // Replays deferred input when nothing holds it (the window's queue).
    void ProcessPendingMessages();
    // -1 base not held, 1 body stored, 0 otherwise. Any thread.
    int HasStoredBody(int32_t record);

    // --- Queries ---
    igclass* GetCurrentGroup() const { return m_group.load(std::memory_order_acquire); }
    MsgBase* GetCurrentBase() const { return m_base; }
    Oig* GetOnline() const { return m_online; }
    MdList* GetMdList() const { return m_list; }
    int GetRowCount() const;
    Md* GetRowMd(int row) const;
    int32_t GetRowRecord(int row) const;
    int GetFocusRow() const;
    // Column 0 up to the first tab; leading blanks skipped; with skipRe one
    // "Re:" and its blanks, and the file-name part, cut.
    bool GetRowSubject(int row, char* buffer, int size, bool skipRe) const;
    bool GetRowSender(int row, char* buffer, int size) const;
    // "<kind>|<group>|<record>" of the focus row; empty without one.
    void GetPositionText(char* buffer, size_t size) const;
    int FindNextMessageRow(int row, bool unreadOnly) const;
    // The thread of a row (one number per thread, or per subject group in
    // subject order without threading); 0 for a bad row.
    int32_t GetRowThread(int row) const;
    // Marks a stored row's message read (a reading window showed it).
    void MarkRowRead(int row);
    void SaveListPosition(igclass* group);
    int32_t GetShownRecord() const { return m_shownRecord; }
    const PendingShow& GetPendingShow() const { return m_pendingShow; }
    const PendingSwitch& GetPendingSwitch() const { return m_pendingSwitch; }
    bool IsListReady() const { return m_listReady.load(std::memory_order_acquire); }
    int GetBusyCount() const { return m_busy; }
    int GetInputHold() const;
    // The deferred input of the window's key, character and command handlers.
    DeferredInputQueue& Input();
    // The download records over the rows (null before SetRowStore).
    DownloadRecords* GetRecords() const;
    // The row of a record, -1 when it has none.
    int FindRow(int32_t record) const;
    // The focus as the download dispatcher reads it (any thread).
    DispatchFocus GetFocusInfo() const;
    // Publishes the focus row after a change of it.
    void PublishFocus();
    // Find and Find next by rows and busy state.
    void UpdateCommands();
    int GetBaseHold() const { return m_baseHold.load(); }
    int GetRebuildCountdown() const { return m_rebuildCountdown; }
    GroupListMarks& Marks(igclass* group) const;
    // The current display filter (null: all messages). The list holds it.
    const std::shared_ptr<DisplayFilter>& GetDisplayFilter() const { return m_filter; }
    void SetDisplayFilter(std::shared_ptr<DisplayFilter> filter);
    // The group's sort order (0..7), direction and threading.
    static int SortOrderOf(const igclass* group);
    static bool AscendingOf(const igclass* group);
    static bool ThreadedOf(const igclass* group);

    // --- Header search (the find command's settings and its filter) ---
    HeaderSearchState& SearchState();
    // on: the list shows only the messages that match the search settings;
    // off: every message again. The shown group's list is rebuilt when that
    // changes; showing another group ends the filter.
    void SetSearchFilter(bool on);
    bool IsSearchFiltering() const;
    // Whether md is older than the cut-off date and the load's rule would
    // delete it (header only, or downloaded under the cut-off options), and
    // neither tagged nor queued.
    bool IsPastCutoff(const Md* md) const;

    // --- Requests the window makes ---
    void SetListFreeze(bool on) { m_freeze = on; }
    bool IsListFrozen() const { return m_freeze; }
    // A click or key in the list (the rebuild rule's K).
    void NoteUserInput();
    void RequestCancelGroup(igclass* group) { m_groupToCancel = group; }
    void RequestCancelAll(bool withHeaders);
    // Whether the next drain cancels all groups' downloads (with or without
    // header batches).
    bool IsCancelAllRequested(bool withHeaders) const
    {
        return withHeaders ? m_cancelAllWithHeaders : m_cancelAllWithoutHeaders;
    }
    void SetCutoff(double date, bool unreadToo, bool withFilesToo);

    // --- Combining by hand (ListCombine.cpp) ---
    // The request of "Manually combine parts" for the count stored messages
    // of parts, in that order: a manual order (their stored files are joined
    // as one file) headed by the first message, numbered from 1 when the
    // first subject carries a part number above 0, else from 0. With
    // deleteParts the messages go once the combined one is stored. Null
    // without a group or a valid first part.
    class MultipartRequest* MakeManualMultipartRequest(Md* const* parts, int count, bool deleteParts);
    // A forced request for row's multipart post, the row's unavailable mark
    // cleared first; null when the row is no multipart post or its parts
    // cannot be read.
    class MultipartRequest* MakeForceCombineRequest(int row);
    // Parts of request whose bodies are stored (part 0 included), and parts
    // 1 to n whose bodies are not (missing ones included).
    static int StoredParts(const class MultipartRequest& request);
    static int PartsNotStored(const class MultipartRequest& request);
    // Queues request, forced, to combine only the parts whose bodies are
    // stored: the others are left out and nothing is fetched. True when
    // queued; a request that is not queued is freed.
    bool QueueStoredPartsCombine(class MultipartRequest* request);

    // --- Downloading from the list (ListDownload.cpp) ---
    // What downloading asks of the window besides ListWindow (the view
    // installs it; null: incomplete posts are forced without asking and
    // file-set heads download as plain rows).
    void SetDownloadWindow(class ListDownloadWindow* window) { m_downloadWindow = window; }
    // ask: the run's ask state (1 at its start; the first incomplete post
    // asks and sets it to 0, later ones are forced); null asks each time.
    // replace: a stored single message is fetched again; its body and files
    // stay until the new article is stored.
    // True when a download was queued.
    bool DownloadMsg(int row, struct RdcSet* set, uint32_t* ask, bool replace = false);
    bool RequestMultipart(int row, struct RdcSet* set, uint32_t* ask);
    // DownloadMsg for a post of job (the queue command's): it joins the job
    // before it is queued and leaves it again when it is not.
    bool DownloadMsgInJob(int row, class ListQueueJob& job, uint32_t* ask, bool replace = false);
    // Shows a stored message (the reading window with openReader, its main
    // file with launch), or queues a header-only one.
    void GetMsgBody(int row, const char* subFolder, bool openReader, bool launch);
    // Enter or a double click on a row: a collapsed thread downloads (a file
    // set through its dialogs), a lone RAR set head downloads its set, any
    // other row is shown when stored and queued when not.
    void OpenRow(int row);
    // The frame's "View message in separate window": the focus row's message
    // in the reading window, fetched first when only its header is stored.
    void ViewCurrentSeparate();
    void OnDownloadSelected();
    void OnDownloadThread();
    void OnDownloadAll();
    void OnGetAllParts();
    void GetAndLaunch(int row);
    // A click on the row's download icon.
    void DownloadClick(int row);
    // 1 done, 0 failed (base held elsewhere, or a row refused).
    int QueueTaggedMessages();
    // QueueTaggedRow for a row of the tagged rows' job: a row that is no
    // file set's head joins the job before it is queued.
    int QueueTaggedInJob(int row, class ListQueueJob& job);
    // queued (may be null) tells whether a download was queued.
    int QueueTaggedRow(int row, struct RdcSet* set, const char* subFolder, bool* queued = nullptr);
    // Queues one header-only message; 0 when refused. queued (may be null)
    // tells whether a download was queued.
    int QueueMessage(Md* md, struct RdcSet* set, const char* subFolder, bool* queued = nullptr);
    // Checks disk space and queues request; a request that is not queued is
    // freed. True when queued.
    bool QueueMultipartRequest(class MultipartRequest* request);
    bool AllPartsPresent(const class MultipartRequest& request) const;
    // Makes a row downloadable again (act: do it); 0 when refused. A stored
    // message keeps its body and files: the caller fetches it with a replace mark.
    int ResetForDownload(int32_t record, bool act);

    // --- File sets (ListFileSets.cpp) ---
    // Collectors: the members of the start record's thread, in row order, by
    // RAR volume number, numeric extension or TS section number, with their
    // PAR files. False when the start record has no row.
    bool CollectRarSet(int32_t startRecord, struct FileSetCollection* out);
    bool CollectSplitSet(int32_t startRecord, struct FileSetCollection* out);
    bool CollectTsSet(int32_t startRecord, struct FileSetCollection* out);
    // The RAR set of row's file name among all rows of its sender (command
    // 3119); of two posts of one volume the better copy wins. False when the
    // row names neither a RAR volume nor a PAR file.
    bool CollectRarSetByName(int row, struct FileSetCollection* out);
    // A post-processing set (kind: a ListSetKind) of the members first..last
    // (with kSetIncludePar in options also the PAR files), started at once; its
    // token.
    struct RdcSet* MakeRdcSet(int kind, uint32_t options, const struct FileSetCollection& set, int first, int last,
                              bool deleteMembers);
    // A RAR set of every listed member first..last and the PAR files up to
    // highestPar (-1 none); a missing member asks for the PAR repair.
    struct RdcSet* MakeRdcSetAll(const struct FileSetCollection& set, int first, int last, int highestPar,
                                 bool deleteMembers, uint32_t options);
    // The joined file of a split set: the first member with a stored file
    // names it, less its numeric extension, inside the group's files folder.
    // False when no member has a stored file or no safe name remains.
    bool SplitSetOutputName(const struct FileSetCollection& set, int count, std::string* path);
    // The dialogs' figures.
    struct ListSetCounts CountRarSet(const struct FileSetCollection& set) const;
    struct ListSetCounts CountSectionSet(const struct FileSetCollection& set, bool split) const;
    // The result when no dialog is shown (from the settings).
    uint32_t RarSetDefaultResult(const struct FileSetCollection& set, const struct ListSetCounts& counts) const;
    uint32_t SectionSetDefaultResult(const struct ListSetCounts& counts, bool split) const;
    // Carries out a set dialog's result: 11 queues the members that lack
    // their bodies (and builds the post-processing set when asked), 12 tags
    // them (RAR sets), 13 deletes every member and PAR file. The number of
    // members acted on.
    int ApplyRarSetResult(const struct FileSetCollection& set, const struct ListSetCounts& counts, uint32_t result);
    int ApplySectionSetResult(struct FileSetCollection& set, uint32_t result, bool split);

    // --- Joining split files and RAR sets (ListJoins.cpp) ---
    // What a join asks of its window: boxes, the missing-parts dialog and one
    // progress dialog at a time (CCatProg for a split-file join, CRARprog for
    // a RAR set, CPARstatus for a PAR check). Boxes, BeginProgress and
    // EndProgress run on the window thread; SetProgress and SetProgressText
    // are called from the join's worker too.
    class JoinWindow
    {
    public:
        enum class BoxKind
        {
            Error,
            Warning,
            Information,
        };
        enum class Progress
        {
            Concat,    // CCatProg: one step per section file
            Rar,       // CRARprog: one step per volume, with the current text
            ParCheck,  // CPARstatus: no steps
        };
        virtual ~JoinWindow() = default;
        // A box; with askOk it has OK and Cancel and returns true for OK.
        virtual bool Box(const char* text, const char* title, BoxKind kind, bool askOk) = 0;
        // CCbnMiss over entries[0..highest]: mode 0 names the empty entries
        // from 1 on, other modes the entries that are headers only; true
        // for OK ("Combine the available parts").
        virtual bool AskMissingParts(int mode, const char* heading, Md* const* entries, int highest) = 0;
        virtual void BeginProgress(Progress kind, int range, const char* text) = 0;
        virtual void SetProgress(int position) = 0;
        virtual void SetProgressText(const char* text) = 0;
        virtual void EndProgress() = 0;
    };
    // Joins the stored files of the slotCount sections (in this order; null
    // entries are gaps) into one file of the group's files folder and stores
    // it as a new message below the first section. parNames: parCount PAR2
    // file names in the files folder to check the joined file with (0: no
    // check). The new record, or 0 when nothing was stored. The sections go
    // only when the joined file is whole and deleteSections is set.
    int32_t ConcatFiles(JoinWindow& ui, const char* defaultName, int slotCount, Md* const* sections,
                        const std::string* parNames, int parCount, bool deleteSections, bool report);
    // Extracts the RAR set of volumes (in volume order; null entries are
    // missing volumes) on a worker, repairing with the PAR rows when allowed;
    // stores the extracted files as a new message. The new record or 0.
    int32_t DecompressRar(JoinWindow& ui, int volumeCount, Md* const* volumes, int parCount, Md* const* parRows,
                          bool repair, bool usePar, bool deleteMembers);
    // PAR2 check and repair of the joined file at joinedPath with parNames
    // (names in the group's files folder), on a worker: 1 whole (intact or
    // repaired), 0 not.
    int VerifyWithPar(JoinWindow& ui, const std::string& joinedPath, const std::string* parNames, int parCount,
                      bool report);

    // --- Deleting by rule (ListDeleteRules.cpp) ---
    // One row leaves with its downloads and, with storage, its message and
    // stored files. row: md's row when known (-1: looked up). holdBase: the
    // shown base is held around it (else the caller holds it). sendEvent:
    // the message-deleted group event. False for a stale descriptor.
    bool DeleteMessage(Md* md, bool storage, bool repaint, bool sendEvent, int row, bool holdBase);
    bool DeleteMessageID(int32_t record, bool storage, bool repaint, bool sendEvent, bool holdBase);
    bool DeleteMessagePos(int row, bool storage, bool repaint, bool sendEvent, bool holdBase);
    // A multipart post with every part row (the head too).
    void DeleteMultipartMddl(Md* md, bool storage, bool holdBase);
    void DeleteMultipartPos(int row, bool storage, bool holdBase);
    // With the group's set grouping: md's row and the following rows of its
    // thread; without it, md alone.
    void DeleteSetMessages(Md* md, bool storage, bool holdBase);

    // The rules of the delete commands (3602-3605, 3607, header-only).
    enum class DeleteRule : int
    {
        Old,          // not new
        New,          // new or header only
        Undecoded,    // no decoded files
        NoFileNames,  // no decoded files and no file name in the subject
        Expire,       // older than the cut-off (ExpireChoice)
        HeaderOnly,   // body never downloaded
    };
    struct ExpireChoice
    {
        double cutoff = 0;  // dates before it are old
        bool withFiles = false;
        bool unread = false;
    };
    static bool MatchesDeleteRule(const Md* md, DeleteRule rule, const ExpireChoice& expire);
    // Deletes the rows of md list in one pass: each row is marked, its
    // downloads stop and its message goes (base held by the caller), then
    // the marked rows leave together. Returns the messages deleted.
    struct DeletePass
    {
        bool storage = true;
        bool sendEvent = true;
        bool countNew = true;
    };
    int DeleteRowsOnePass(const int* rows, size_t count, const DeletePass& pass);
    // A delete command's pass over every row meeting rule: busy, task status,
    // base held with label, rows deleted in one pass, rebuild when anything
    // went, final status "Deleted %d message entries". The count deleted.
    int DeleteByRule(DeleteRule rule, const char* label, const ExpireChoice& expire);
    // Every row whose sender address (bySite: its part after the at sign)
    // equals text, ignoring case. The count deleted.
    int DeleteSender(const char* text, bool bySite);
    // The address (or site) of a From text: the address, else the whole text.
    static std::string SenderKey(const char* from, bool bySite);
    // "Delete displayed messages" without asking: every row in one pass, no
    // rebuild; new count from the list, tagged count 0.
    int DeleteDisplayed();

    // --- Archive records, marks and moves (ListArchive.cpp) ---
    // The group-event count file "NotifyEvents.txt" of the data folder (the
    // list's F8; ListEventCounts.cpp). Closed: the 35 counters start at 0 and
    // the file is created; open: each non-zero counter is written as
    // "%3d: %12s\n" and reset, and the file closes. text and title get the
    // notice to show. While it is open the drain counts each event code below 35.
    void ToggleEventCountFile(std::string* text, std::string* title);
    bool IsCountingEvents() const { return !m_eventCountPath.empty(); }
    // The find of the list (ListFind.cpp). The text the pane marks in a
    // message the list shows, and that Find next needs (at most 199 bytes).
    void SetListFindText(const char* text);
    // The body of row's downloaded message with the base held ("ROWLSTVW37");
    // false for a header-only message, one going away or an unreadable record.
    bool ReadRowBody(int row, std::string* body);
    // (Types in msglist/ListArchive.h.)
    // Appends md's archive record (with the header item when header is set)
    // to file, the base held ("ROWLSTVWARCH"). The archived mark goes on the
    // descriptor and the stored record only once every byte was written. 1
    // written, 0 nothing written (no descriptor, going away, record not
    // readable), -1 a write failed (the system's error number in *error).
    int WriteArchiveRecord(class eioclass& file, Md* md, bool header, int* error);
    // The messages an archive command writes (kArchive* choice), in list
    // order; header-only messages never.
    void CollectArchiveMessages(int choice, struct ArchiveMessages* out);
    // Writes each of messages (the first with a header when firstHeader is
    // set, every later one with one), stopping at the first failure, then
    // closes file and checks the close.
    struct ArchiveRun WriteArchive(class eioclass& file, const struct ArchiveMessages& messages, bool firstHeader);
    // "Mark all messages archived" (on) and "unarchived" (off): every live
    // descriptor with a body stored (on) or any (off). The count changed.
    int MarkAllArchived(bool on);
    // The read (read) or new mark of row's message: 1 when it changed.
    int MarkRead(int row, bool read);
    // MarkRead for the selected rows, or every row with allRows (one base
    // reservation around the pass); then the new count from the list. The
    // count of rows changed.
    int MarkRows(bool read, bool allRows);
    // The group's new count becomes the list's unread messages with a body
    // and without 0x1000; the tree is told.
    void RecountNewMessages();
    // The new mark of row's message goes (the group's new count follows).
    void ClearNew(int row);
    // ClearNew, then 0xC000 on the descriptor and record, group event 4 and
    // page event 4 for it.
    void MarkSeen(int row);
    // Removes every message of the shown group; progress (may be null) shows
    // the wait box when 100 or more stored messages have attached files.
    void DeleteAllMessages(struct ListProgress* progress);
    // Moves the selected rows whose body is stored to target, each removed
    // from the list without deleting the moved message; progress (may be
    // null) is stepped after each row and may stop the walk. The count moved.
    int MoveSelectedToFolder(igclass* target, struct ListProgress* progress);
    // The attached files of the selected rows appended to list (base held as label).
    void CollectSelectedFiles(class AfdList* list, const char* label);
    // Copies the attached files of the selected rows into folder (each name
    // made safe and joined inside folder). A message all of whose files
    // arrived is marked seen; every failed file is kept in the run. progress
    // (may be null) is stepped after each file and may stop.
    struct AttachmentSaveRun SaveSelectedAttachments(const char* folder, struct ListProgress* progress);
    // After "Move attachments to...": the messages of list's marked entries
    // lose their attachment files, get 0xC000 and lose 0x2001; event 4 each.
    void AttachmentsMoved(class AfdList& list);

    // --- Search hits and .nzb entries (ListSearchHits.cpp) ---
    // One hit added to the shown group as stored header records and a row at
    // the end: one message for a single-part file, else part records under a
    // multipart head (also a one-part file of a file set). The hit's extra
    // record flags keep only the bits hit producers set. With download the
    // record is queued (into queue when given, else at once), else tagged.
    // Returns the record of the row (0 when nothing was stored). The hit (made
    // with new) is freed; its file set stays the caller's.
    int32_t AddSearchHit(struct SearchHit* hit, bool download, struct SearchHitQueue* queue = nullptr);
    int32_t AddSearchHitParts(struct SearchHit* hit, bool download, struct SearchHitQueue* queue = nullptr);
    // The chain of the group events 17 and 18: every hit added (downloaded
    // unless tagged for later), the file sets that got a member started and
    // the downloads queued with them; the chain and its sets are freed.
    // Returns the number of hits stored.
    int AddSearchHits(struct SearchHit* chain);

    // --- MdListWindow ---
    int FilterTest(Md* md) override;
    double DisplayedSize(const Md* md) override;
    MdList* GetShownList(IgBase* group) override;
    void CopyViewSettings(MdList* list) override;
    double EstimateSize(const Md* md) const;

private:
    struct Impl;
    friend struct Impl;

    void ApplyEvent(const IgnEvent& event, int* openRow, int32_t* openRecord);
    void ApplyRebuildRule(const IgnEvent& event);
    void DownloadEnded(const IgnEvent& event);
    void ShowPending();
    bool AddRow(Md* md, int level, int afterRow);
    int AddEntryTree(Md* md, int level, int* unread, int* replies);
    bool Stopped() const;
    void FreeList();
    // Makes group the shown one, holding a reference on it while it is shown
    // (window thread).
    void SetShownGroup(igclass* group);
    // Sets and clears record flags in the base (under its lock).
    bool WriteStoredFlags(int32_t record, uint32_t set, uint32_t clear);
    // A descriptor of record loaded and offered to the list; null when the
    // list did not keep it.
    Md* LoadDescriptor(int32_t record);
    // Icons, style and colour of a row from its status.
    void RefreshRowLook(int row);
    int CountUnavailableRows() const;
    void ShowGettingMessage(const Md* md);
    void AppendMessageInfo(std::string* text, const Md* md, int lines, int parts) const;
    bool RowQualifies(const Md* md, bool* untag) const;
    // Tags (on) or untags a qualifying row: a collapsed row with its hidden
    // replies. The caller holds busy and the long-operation count.
    void ToggleRowTags(int row, bool on);
    void ApplySortOrder(int order, bool ascending, bool threaded);
    // Cancels asked for by RequestCancelGroup / RequestCancelAll, and the
    // cancel of one record's request (code 20).
    void RunRequestedCancels();
    void CancelRecordDownload(int32_t record);

    // ---- Downloading from the list (ListDownload.cpp) ----
    bool AskForceIncomplete(int total, int present, uint32_t* ask);
    bool DownloadSetHead(int row, int mode);
    // The rows of row's thread: [*first, *end).
    void ThreadRows(int row, int* first, int* end) const;
    class ListDownloadWindow* m_downloadWindow = nullptr;
    // While set (queueing the tagged messages), QueueMessage gathers its
    // stored flag changes here; they are written in one pass at the end.
    struct StoredFlagBatch* m_queueFlagBatch = nullptr;

    // ---- File sets (ListFileSets.cpp) ----
    // One member queued for the set (or handed to it when it needs no
    // fetch); true when it was queued.
    bool QueueSetMember(Md* md, struct RdcSet* set);
    // The members first..highest and the PAR files 0..highestPar (-1 none)
    // that are still headers, queued for set in one walk; how many were queued.
    int QueueSetMembers(const struct FileSetCollection& set, int first, int highest, int highestPar,
                        struct RdcSet* rdc);
    // Removes one member's row, downloads, records and files.
    void DeleteSetMember(Md* md);
    // Base reserved, input held and dispatcher paused around a set's walk.
    void BeginSetWalk();
    void EndSetWalk();

    // ---- Joining split files and RAR sets (ListJoins.cpp) ----
    // Runs work on a worker thread while the window pumps its messages every
    // 200 ms; returns when the worker ended.
    void RunOnJoinWorker(void (*work)(void* data), void* data);
    // After a good join or extraction: the members' rows go (events 10 and
    // 11), then their messages; the new record becomes the current one.
    void DeleteJoinedMembers(const int32_t* messages, int messageCount, const int32_t* rowsOnly, int rowCount,
                             int32_t newRecord);

    // ---- Deleting by rule (ListDeleteRules.cpp) ----
    // The final task status of a delete pass: "Deleted %d message entries".
    void ReportDeleted(int deleted);

    // ---- Archive records, marks and moves (ListArchive.cpp) ----
    // While set (tagging a selection), WriteStoredFlags gathers its changes
    // here; WriteFlagBatch writes them in one pass (ListTagSelected.cpp).
    struct StoredFlagBatch* m_flagBatch = nullptr;
    void WriteFlagBatch(const StoredFlagBatch& batch);
    // The drain's count of one group event while the count file is open.
    void CountGroupEvent(int code);
    std::string m_eventCountPath;  // empty while the count file is closed
    int32_t m_eventCounts[35] = {};

    // ---- Search hits and .nzb entries (ListSearchHits.cpp) ----
    // Adds the row of a stored search-hit record (a multipart head gets its
    // " (N parts)" text); the group is marked changed.
    Md* AddSearchHitRow(int32_t record);

    ListWindow* m_window = nullptr;
    RowStore* m_rows = nullptr;
    std::atomic<igclass*> m_group{nullptr};
    MsgBase* m_base = nullptr;
    Oig* m_online = nullptr;
    MdList* m_list = nullptr;
    std::shared_ptr<DisplayFilter> m_filter;

    std::atomic<int> m_baseHold{0};
    std::atomic<bool> m_baseLockInProgress{false};
    int m_busy = 1;
    std::atomic<int> m_longOperation{0};
    std::atomic<bool> m_listReady{false};
    int m_drainDepth = 0;
    igclass* m_entering = nullptr;

    PendingSwitch m_pendingSwitch;
    PendingShow m_pendingShow;
    int32_t m_shownRecord = -1;
    bool m_selectFirstRow = false;
    bool m_freeze = false;
    bool m_focusRowDeleted = false;
    bool m_pendingDrainFile = false;
    int m_groupKind = 8;
    int m_sizeWidth = 20;
    int m_newsgroupWidth = 50;
    double m_cutoffDate = 0;
    bool m_cutoffUnread = true;
    bool m_cutoffWithFiles = false;
    int m_rebuildCountdown = 0;
    int m_refocusCountdown = 0;
    igclass* m_groupToCancel = nullptr;
    bool m_cancelAllWithHeaders = false;
    bool m_cancelAllWithoutHeaders = false;
    int64_t m_lastRangeLow = 0;
    int m_lastRangeServer = -1;
    int m_lastRangeNewsgroup = -1;
    double m_lastRangeTime = 0;
    bool m_initialised = false;

    std::unique_ptr<Impl> m_impl;
};
