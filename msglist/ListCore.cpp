// ListCore: construction, the seams the list installs, the holds on the shown
// base and the input, and the queries over the rows.
#include "msglist/ListCore.h"

#include <cstdio>
#include <cstring>

#include "core/ProgramFlags.h"
#include "core/SubjectMatch.h"
#include "core/TaskStatus.h"
#include "core/memalloc.h"
#include "decoding/PendingFileSets.h"
#include "download/Dispatcher.h"
#include "download/Oig.h"
#include "interest/MessageProcessing.h"
#include "interest/igclass.h"
#include "msglist/DeferredInput.h"
#include "msglist/DisplayFilter.h"
#include "msglist/HeaderSearch.h"
#include "msglist/ListCoreImpl.h"
#include "msglist/ListRules.h"
#include "msglist/RowStatus.h"
#include "msglist/RowStore.h"
#include "msglist/StoredBody.h"
#include "newsgroups/NgTable.h"
#include "requests/RequestLock.h"
#include "storage/MbHold.h"
#include "storage/Md.h"
#include "storage/MdList.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"
#include "transfer/sib.h"

namespace {

// The installed list, or null before OnInitialUpdate and after Shutdown. The plain functions below
// carry no object pointer, so they find the list here, and each answers with an empty value or a
// default rule when there is none. The release stores pair with the acquire loads, so a reader on
// another thread sees a fully built object.
std::atomic<ListCore*> g_list{nullptr};

IgRef ShownGroup()
{
    ListCore* list = g_list.load(std::memory_order_acquire);
    return list != nullptr ? list->HoldShownGroup() : IgRef{};
}

DispatchFocus FocusSource()
{
    ListCore* list = g_list.load(std::memory_order_acquire);
    return list != nullptr ? list->GetFocusInfo() : DispatchFocus{};
}

// Rewrites subject in place. Without a display filter the text after "Re:" moves to the front of
// the same buffer; source and target overlap, hence memmove, and the + 1 carries the terminating
// zero along.
void FormatSubjectRule(char* subject)
{
    ListCore* list = g_list.load(std::memory_order_acquire);
    if (list != nullptr && list->GetDisplayFilter())
        FormatSubject(*list->GetDisplayFilter(), subject);
    else
        std::memmove(subject, StripRe(subject, nullptr), std::strlen(StripRe(subject, nullptr)) + 1);
}

// The field of a TAB-separated text: [*start, *start + *length).
bool TabField(const char* text, int field, const char** start, size_t* length)
{
    // Fields count from 0. For "a\tbc\td" and field 1 the loop steps past one tab, *start points
    // at "bc" and *length is 2. A text with too few tabs gives false and leaves both outputs
    // untouched; an empty field gives true with length 0.
    if (text == nullptr)
        return false;
    const char* p = text;
    for (int i = 0; i < field; ++i) {
        p = std::strchr(p, '\t');
        if (p == nullptr)
            return false;
        ++p;
    }
    const char* end = std::strchr(p, '\t');
    *start = p;
    *length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    return true;
}

}  // namespace

// ---- Impl ------------------------------------------------------------------------

bool ListCore::Impl::IsShownBaseBusy()
{
    MsgBase* base = core.m_base;
    if (base == nullptr)
        return false;
    // A base this thread already owns counts as busy too, and is answered before the probe.
    if (base->IsLockOwner())
        return true;
    // The probe lets go of the base again on return, so the answer describes one moment and
    // reserves nothing for the caller.
    const MbHold probe = MbHold::TryTake(base, "CheckMessageLock", false, kMbPriority);
    return !probe;
}

const CFio* ListCore::Impl::GetShownBaseFile() { return core.m_base != nullptr ? core.m_base->GetFio() : nullptr; }

void ListCore::Impl::ReserveShownBase() { MsgBase::ReserveForThread(core.m_base); }

void ListCore::Impl::EndShownBaseReservation() { MsgBase::EndThreadReservation(core.m_base); }

const CFio* ListCore::Impl::GetPendingDrainFile() { return core.m_pendingDrainFile ? GetShownBaseFile() : nullptr; }

