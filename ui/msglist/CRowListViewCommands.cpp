// The view's commands: the row list's notifications, the filter bar's choice,
// the view's internal commands, the frame's pane commands, the sort commands
// and header clicks, and the font command.
#include <QActionGroup>
#include <QApplication>
#include <QFontDialog>
#include <QMenu>
#include <memory>

#include "core/ProgramFlags.h"
#include "core/Registry.h"
#include "core/TextUtil.h"
#include "interest/igclass.h"
#include "msglist/DeferredInput.h"
#include "msglist/DisplayFilter.h"
#include "msglist/ListCommandIds.h"
#include "msglist/ListViewLock.h"
#include "msglist/RowStatus.h"
#include "storage/Md.h"
#include "storage/MsgBase.h"
#include "ui/base/MessageBox.h"
#include "ui/compose/COutBox.h"
#include "ui/frame/InternalCommands.h"
#include "ui/msglist/CFilters.h"
#include "ui/msglist/CRowListView.h"
#include "ui/msglist/ListDeleteCommands.h"
#include "ui/msglist/ListDownloadCommands.h"
#include "ui/msglist/ListFileCommands.h"
#include "ui/msglist/ListJoinCommands.h"
#include "ui/msglist/ListMenus.h"
#include "ui/msglist/ListReplyCommands.h"
#include "ui/msglist/ListSetCommands.h"