void ListCore::Impl::RunPendingDrain() { core.DrainGroupEvents(true); }

void ListCore::Impl::DispatchPending(const PendingMessage& message) { core.m_window->DispatchPending(message); }

void ListCore::Impl::PostDrainRetry() { core.m_window->PostCommand(kListCmdDrain, kListDrainRetry); }

void ListCore::Impl::ProcessPendingMessages() { input.ProcessPendingMessages(); }

int ListCore::Impl::ColumnCount() const { return 5; }

size_t ListCore::Impl::GetColumnText(uintptr_t data, int column, char* out, size_t size) const
{
    if (size == 0)
        return 0;
    out[0] = '\0';
    // The row's item data is the descriptor's address. It is validated before its texts are read,
    // so a row whose descriptor has gone shows as empty.
    const Md* md = reinterpret_cast<const Md*>(data);
    if (!Md::IsValid(md))
        return 0;
    const char* text = md->mpRowText != nullptr ? md->mpRowText : md->rowText;
    const char* start = nullptr;
    size_t length = 0;
    if (!TabField(text, column, &start, &length))
        return 0;
    // A long field is cut to leave room for the terminating zero: with size 8 at most 7 characters
    // are copied. The returned length is the copied one, not the full one.
    if (length > size - 1)
        length = size - 1;
    std::memcpy(out, start, length);
    out[length] = '\0';
    return length;
}

uint32_t ListCore::Impl::RecordKey(uintptr_t data)
{
    // The key is the record address as an unsigned number. FindRow casts in the same way, so the
    // two must change together; 0 stands for no record.
    const Md* md = reinterpret_cast<const Md*>(data);
    return md != nullptr ? static_cast<uint32_t>(md->record) : 0;
}

// ---- Construction ---------------------------------------------------------------

ListCore::ListCore(ListWindow* window, ListClock* clock)
    : m_window(window), m_impl(std::make_unique<Impl>(*this, clock != nullptr ? *clock : GetSystemListClock()))
{}

ListCore::~ListCore() { Shutdown(); }

ListCore* ListCore::Get() { return g_list.load(std::memory_order_acquire); }

IgRef ListCore::HoldShownGroup() const
{
    // The reference is taken while the lock is held, so SetShownGroup cannot swap out and release
    // the group between reading the pointer and holding it.
    std::lock_guard<std::mutex> hold(m_impl->shownLock);
    return IgRef::Hold(m_impl->shownRef.get());
}

void ListCore::SetShownGroup(igclass* group)
{
    // Showing another group ends the search filter; showing the same group again keeps it.
    if (group != GetCurrentGroup())
        m_impl->searchFilter = false;
    IgRef old;
    {
        std::lock_guard<std::mutex> hold(m_impl->shownLock);
        old = std::move(m_impl->shownRef);
        m_impl->shownRef = IgRef::Hold(group);
        // Stored under the same lock as the reference, so the two change together for whoever
        // takes the lock. GetCurrentGroup reads this pointer without the lock and takes no
        // reference.
        m_group.store(group, std::memory_order_release);
    }
    // The old reference goes outside the lock: a last release completes a
    // removed group.
}

void ListCore::SetRowStore(RowStore* rows)
{
    // The old download records go first because they work over the previous store. New ones are
    // made after the text source is set; with a null store the list has no records and GetRecords
    // returns null.
    m_impl->records.reset();
    m_rows = rows;
    if (rows != nullptr) {
        rows->SetTextSource(m_impl.get());
        m_impl->records = std::make_unique<DownloadRecords>(*rows, *m_impl);
    }
}

void ListCore::OnInitialUpdate()
{
    if (m_initialised)
        return;
    m_initialised = true;
    // The pointer is published before the callbacks are installed, because ShownGroup, FocusSource
    // and FormatSubjectRule all look the list up through it.
    g_list.store(this, std::memory_order_release);
    InstallMdListWindow(this);
    SetSubjectDisplayRule(&FormatSubjectRule);
    InstallRequestLockHooks(m_impl.get());
    SetDispatchFocusSource(&FocusSource);
    InstallShownGroupQuery(&ShownGroup);
    // The input hold of construction ends, then the first busy count.
    ReleaseInput();
    // m_busy starts at 1, so this brings it to 0: the filter bar is enabled, and a group switch
    // left pending during start-up is posted for a retry.
    EndBusy(true);
}

void ListCore::Shutdown()
{
    // A list that was never installed, or has already been shut down, must not remove the hooks of
    // the one in place. The hooks go before g_list is cleared, the reverse of the order in
    // OnInitialUpdate.
    if (g_list.load(std::memory_order_acquire) == this) {
        InstallShownGroupQuery(nullptr);
        SetDispatchFocusSource(nullptr);
        InstallRequestLockHooks(nullptr);
        SetSubjectDisplayRule(nullptr);
        InstallMdListWindow(nullptr);
        g_list.store(nullptr, std::memory_order_release);
    }
    if (m_rows != nullptr) {
        // Rows hold the addresses of descriptors, so they leave before FreeList frees the
        // descriptor list.
        m_rows->DeleteAllItems(false);
        m_rows->SetTextSource(nullptr);
        m_rows->SetKeyFunction(nullptr);
    }
    FreeList();
}

void ListCore::FreeList()
{
    if (m_list == nullptr)
        return;
    // The descriptor lock covers emptying, deleting and clearing the pointer as one step. A second
    // call finds m_list null and does nothing.
    MdLockHold hold("mdldmdl");
    m_list->Clear();
    delete m_list;
    m_list = nullptr;
}

void ListCore::SetDisplayFilter(std::shared_ptr<DisplayFilter> filter) { m_filter = std::move(filter); }

// Without a group these three answer order 0, ascending and threaded.
int ListCore::SortOrderOf(const igclass* group) { return group != nullptr ? group->displayFilterKind : 0; }
bool ListCore::AscendingOf(const igclass* group) { return group == nullptr || group->displayFilterOption13 != 0; }
bool ListCore::ThreadedOf(const igclass* group) { return group == nullptr || group->displayFilterOption16 != 0; }

GroupListMarks& ListCore::Marks(igclass* group) const { return m_impl->marks[group]; }

void ListCore::NoteUserInput() { m_impl->rule.NoteUserInput(); }

void ListCore::RequestCancelAll(bool withHeaders)
{
    if (withHeaders)
        m_cancelAllWithHeaders = true;
    else
        m_cancelAllWithoutHeaders = true;
}

void ListCore::SetCutoff(double date, bool unreadToo, bool withFilesToo)
{
    m_cutoffDate = date;
    m_cutoffUnread = unreadToo;
    m_cutoffWithFiles = withFilesToo;
}

bool ListCore::Stopped() const { return IsShuttingDown(); }

// ---- Holds ------------------------------------------------------------------------

int ListCore::LockGroupMb(const char* label)
{
    // Takes nest. The first moves m_baseHold from 0 to 1 and locks the base; a second makes it 2
    // and only counts; two calls of UnlockGroupMb bring it back to 0, and the last one releases
    // the base.
    if (IsShuttingDown())
        return 0;
    // With no base there is nothing to lock, yet the answer is 1 so that callers go on. Neither
    // the count nor the input hold changes, which matches UnlockGroupMb returning early without a
    // base.
    if (m_base == nullptr)
        return 1;
    HoldInput();
    bool first = false;
    {
        CounterLockHold hold;
        first = m_baseHold.load() == 0;
    }
    if (first) {
        // Taking the base may wait, so it happens outside the counter lock. The flag makes IsIdle
        // answer false meanwhile, since the count has not been raised yet.
        m_baseLockInProgress = true;
        m_impl->baseHold = MbHold(m_base, label, true, kMbPriority);
        m_baseLockInProgress = false;
    }
    {
        CounterLockHold hold;
        m_baseHold.fetch_add(1);
    }
    return IsShuttingDown() ? 0 : 1;
}