namespace {

// A command posted to the view: id, notification code and argument.
QEvent::Type ViewCommandEventType()
{
    // The static is initialised once, so each caller gets the same registered number. Registering
    // on each call would give a new type every time, and event() would no longer recognise posted
    // commands.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

class ViewCommandEvent : public QEvent
{
public:
    ViewCommandEvent(int id, int code, intptr_t param)
        : QEvent(ViewCommandEventType()), m_id(id), m_code(code), m_param(param)
    {}
    int m_id;
    int m_code;
    intptr_t m_param;
};

// A row notification as the deferral keeps it: the row in the low 32 bits,
// the image list above, the expanded bit at 40.
constexpr int kImageListShift = 32;
// Bit 40 lies directly above the eight image list bits, 32 to 39, so the two cannot overlap.
constexpr int64_t kExpandedBit = int64_t{1} << 40;

int64_t PackNotification(const RowListNotification& note)
{
    // Going through uint32_t keeps a negative row from filling the upper bits: row -1 is stored as
    // 0xFFFFFFFF. Row 5 with image list 1 and the expanded flag packs to 0x10100000005.
    int64_t packed = static_cast<uint32_t>(note.row);
    if (note.imageList > 0)
        packed |= static_cast<int64_t>(note.imageList & 0xFF) << kImageListShift;
    if (note.expanded)
        packed |= kExpandedBit;
    return packed;
}

RowListNotification UnpackNotification(int code, int64_t packed)
{
    RowListNotification note;
    note.code = code;
    note.controlId = rlv::kIdRowList;
    // The narrowing to int32_t brings the sign back, so 0xFFFFFFFF becomes row -1 again.
    note.row = static_cast<int32_t>(packed & 0xFFFFFFFF);
    const int list = static_cast<int>((packed >> kImageListShift) & 0xFF);
    // Zero in these bits means that no list was packed. A list number of 0 or below therefore
    // always comes back as -1.
    note.imageList = list != 0 ? list : -1;
    note.expanded = (packed & kExpandedBit) != 0;
    return note;
}

bool Stopping() { return g_Stopping.load(); }

}  // namespace

void CRowListView::PostViewCommand(int id, int code, intptr_t param)
{
    // Qt's event queue takes ownership of the event, and OnCommand runs only once the view's
    // thread gets back to its event loop. Callers must not expect the command to have taken effect
    // on return.
    QCoreApplication::postEvent(this, new ViewCommandEvent(id, code, param));
}

void CRowListView::PostCommand(int id, int code) { PostViewCommand(id, code, 0); }

bool CRowListView::event(QEvent* event)
{
    if (event->type() == ViewCommandEventType()) {
        auto* command = static_cast<ViewCommandEvent*>(event);
        OnCommand(command->m_id, command->m_code, command->m_param);
        return true;
    }
    if (event->type() == PaneCommandEventType()) {
        auto* command = static_cast<PaneCommandEvent*>(event);
        // Counted and noted before the command is run, so a pane command that OnCommand defers is
        // included too.
        ++m_paneCommands;
        m_lastPaneCommand = command->Code();
        OnCommand(command->Id(), command->Code(), command->Param());
        return true;
    }
    return QWidget::event(event);
}

void CRowListView::OnRowListNotify(CRowList&, const RowListNotification& notification)
{
    // Unlike PostViewCommand this runs the command at once, inside the row list's call. The packed
    // form needs a 64-bit intptr_t, since the image list and the expanded bit lie above bit 31.
    OnCommand(rlv::kIdRowList, notification.code, static_cast<intptr_t>(PackNotification(notification)));
}

// Central entry for commands, whether posted, called directly or raised by menus. The first
// matching branch takes the command. holdClose(false) is called on entry and holdClose(true) on
// both ways out, so a new early return has to make the second call as well.
void CRowListView::OnCommand(int id, int code, intptr_t param)
{
    if (m_frame.holdClose)
        m_frame.holdClose(false);
    // Only row selections and the other row notes in this code range, a filter choice and the
    // switch retry can be put off. Any other command runs at once, without asking the message
    // lock.
    const bool deferrable = (id == rlv::kIdRowList && code >= kRowNoteSelect && code <= kRowNoteSelectOther) ||
                            (id == rlv::kIdFilterBar && code == rlv::kCodeFilterChosen) ||
                            (id == rlv::kIdInternal && code == kListRetrySwitch);
    if (deferrable && CheckMessageLock(rlv::kInputCommand, rlv::CommandWord(id, code), param, 0)) {
        if (m_frame.holdClose)
            m_frame.holdClose(true);
        return;
    }
    // Reached only by commands that run now; a deferred one has already returned and is not noted
    // as handled.
    NoteHandled(rlv::kInputCommand, rlv::CommandWord(id, code));

    if (id == rlv::kCharCommandId && code >= 21000 && code <= 21254) {
        // Codes 21000 to 21254 carry character values 0 to 254. Code 21110 is 'n' (110), which is
        // passed on as '.'.
        const int character = code - 21000;
        OnChar(character == 'n' ? '.' : character, 0);
    } else if (id == rlv::kIdRowList) {
        if (code == kRowNoteActivity) {
            if (m_core != nullptr)
                m_core->NoteUserInput();
        } else if (code >= kRowNoteSelect && code <= kRowNoteSelectOther && !Stopping()) {
            OnRowNotification(UnpackNotification(code, param));
            // The base is looked up again here rather than before the notification, because
            // handling the note may have changed the current group.
            if (m_core != nullptr && m_core->GetCurrentBase() != nullptr)
                MsgBase::EndThreadReservation(m_core->GetCurrentBase());
        }
    } else if (id == rlv::kIdListWork) {
        if (m_core != nullptr && code == rlv::kCodeReplayInput)
            m_core->ProcessPendingMessages();
        else if (m_core != nullptr && code == rlv::kCodeDrainRetry)
            m_core->DrainGroupEvents(true);
    } else if (id == rlv::kIdFilterBar && code == rlv::kCodeFilterChosen) {
        // Called even while the program is stopping, unlike the internal commands below.
        // ApplyDisplayFilter makes that check itself, after it has removed the held choice.
        ApplyDisplayFilter(param);
    } else if (id == rlv::kIdInternal) {
        if (!Stopping())
            OnInternalCommand(code, param);
    } else if (id >= rlv::kSortFirst && id <= rlv::kSortLast) {
        OnSortOrder(id);
    } else if (id == rlv::kCmdFind) {
        Find();
    } else if (id == rlv::kCmdFindNext) {
        FindNext();
    } else if (DispatchListCommand(id, code, param)) {
    } else if (id == listcmd::kDeliveryStatus) {
        // Reached only when none of the handlers behind DispatchListCommand took the command. The
        // status is shown only for a focused row with a descriptor in an outbox group.
        const igclass* group = m_core != nullptr ? m_core->GetCurrentGroup() : nullptr;
        const Md* md = m_core != nullptr ? m_core->GetRowMd(m_core->GetFocusRow()) : nullptr;
        if (group != nullptr && group->kind == kIgOutbox && md != nullptr)
            ShowDeliveryStatus(this, md->record);
    } else if (id == rlv::kFontCommand || id == rlv::kFontCommand2) {
        OnFontCommand();
    }
    if (m_frame.holdClose)
        m_frame.holdClose(true);
}

void CRowListView::OnRowNotification(const RowListNotification& note)
{
    if (m_core == nullptr)
        return;
    // For a header click this number is a column, not a row, and it goes to SortByColumn below.
    const int row = static_cast<int>(note.row);
    switch (note.code) {
    case kRowNoteSelect: m_core->LeftClick(row, true, 0, 0); break;
    case kRowNoteSelectOther: m_core->LeftClick(row, false, 0, 1); break;
    case kRowNoteIconClick:
        m_core->NoteUserInput();
        // A click on the first icon: the download group answers it; without
        // one it toggles the tag of a header-only row.
        if (note.imageList == 1 && !DispatchListCommand(listcmd::kListInternal, listcmd::kIconClick, row)) {
            const Md* md = m_core->GetRowMd(row);
            if (md != nullptr && (RowStatus(md, nullptr) & kStatusHeaderOnly) != 0)
                m_core->TagRow(row);
        }
        break;
    case kRowNoteHeaderClick: SortByColumn(row); break;
    case kRowNoteExpand: OnExpand(row, note.expanded); break;
    case kRowNoteDoubleClick: OnCommand(listcmd::kListInternal, listcmd::kOpenRow, row); break;
    case kRowNoteRightClick: ShowContextMenu(row); break;
    default: break;  // other keys
    }
}

// Uses m_core without a check and relies on OnRowNotification having made it. The row's expanded
// state goes to the stored record, the descriptor and the row's look, in that order.
void CRowListView::OnExpand(int row, bool expanded)
{
    Md* md = m_core->GetRowMd(row);
    if (md == nullptr)
        return;
    // The descriptor and the stored record follow the row (the record only
    // while the descriptor stays).
    if ((md->listFlags & kMdGoingAway) == 0) {
        // The hold lives until the end of this if statement, so the record is changed under it. If
        // the hold is not obtained, the stored record is left alone, but the descriptor's flag
        // below still changes.
        if (const ListCore::BaseHold hold{*m_core, "RLM_EXPAND"})
            ChangeStatusFlags(m_core->GetCurrentBase(), md, kStatusStyle8, expanded);
    }
    if (expanded)
        md->flags |= kStatusStyle8;
    else
        md->flags &= ~kStatusStyle8;
    // A multipart post's or file set's row is light while it is collapsed.
    const bool partsOrSet = (md->listFlags & (0x40 | 0x500)) != 0 && (md->listFlags & 0x2800) != 0;
    // Both masks must match: listFlags 0x840 qualifies through 0x40 and 0x800, while 0x40 alone
    // does not.
    if (!partsOrSet)
        return;
    // Collapsing always makes the row light. Expanding takes the flag away only if the row's own
    // status does not ask for a light style, so such a row stays light when open.
    if (!expanded)
        m_rows->SetItemFlagsOn(row, kRowFlagLight, true);
    else if ((RowStyleOf(RowStatus(md, nullptr)) & kRowFlagLight) == 0)
        m_rows->SetItemFlagsOff(row, kRowFlagLight, true);
}

// The choice is a key into m_chosenFilters, not the filter itself. A key that is no longer held is
// ignored, so handling the same choice twice has no second effect.
void CRowListView::ApplyDisplayFilter(int64_t choice)
{
    const auto held = m_chosenFilters.find(choice);
    if (held == m_chosenFilters.end())
        return;
    // Taken out and erased before the checks below, so a choice that is then refused does not
    // remain in the map.
    const DisplayFilterPtr filter = std::move(held->second);
    m_chosenFilters.erase(held);
    igclass* group = m_core != nullptr ? m_core->GetCurrentGroup() : nullptr;
    if (Stopping() || group == nullptr || filter == nullptr)
        return;
    // An earlier choice is taken only while its filter is still in the
    // program's list.
    bool taken = choice == m_lastFilterChoice;
    for (const DisplayFilterPtr& listed : GetDisplayFilters())
        taken = taken || listed == filter;
    if (!taken)
        return;
    // Selecting in the filter bar and rebuilding the list may move the keyboard focus, so its
    // holder is remembered here and given it back at the end.
    QWidget* hadFocus = QApplication::focusWidget();
    m_core->SetDisplayFilter(filter);
    SetCurrentDisplayFilter(filter);
    SetGroupDisplayFilter(group, *filter);
    if (filter->type != 0)
        m_filterBar->SelectByType(filter->type);
    else
        m_filterBar->SelectByName(filter->name);
    // The position has to be saved while the old rows are still in place, because the rebuild
    // replaces them.
    m_core->SaveListPosition(group);
    m_core->RebuildList(false, true, false, true);
    if (hadFocus != nullptr)
        hadFocus->setFocus();
}

void CRowListView::OnInternalCommand(int code, intptr_t param)
{
    switch (code) {
    case 1001: UpdateButtons(); break;
    // Both codes retry the pending switch, but only kListRetrySwitch can be deferred by the
    // message lock in OnCommand.
    case kListRetrySwitch:
    case kListRetryBusy:
        if (m_core != nullptr)
            m_core->RetryPendingSwitch();
        break;
    case listcmd::kCancelGroup:
        // The group by its number; one gone meanwhile cancels nothing.
        if (m_core != nullptr)
            if (igclass* group = FindGroupByNumber(static_cast<int>(param)))
                m_core->RequestCancelGroup(group);
        break;
    case kRlvStopDownloads:
        if (m_core != nullptr)
            m_core->RequestCancelAll(false);
        break;
    case kRlvScheduleEnded:
        if (m_core != nullptr)
            m_core->RequestCancelAll(true);
        break;
    case kListFirstNewMessage:
        if (m_core != nullptr) {
            const int row = m_core->FindNextMessageRow(-1, true);
            if (row >= 0) {
                m_rows->SelectOneItem(row, 2);
                m_core->ShowRow(row);
            }
        }
        break;
    case listcmd::kClearNewMarkers:
        // The frame's "Clear new-message markers": "Mark all messages old".
        if (m_core != nullptr && m_core->GetCurrentGroup() != nullptr)
            OnCommand(listcmd::kMarkAllOld, 0, 0);
        break;
    case listcmd::kOpenRow: OpenRow(static_cast<int>(param)); break;
    case listcmd::kTreeDownloadTagged: RequestTreeDownloadTagged(); break;
    default:
        // Navigation is asked first. It also claims its codes when there is no list, so they never
        // fall through to the command handlers. A code that nobody takes is silently dropped.
        if (!OnNavigationCommand(code, param))
            DispatchListCommand(rlv::kIdInternal, code, param);
        break;
    }
}

// ---- Moving through the rows --------------------------------------------------------

bool CRowListView::OnNavigationCommand(int code, intptr_t param)
{
    // The range test needs the navigation ids from kNextNewMessage to kOpenNextUnread to stay
    // contiguous. A new id outside that range must be named separately, as kSkipSameSubject is.
    if ((code < listcmd::kNextNewMessage || code > listcmd::kOpenNextUnread) && code != listcmd::kSkipSameSubject)
        return false;
    if (m_core == nullptr || m_rows == nullptr)
        return true;
    const int focus = m_core->GetFocusRow();
    const int count = m_core->GetRowCount();
    // The first row after the focus whose message passes test.
    const auto firstAfter = [&](auto test) {
        // With no focused row (-1) the search starts at row 0. It does not wrap round, so rows
        // before the focus are never found.
        for (int row = focus + 1; row < count; ++row) {
            const Md* md = m_core->GetRowMd(row);
            if (md != nullptr && test(md->flags))
                return row;
        }
        return -1;
    };
    const auto show = [&](int row) {
        if (row >= 0)
            m_core->ShowRow(row);
        return row >= 0;
    };
    const auto newWithBody = [](uint32_t flags) {
        return (flags & kStatusUnread) != 0 && (flags & kStatusHeaderOnly) == 0;
    };
    switch (code) {
    case listcmd::kNextNewMessage: show(firstAfter(newWithBody)); break;
    case listcmd::kNextUnreadThread: NextUrThread(true); break;
    case listcmd::kNextRow:
        // Steps through the shown rows, not the row numbers, so hidden rows are passed over.
        // Without a focus it goes to the first shown row.
        show(focus < 0 ? m_rows->Store().GetRowAtShownIndex(0) : m_rows->Store().NextShownRow(focus));
        break;
    case listcmd::kPreviousRow:
        if (focus > 0)
            show(m_rows->Store().PrevShownRow(focus));
        break;
    case listcmd::kNextUnread: {
        const auto unread = [](uint32_t flags) {
            return (flags & kStatusUnread) != 0 && (flags & (kStatusHeaderOnly | kStatusUnavailable)) == 0;
        };
        // With param 2 the next group is requested without looking at the rows. With 0 the command
        // stays in this group even if nothing is found; other values move on only after the search
        // has failed.
        if (param == 2 || (!show(firstAfter(unread)) && param != 0))
            RequestNextGroup();
        break;
    }
    case listcmd::kOpenNextUnread: {
        const Md* md = m_core->GetRowMd(focus);
        const uint32_t waiting = kStatusUnread | kStatusHeaderOnly;
        int row = -1;
        // The focused row is chosen only if it is unread, header-only and not unavailable; the
        // single comparison tests all three. Otherwise the search takes the next unread row that
        // is not unavailable, whether or not it has its body.
        if (md != nullptr && (md->flags & (waiting | kStatusUnavailable)) == waiting)
            row = focus;
        else
            row = firstAfter(
                [](uint32_t flags) { return (flags & kStatusUnread) != 0 && (flags & kStatusUnavailable) == 0; });
        if (row >= 0)
            OnCommand(listcmd::kListInternal, listcmd::kOpenRow, row);
        break;
    }
    case listcmd::kSkipSameSubject: {
        // Subjects compared without one "Re:" and without their file-name part.
        char subject[kMdSubjectSize] = {};
        char other[kMdSubjectSize] = {};
        if (focus < 0 || !m_core->GetRowSubject(focus, subject, sizeof subject, true))
            break;
        for (int row = focus + 1; row < count; ++row) {
            // A row whose subject cannot be read is passed over rather than counted as different.
            // Case does not matter, so "Hello" and "hello" are one subject.
            if (m_core->GetRowSubject(row, other, sizeof other, true) && CompareNoCase(subject, other) != 0) {
                m_core->ShowRow(row);
                break;
            }
        }
        break;
    }
    default: break;
    }
    return true;
}

// Moves to the next unread, not unavailable row of another thread. With clear set, it first marks
// the rest of the current thread read. If no such row exists, the selection stays as it is, but
// the marking has already been done.
void CRowListView::NextUrThread(bool clear)
{
    if (m_core == nullptr || m_rows == nullptr)
        return;
    const int focus = m_core->GetFocusRow();
    if (focus < 0)
        return;
    const int32_t thread = m_core->GetRowThread(focus);
    const int count = m_core->GetRowCount();
    if (clear) {
        // Covers only the unbroken run below the focus. With threads 7, 7, 7, 9 and the focus on
        // row 0, rows 1 and 2 are marked; the focused row itself is not.
        for (int row = focus + 1; row < count && m_core->GetRowThread(row) == thread; ++row)
            m_core->MarkRowRead(row);
    }
    int found = -1;
    {
        // The hold covers only the search and is released before the selection changes and the new
        // row is shown.
        RowListViewHold hold("NextUrThread");
        for (int row = focus + 1; row < count && found < 0; ++row) {
            const Md* md = m_core->GetRowMd(row);
            if (md != nullptr && m_core->GetRowThread(row) != thread && (md->flags & kStatusUnread) != 0 &&
                (md->flags & kStatusUnavailable) == 0)
                found = row;
        }
    }
    if (found < 0)
        return;
    m_rows->SelectItem(focus, false, true);
    m_core->ShowRow(found);
}

bool CRowListView::DispatchListCommand(int id, int code, intptr_t param)
{
    // The handlers are asked in this order and the first to return true ends the chain. If two
    // accepted the same command, only the earlier would see it.
    return HandleDownloadCommand(*this, id, code, param) || HandleSetCommand(*this, id, code, param) ||
           HandleJoinCommand(*this, id, code, param) || HandleDeleteCommand(*this, id, code, param) ||
           HandleFileCommand(*this, id, code, param) || HandleReplyCommand(*this, id, code, param);
}

// ---- Sorting ----------------------------------------------------------------------

void CRowListView::ApplySort(const rlv::SortChoice& choice)
{
    igclass* group = m_core != nullptr ? m_core->GetCurrentGroup() : nullptr;
    if (group == nullptr)
        return;
    // Despite their names, these three fields hold the group's sort order, direction and
    // threading. They must be set before igCommit below, so that the commit and the rebuild both
    // work with the new choice.
    group->displayFilterKind = choice.order;
    group->displayFilterOption13 = choice.ascending ? 1 : 0;
    group->displayFilterOption16 = choice.threaded ? 1 : 0;
    group->changed = true;
    m_core->SaveListPosition(group);
    igCommit(group);
    m_core->RebuildList(false, true, false, true);
}

void CRowListView::OnSortOrder(int command)
{
    rlv::SortChoice choice;
    // SortForCommand fills the choice only for a command it knows; otherwise the group's sorting
    // is left untouched.
    if (rlv::SortForCommand(command, &choice))
        ApplySort(choice);
}

void CRowListView::SortByColumn(int column)
{
    igclass* group = m_core != nullptr ? m_core->GetCurrentGroup() : nullptr;
    if (group == nullptr)
        return;
    m_core->NoteUserInput();
    // The present order and direction are passed along, so the result of a header click can depend
    // on how the list is sorted now.
    ApplySort(rlv::SortForColumn(column, ListCore::SortOrderOf(group), ListCore::AscendingOf(group)));
}

std::unique_ptr<QMenu> CRowListView::BuildSortMenu(QWidget* parent) const
{
    auto menu = std::make_unique<QMenu>(parent);
    const igclass* group = m_core != nullptr ? m_core->GetCurrentGroup() : nullptr;
    // Without a group nothing is marked as current, and the entries below are not checkable.
    // Choosing one then does nothing, because ApplySort returns early.
    const int checked =
        group != nullptr ? rlv::SortMenuCommand(ListCore::SortOrderOf(group), ListCore::AscendingOf(group)) : 0;
    // An action group is exclusive by default, so at most one sort entry shows as checked. The
    // menu owns the group and deletes it with itself.
    auto* choices = new QActionGroup(menu.get());
    for (int command = rlv::kSortFirst; command <= rlv::kSortLast; ++command) {
        QAction* action = menu->addAction(QString::fromLatin1(rlv::SortMenuText(command)));
        action->setData(command);
        action->setCheckable(group != nullptr);
        action->setChecked(command == checked);
        choices->addAction(action);
        CRowListView* self = const_cast<CRowListView*>(this);
        // The view is the connection's context object, so the connection ends if the view is
        // destroyed before the menu. The command is captured by value because the loop variable
        // changes.
        connect(action, &QAction::triggered, self, [self, command] { self->OnCommand(command, 0, 0); });
    }
    return menu;
}

// ---- Font -------------------------------------------------------------------------

void CRowListView::OnFontCommand()
{
    QFont initial = m_rows != nullptr ? m_rows->ListFont(0) : QFont();
    if (!m_fontFace.empty())
        initial.setFamily(QString::fromStdString(m_fontFace));
    // QFont accepts only pixel sizes above zero, hence the lower limit of 1.
    initial.setPixelSize(std::max(1, rlv::FontPixels(m_fontTwentieths, m_fontDpi)));
    QFontDialog dialog(initial, this);
    dialog.setOption(QFontDialog::ScalableFonts);
    if (RunModalDialog(&dialog, QDialog::Rejected) != QDialog::Accepted)
        return;
    const QFont chosen = dialog.currentFont();
    // A point size from the dialog, or its pixel size.
    const int twentieths = chosen.pixelSize() > 0 ? rlv::FontTwentieths(chosen.pixelSize(), m_fontDpi)
                                                  : static_cast<int>(chosen.pointSizeF() * 20 + 0.5);
    // Up to this point no member or registry value has changed, so a cancelled dialog or an
    // unusable size leaves the old font in force.
    if (twentieths <= 0)
        return;
    m_fontFace = chosen.family().toStdString();
    m_fontTwentieths = twentieths;
    WriteRegString(rlv::kRegFontFace, m_fontFace.c_str());
    WriteRegDword(rlv::kRegFontSize, static_cast<uint32_t>(m_fontTwentieths));
    // Worked out from the stored twentieths rather than taken from the dialog's font, so the list
    // shows the size that the saved value stands for.
    m_fontPixels = rlv::FontPixels(m_fontTwentieths, m_fontDpi);
    if (m_rows != nullptr)
        m_rows->SetFont(m_fontFace.c_str(), m_fontPixels);
}