int ListCore::TryLockGroupMb(const char* label, int priority)
{
    if (IsShuttingDown())
        return 0;
    // Unlike LockGroupMb, a missing base is a failure here. Count and input hold change only after
    // success, so an answer of 0 leaves the caller nothing to undo.
    if (m_base == nullptr)
        return 0;
    if (m_baseHold.load() == 0) {
        m_impl->baseHold = MbHold::TryTake(m_base, label, true, priority);
        if (!m_impl->baseHold)
            return 0;
    }
    {
        CounterLockHold hold;
        m_baseHold.fetch_add(1);
    }
    HoldInput();
    return 1;
}

int ListCore::UnlockGroupMb()
{
    if (m_base == nullptr)
        return 0;
    // Whether this was the last take is decided under the counter lock; the base itself is
    // released after that lock is dropped.
    bool last = false;
    {
        CounterLockHold hold;
        if (m_baseHold.load() > 0) {
            m_baseHold.fetch_sub(1);
            last = m_baseHold.load() == 0;
        }
    }
    if (last)
        m_impl->baseHold.Release();
    ReleaseInput();
    return 0;
}

void ListCore::HoldInput() { m_impl->input.HoldInput(); }

void ListCore::ReleaseInput() { m_impl->input.ReleaseInput(); }

int ListCore::GetInputHold() const { return m_impl->input.GetInputHoldCount(); }

void ListCore::ProcessPendingMessages()
{
    if (m_pendingDrainFile) {
        // The flag is cleared before the drain, so a drain that has to be put off again can set it
        // anew. Group events are applied before the deferred input is replayed, so keys and
        // commands meet the updated rows.
        m_pendingDrainFile = false;
        DrainGroupEvents(true);
    }
    m_impl->input.ProcessPendingMessages();
}

DeferredInputQueue& ListCore::Input() { return m_impl->input; }

void ListCore::BeginBusy()
{
    ++m_busy;
    m_window->SetFilterBarEnabled(false);
    UpdateCommands();
}

void ListCore::EndBusy(bool retry)
{
    if (m_busy > 0)
        --m_busy;
    // Busy sections nest, and only the outermost end re-enables the filter bar and the find
    // commands.
    if (m_busy != 0)
        return;
    m_window->SetFilterBarEnabled(true);
    UpdateCommands();
    // The switch is posted rather than run here, so it starts from a later window message, after
    // the code that was busy has returned.
    if (retry && m_pendingSwitch.set)
        m_window->PostCommand(kListCmdSwitchGroup, kListRetryBusy);
}

bool ListCore::IsIdle() const { return m_busy == 0 && !m_baseLockInProgress.load() && m_drainDepth == 0; }

void ListCore::BeginLongOperation()
{
    CounterLockHold hold;
    m_longOperation.fetch_add(1);
}

void ListCore::EndLongOperation()
{
    CounterLockHold hold;
    if (m_longOperation.load() > 0)
        m_longOperation.fetch_sub(1);
}

void ListCore::UpdateCommands()
{
    const bool rows = GetRowCount() > 0;
    m_window->EnableCommand(ListCommand::Find, rows && m_busy == 0);
    // Find next depends on a remembered search text and not on the row count, unlike Find.
    m_window->EnableCommand(ListCommand::FindNext, m_busy == 0 && m_impl->findText[0] != '\0');
}

int ListCore::HasStoredBody(int32_t record)
{
    MsgBase* base = m_base;
    const MbHold hold(base, "HasStoredBody", false, kMbPriority);
    if (!hold)
        return -1;
    int answer = 0;
    // A record that cannot be read answers 0, the same as one with only its header; -1 is kept for
    // a base that could not be held, where the caller may ask again.
    if (base->ReadRecord(record))
        answer = (base->GetFlags() & kStatusHeaderOnly) == 0 ? 1 : 0;
    return answer;
}

// ---- Queries --------------------------------------------------------------------

DownloadRecords* ListCore::GetRecords() const { return m_impl->records.get(); }

int ListCore::GetRowCount() const { return m_rows != nullptr ? m_rows->GetItemCount() : 0; }

Md* ListCore::GetRowMd(int row) const
{
    if (m_rows == nullptr)
        return nullptr;
    Md* md = reinterpret_cast<Md*>(m_rows->GetItemData(row));
    // A stale descriptor address becomes null here, so callers need only a null test.
    return Md::IsValid(md) ? md : nullptr;
}

int32_t ListCore::GetRowRecord(int row) const
{
    Md* md = GetRowMd(row);
    return md != nullptr ? md->record : 0;
}

int ListCore::GetFocusRow() const { return m_rows != nullptr ? m_rows->GetCurrentItem() : -1; }

int ListCore::FindRow(int32_t record) const
{
    if (m_rows == nullptr || record == 0)
        return -1;
    const int row = m_rows->FindRowByKey(static_cast<uint32_t>(record));
    // The row found by key is confirmed against its descriptor, so a row without a valid
    // descriptor, or with another record, answers -1.
    Md* md = GetRowMd(row);
    return md != nullptr && md->record == record ? row : -1;
}

bool ListCore::GetRowSubject(int row, char* buffer, int size, bool skipRe) const
{
    if (size <= 0)
        return false;
    buffer[0] = '\0';
    if (m_rows == nullptr || row < 0 || row >= GetRowCount())
        return false;
    char text[kMdSubjectSize];
    m_rows->GetColumnText(row, 0, text, sizeof text);
    const char* p = text;
    while (*p == ' ')
        ++p;
    if (skipRe)
        p = StripRe(p, nullptr);
    // With skipRe, "  Re: Hello " has become "Hello " by now, and the loop below trims it to
    // "Hello". Trimming follows the copy, so a text cut short at a blank does not end in one
    // either.
    std::snprintf(buffer, static_cast<size_t>(size), "%s", p);
    size_t n = std::strlen(buffer);
    while (n > 0 && buffer[n - 1] == ' ')
        buffer[--n] = '\0';
    if (skipRe)
        CutPartCounter(buffer, false);
    return true;
}

bool ListCore::GetRowSender(int row, char* buffer, int size) const
{
    if (size <= 0)
        return false;
    buffer[0] = '\0';
    if (m_rows == nullptr || row < 0 || row >= GetRowCount())
        return false;
    // Column 3 is the sender, except in groups of kind 16, where that column shows the recipient.
    m_rows->GetColumnText(row, 3, buffer, static_cast<size_t>(size));
    return true;
}

void ListCore::GetPositionText(char* buffer, size_t size) const
{
    if (size == 0)
        return;
    buffer[0] = '\0';
    igclass* group = GetCurrentGroup();
    const int row = GetFocusRow();
    Md* md = GetRowMd(row);
    if (group == nullptr || md == nullptr)
        return;
    const char* kindText = "";
    char serverName[256] = {};
    switch (group->kind) {
    case kIgInterest: kindText = "Gleanor Interest Groups"; break;
    case kIgEmail:
    case kIgOutbox: kindText = "In-box & Out-box"; break;
    case kIgFileFolder: kindText = "Filing folders"; break;
    case kIgSubscribed:
        m_impl->ServerName(group, serverName, sizeof serverName);
        kindText = serverName;
        break;
    case kIgMp3Results: kindText = "MP3 Files"; break;
    case kIgNewsgroupResults: kindText = "Newsgroup Search"; break;
    case kIgTextResults: kindText = "Text Message Search"; break;
    default: break;
    }
    char groupText[256] = {};
    if (group->kind == kIgSubscribed)
        m_impl->NewsgroupName(group, groupText, sizeof groupText);
    else
        std::snprintf(groupText, sizeof groupText, "%s", group->name);
    // A filing folder named "Letters" with record 42 in focus gives "Filing folders|Letters|42". A
    // kind without a text leaves the first part empty but keeps both separators.
    std::snprintf(buffer, size, "%s|%s|%d", kindText, groupText, static_cast<int>(md->record));
}

int ListCore::FindNextMessageRow(int row, bool unreadOnly) const
{
    const int count = GetRowCount();
    // The search starts below row and does not wrap round; passing -1 searches from the top.
    for (int r = row + 1; r < count; ++r) {
        Md* md = GetRowMd(r);
        if (md == nullptr || (md->flags & (kStatusHeaderOnly | kStatusUnavailable)) != 0)
            continue;
        if (unreadOnly && (md->flags & kStatusUnread) == 0)
            continue;
        return r;
    }
    return -1;
}

void ListCore::SaveListPosition(igclass* group)
{
    if (group == nullptr)
        group = GetCurrentGroup();
    Md* md = GetRowMd(GetFocusRow());
    if (group == nullptr || md == nullptr)
        return;
    group->SetCurrentMessage(md->record, static_cast<int>(md->accNum));
    Marks(group).currentAccession = md->accNum;
}

DispatchFocus ListCore::GetFocusInfo() const
{
    DispatchFocus focus;
    if (GetCurrentGroup() == nullptr)
        return focus;
    focus.context = m_online;
    // This may run on any thread, so it reads the values PublishFocus left in atomics instead of
    // the rows, which belong to the window thread.
    const int32_t record = m_impl->focusRecord.load(std::memory_order_acquire);
    focus.record = record;
    focus.flags = m_impl->focusFlags.load(std::memory_order_acquire);
    focus.setRecord = m_impl->focusSetRecord.load(std::memory_order_acquire);
    return focus;
}

void ListCore::PublishFocus()
{
    Md* md = GetRowMd(GetFocusRow());
    m_impl->focusRecord.store(md != nullptr ? md->record : 0, std::memory_order_release);
    m_impl->focusFlags.store(md != nullptr ? RowStatus(md, nullptr) : 0, std::memory_order_release);
    // The set record is filled in only when the focus row heads a set; for an ordinary row it is 0
    // while focusRecord still names the message. Without a valid focus row all three values are 0.
    m_impl->focusSetRecord.store(
        md != nullptr && (md->listFlags & (kMdSetHead | kMdNumberedHead | kMdTsHead)) != 0 ? md->record : 0,
        std::memory_order_release);
}

// ---- The descriptor list's questions ----------------------------------------------

int ListCore::FilterTest(Md* md)
{
    // Without a display filter (all messages) the list's own steps still apply.
    if (!m_filter)
        return m_impl->steps.OwnSteps(md);
    return TestDisplayFilter(*m_filter, md, &m_impl->steps);
}

// ---- The list's steps of the filter test ----------------------------------------

bool ListCore::Impl::FilterSteps::IsDownloading(const Md* md)
{
    DownloadRecords* records = core.GetRecords();
    return records != nullptr && records->IsDownloading(md, true);
}

int ListCore::Impl::FilterSteps::OwnSteps(Md* md)
{
    Impl& impl = *core.m_impl;
    // The search comes before the cut-off test, so a message hidden by the search is not deleted
    // by that same pass.
    if (impl.searchFilter && impl.filterSearch.findText[0] != '\0') {
        MsgBase* base = core.m_base;
        // The body is read through a callback, so the base is taken only if the match asks for the
        // text. A body that is not readable, or a base held elsewhere, counts as not read.
        auto readBody = [&](std::string* body) {
            if (base == nullptr || !IsBodyReadable(*md))
                return false;
            bool read = false;
            if (const MbHold hold{base, "ROWLSTVW37", false, kMbPriority})
                read = ReadBodyText(*base, md->record, body);
            return read;
        };
        if (!MessageMatchesFind(md, impl.filterSearch, core.m_filter.get(), readBody))
            return kMdFilterHide;
    }
    // Past the cut-off date the message goes from the group as the load
    // deletes it (a kept descriptor list is filtered without a load).
    if (core.IsPastCutoff(md)) {
        // This test has a side effect: a message past the cut-off is deleted from the group before
        // the list is told to drop its descriptor.
        igclass* group = core.GetCurrentGroup();
        if (group != nullptr)
            group->MessageDelete(md->record, true, false, true, false, false);
        return kMdFilterRemove;
    }
    return kMdFilterShow;
}

bool ListCore::IsPastCutoff(const Md* md) const
{
    // A message dated exactly at the cut-off stays: with a cut-off of 100, date 100 is kept and 99
    // goes on to the next tests. Any of the bits in 0xA4 exempts a message whatever its date.
    if (m_cutoffDate <= md->date || (md->flags & 0xA4) != 0)
        return false;
    igclass* group = GetCurrentGroup();
    if (group == nullptr || CheckRdcMessage(group, md->record))
        return false;
    // Header-only messages go by date alone; the two cut-off options matter only for messages with
    // a body.
    if ((md->flags & kStatusHeaderOnly) != 0)
        return true;
    if (!m_cutoffUnread)
        return false;
    if ((md->flags & kStatusUnread) != 0 && group->kind == kIgInterest && Marks(group).serverRange)
        return false;
    // With the default options a message with a body goes when it has no files and stays when it
    // has some.
    return (md->flags & kStatusHasFiles) == 0 || m_cutoffWithFiles;
}

HeaderSearchState& ListCore::SearchState() { return SharedFindOptions(); }

bool ListCore::IsSearchFiltering() const { return m_impl->searchFilter; }

void ListCore::SetSearchFilter(bool on)
{
    bool changed = false;
    if (on) {
        const HeaderSearchState& now = SearchState();
        const HeaderSearchState& was = m_impl->filterSearch;
        // The filter works on its own copy of the search settings, so editing the shared ones
        // changes nothing until this is called again. Calling it with the filter already on
        // rebuilds the list only if one of these four settings differs.
        changed = std::strcmp(now.findText, was.findText) != 0 || now.matchCase != was.matchCase ||
                  now.wholeWord != was.wholeWord || now.field != was.field;
        m_impl->filterSearch = now;
    }
    if (m_impl->searchFilter == on && !changed)
        return;
    m_impl->searchFilter = on;
    if (GetCurrentGroup() != nullptr)
        RebuildList(false, true, false, true);
}

double ListCore::EstimateSize(const Md* md) const
{
    if (md == nullptr)
        return 0;
    if (md->estimatedSize != 0)
        return md->estimatedSize;
    if (md->mph != nullptr) {
        // The parts' line counts, estimated as the row text estimates them.
        const bool yenc = md->rowText != nullptr && std::strstr(md->rowText, "yEnc") != nullptr;
        // Parts that are missing and entry 0 are left out. Three parts of 100 lines each come to
        // 39000 with "yEnc" in the row text (130 per line) and to 13500 without it (45 per line).
        double total = 0;
        md->mph->ForEachEntry([&](int n, const Mpe& entry) {
            if (n > 0 && entry.record != 0)
                total += entry.lines * (yenc ? 130.0 : 45.0);
        });
        if (total != 0)
            return total;
    }
    return md->lines;
}

double ListCore::DisplayedSize(const Md* md) { return EstimateSize(md); }

MdList* ListCore::GetShownList(IgBase* group)
{
    // Any group other than the shown one gets null, as this class keeps a descriptor list for the
    // shown group alone.
    return group != nullptr && group == GetCurrentGroup() ? m_list : nullptr;
}

void ListCore::CopyViewSettings(MdList* list)
{
    if (list == nullptr)
        return;
    // Without a display filter the two show settings of the list stay as they are.
    if (m_filter) {
        list->showIncompleteSets = m_filter->showLonePar != 0;
        list->showDuplicateVolumes = m_filter->showSingleRar != 0;
    }
    igclass* group = GetCurrentGroup();
    if (group != nullptr)
        list->groupSets = Marks(group).setGrouping;
}

// ---- Names -------------------------------------------------------------------------

void ListCore::Impl::ServerName(const igclass* group, char* out, size_t size) const
{
    // An unknown server leaves the text empty. The terminator is written unconditionally, so out
    // must have room for at least one character.
    out[0] = '\0';
    sib* server = FindSib(group->serverId);
    if (server != nullptr)
        server->CopyDisplayName(out, static_cast<int>(size));
}

void ListCore::Impl::NewsgroupName(const igclass* group, char* out, size_t size) const
{
    NgEntry* entry = NgGetEntry(group->newsgroupIndex);
    if (entry != nullptr) {
        std::snprintf(out, size, "%s", entry->name);
        return;
    }
    // The group is named "<newsgroup>  (<server>)".
    std::snprintf(out, size, "%s", group->name);
    // "alt.test  (news)" becomes "alt.test". Both blanks before the bracket are needed for the
    // cut; a name without them is kept whole.
    char* cut = std::strstr(out, "  (");
    if (cut != nullptr)
        *cut = '\0';
}
