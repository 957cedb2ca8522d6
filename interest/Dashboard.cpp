/*
 * Turns the progress of the scanning servers into percentages and number texts, and passes to a
 * DashboardView just the values that changed. CopyDashFigures fills a DashCopy from the server
 * list and the StatusInfo; Start, Tick and ClickRow then work from that copy. UpdateList brings
 * the rows in line with it and settles through Select which server is followed, and UpdateStatus
 * and UpdateButtons read that choice, so the list has to be updated first. The last written values
 * live in m_rows and m_shown, while the followed id is also kept outside the class for the next
 * Dashboard.
 */
#include "interest/Dashboard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/CoreHooks.h"
#include "core/NumberFormat.h"
#include "core/TextUtil.h"

namespace {

// Sizes of the number texts: at most 14 characters, 16 for the characters received.
constexpr int kNumberTextSize = 15;
constexpr int kTotalTextSize = 17;
// A server's speed is rewritten on a change of more than a 25th, the overall
// rate on one of more than a 100th.
constexpr double kServerSpeedFraction = 25;
constexpr double kRateFraction = 100;

// The button controls in the order of Shown::buttons.
constexpr int kButtonControls[5] = {kDashRun, kDashSuspend, kDashSchedule, kDashSkipGroup, kDashSkipServer};
// Same order as the bars arrays of DashServerCopy and Shown, so one index serves all three.
constexpr int kBarControls[3] = {kDashMessageBar, kDashNewsgroupBar, kDashServerBar};

constexpr const char* kNoServerTitle = "Status for news server";

int g_dashServerId = -1;

// Clamps while the value is still 64 bits wide, so the narrowing to int cannot change it.
int Clamp100(int64_t percent) { return static_cast<int>(std::clamp<int64_t>(percent, 0, 100)); }

}  // namespace

// ---- Figures -------------------------------------------------------------------

int DashMessagePercent(const SibScanProgress& progress)
{
    if (progress.articlesToFetch <= 0)
        return 0;
    // Widened before the multiplication, so a large count times 100 does not overflow. 50 of 200
    // gives 25; a count above the total is held at 100.
    return Clamp100(static_cast<int64_t>(progress.articlesFetched) * 100 / progress.articlesToFetch);
}

int DashNewsgroupPercent(const SibScanProgress& progress)
{
    const int64_t range = progress.lastArticle - progress.firstArticle;
    if (progress.currentArticle <= 0 || progress.firstArticle < 0 || range <= 0)
        return 0;
    // With first 100 and last 200, article 149 gives 50 * 100 / 100 = 50. The last article gives
    // 101, which the clamp brings down to 100, and a position before the first gives 0 or less and
    // ends at 0.
    return Clamp100((progress.currentArticle - progress.firstArticle + 1) * 100 / range);
}

int DashServerPercent(const SibScanProgress& progress)
{
    // The current newsgroup counts as a fraction of one group: a bar at 50 with 3 groups done is
    // 3.5, which out of 10 groups makes 35 percent.
    const double sum = DashNewsgroupPercent(progress) / 100.0 + progress.groupsDone;
    if (progress.groupsToScan <= 0 || sum <= 0)
        return 0;
    return Clamp100(static_cast<int64_t>(sum * 100 / progress.groupsToScan));
}

bool DashSpeedChanged(double shown, double newValue, double fraction)
{
    if (shown < 0)
        return true;
    // The limit scales with the new value. With fraction 25 and 100 shown, 104 stays unwritten (4
    // against 4.16) and 105 is written (5 against 4.2). A new value of 0 makes the limit 0, so a
    // drop to zero from any positive speed is shown.
    return std::fabs(newValue - shown) > newValue / fraction;
}

bool ParseDashColumns(const char* text, int widths[kDashColumnCount])
{
    // Parsed into a local array first, so widths keeps its contents when the text is refused.
    int w[kDashColumnCount] = {};
    if (text == nullptr || std::sscanf(text, "%d,%d,%d,%d", &w[0], &w[1], &w[2], &w[3]) != kDashColumnCount)
        return false;
    std::copy(w, w + kDashColumnCount, widths);
    return true;
}

std::string FormatDashColumns(const int widths[kDashColumnCount])
{
    // Four ints of at most 11 characters, three commas and the terminator need 48 bytes.
    char text[64];
    std::snprintf(text, sizeof text, "%d,%d,%d,%d", widths[0], widths[1], widths[2], widths[3]);
    return text;
}

void DefaultDashColumns(int clientWidth, int scrollBarWidth, int widths[kDashColumnCount])
{
    widths[kDashColumnProgress] = 53;
    widths[kDashColumnConnections] = 71;
    widths[kDashColumnSpeed] = 64;
    // A client width of 400 with a scroll bar of 17 leaves 400 - 188 - 17 - 2 = 193.
    widths[kDashColumnServer] = clientWidth - 53 - 71 - 64 - scrollBarWidth - 2;
}

int GetDashServerId()
{
    // The stored id is left as it is when its server is gone; only the answer becomes -1.
    if (g_dashServerId < 0 || FindSib(g_dashServerId) == nullptr)
        return -1;
    return g_dashServerId;
}

void SetDashServerId(int id) { g_dashServerId = id; }

bool CopyDashFigures(const StatusInfo& status, const DashFrameStates& frame, DashCopy* copy)
{
    // Leaves before the clear below, so a refused call keeps the previous figures in copy.
    if (g_SibGuard.load() > 0)
        return false;
    copy->servers.clear();
    for (sib* server = GetSibList(); server != nullptr; server = server->next) {
        if (!server->scanActive.load(std::memory_order_relaxed))
            continue;
        DashServerCopy& row = copy->servers.emplace_back();
        row.id = server->id;
        CopyString(row.name, SibDisplayName(server), sizeof row.name);
        // Read once per server, so the three bars are worked out from the same progress.
        const SibScanProgress progress = server->GetScanProgress();
        row.bars[0] = DashMessagePercent(progress);
        row.bars[1] = DashNewsgroupPercent(progress);
        row.bars[2] = DashServerPercent(progress);
        row.progress = row.bars[2];
        row.connections = server->GetGleanorCount();
        row.speed = server->GetAverageSpeed();
        row.scanState = server->GetScanState();
        row.skipRequested = server->SkipRequested();
        server->GetScanText(row.activity, sizeof row.activity);
        int newsgroupId = -1;
        server->GetCurrentGroup(row.newsgroup, sizeof row.newsgroup, &newsgroupId);
        // The record leaves out a protected newsgroup's name while protected
        // names are hidden; the dashboard says a newsgroup is being scanned.
        if (row.newsgroup[0] == '\0' && newsgroupId >= 0 && AreProtectedNamesHidden())
            CopyString(row.newsgroup, kDashHiddenNewsgroup, sizeof row.newsgroup);
    }
    status.GetActionText(copy->status, sizeof copy->status);
    copy->counters[0] = status.GetNewsgroupsScanned();
    copy->counters[1] = status.GetMessagesScanned();
    copy->counters[2] = status.GetMessagesKept();
    copy->counters[3] = status.GetFilesKept();
    copy->counters[4] = status.GetFilesCompleted();
    copy->counters[5] = status.GetDuplicates();
    copy->received = status.GetBytesReceived();
    copy->rate = status.GetRate();
    copy->frame = frame;
    return true;
}

// ---- The dashboard ---------------------------------------------------------------

Dashboard::Dashboard(DashboardView& view) : m_view(view) {}

// The rows keep their ids because the view's list still holds them; with m_rows emptied, the next
// UpdateList would append every server a second time. m_shownId stays as well.
void Dashboard::ForgetShown()
{
    m_shown = Shown();
    for (Row& row : m_rows)
        row = Row{row.id};
}

void Dashboard::Start(const DashCopy& copy)
{
    ForgetShown();
    Tick(copy);
    // Forced because the tick's own Select returns early when the followed id has not changed,
    // which would leave the forgotten title and group state unwritten.
    Select(SelectedId(), true, copy);
}

void Dashboard::Tick(const DashCopy& copy)
{
    UpdateList(copy);
    UpdateStatus(copy);
    UpdateStatistics(copy);
    UpdateButtons(copy);
}

void Dashboard::ClickRow(int row, const DashCopy& copy)
{
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        // The list keeps showing the followed server.
        Select(m_shownId, true, copy);
        return;
    }
    Select(m_rows[static_cast<size_t>(row)].id, false, copy);
    UpdateStatus(copy);
    UpdateButtons(copy);
}

void Dashboard::SkipGroup()
{
    // Looked up again by id at each click, so no server pointer is kept between calls. Without a
    // match nothing happens.
    if (sib* server = FindSib(SelectedId()))
        server->SetScanState(1);
}

void Dashboard::SkipServer()
{
    if (sib* server = FindSib(SelectedId())) {
        server->SetConnectFailed(true);
        server->SetScanState(1);
    }
}

std::vector<int> Dashboard::RowIds() const
{
    std::vector<int> ids;
    for (const Row& row : m_rows)
        ids.push_back(row.id);
    return ids;
}

// Both negative values of m_shownId, nothing followed and nothing shown yet, come out as -1, since
// RowOf finds no row for them.
int Dashboard::SelectedId() const { return RowOf(m_shownId) >= 0 ? m_shownId : -1; }

int Dashboard::RowOf(int id) const
{
    if (id < 0)
        return -1;
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id)
            return static_cast<int>(i);
    return -1;
}

const DashServerCopy* Dashboard::Find(const DashCopy& copy, int id)
{
    if (id < 0)
        return nullptr;
    for (const DashServerCopy& server : copy.servers)
        if (server.id == id)
            return &server;
    return nullptr;
}

void Dashboard::UpdateList(const DashCopy& copy)
{
    // Rows of servers no longer scanning (or gone) leave, the last first.
    for (int i = static_cast<int>(m_rows.size()) - 1; i >= 0; --i) {
        if (Find(copy, m_rows[static_cast<size_t>(i)].id) == nullptr) {
            // m_rows and the view's list change together, so an index means the same row in both.
            m_rows.erase(m_rows.begin() + i);
            m_view.RemoveRow(i);
        }
    }
    // New scanning servers join at the end.
    for (const DashServerCopy& server : copy.servers) {
        if (RowOf(server.id) >= 0)
            continue;
        // The new row's numbers start at -1, so the loop below fills all three of its cells.
        m_rows.push_back(Row{server.id});
        m_view.AppendRow(server.name);
    }
    char text[kNumberTextSize];
    for (size_t i = 0; i < m_rows.size(); ++i) {
        Row& row = m_rows[i];
        // Used without a null check: the loops above leave only rows whose id is in copy. This
        // relies on server ids being 0 or more, as Find rejects negative ones.
        const DashServerCopy* server = Find(copy, row.id);
        const int at = static_cast<int>(i);
        if (server->progress != row.progress) {
            row.progress = server->progress;
            std::snprintf(text, sizeof text, "%d%%", row.progress);
            m_view.SetCell(at, kDashColumnProgress, text);
        }
        if (server->connections != row.connections) {
            row.connections = server->connections;
            std::snprintf(text, sizeof text, "%d", row.connections);
            m_view.SetCell(at, kDashColumnConnections, text);
        }
        // Compared with the speed last written, not that of the last tick, so a slow drift adds up
        // until it is shown.
        if (DashSpeedChanged(row.speed, server->speed, kServerSpeedFraction)) {
            row.speed = server->speed;
            // Converting a negative double to an unsigned type is undefined, hence the floor of 0.
            FormatNumberCommas(static_cast<uint32_t>(std::max(0.0, row.speed)), text, 1, sizeof text);
            m_view.SetCell(at, kDashColumnSpeed, text);
        }
    }
    // The followed server stays selected while it scans; else the first row.
    int id = GetDashServerId();
    // Once the followed server has left the list, the first row takes over and its id is stored,
    // so the old server is not picked up again by itself when it returns.
    if (RowOf(id) < 0)
        id = m_rows.empty() ? -1 : m_rows.front().id;
    Select(id, false, copy);
}

void Dashboard::Select(int id, bool forced, const DashCopy& copy)
{
    // m_shownId starts at -2 rather than -1, so the first call with no server still passes here
    // and writes the disabled state.
    if (id == m_shownId && !forced)
        return;
    m_shownId = id;
    SetDashServerId(id);
    const DashServerCopy* server = Find(copy, id);
    const int row = RowOf(id);
    // Writes only title, group state and selection here; the texts and bars come from
    // UpdateStatus, which Tick and ClickRow call afterwards.
    if (server != nullptr && row >= 0) {
        std::string title = "Status for ";
        title += server->name;
        ShowGroup(title.c_str(), true);
        m_view.SelectRow(row);
        return;
    }
    ShowGroup(kNoServerTitle, false);
    ShowText(kDashActivity, m_shown.activity, "");
    ShowText(kDashNewsgroup, m_shown.newsgroup, "");
    for (int i = 0; i < 3; ++i)
        ShowBar(i, 0);
    m_view.SelectRow(-1);
}

void Dashboard::UpdateStatus(const DashCopy& copy)
{
    // Select has already blanked the texts and bars when no server is followed.
    if (RowOf(m_shownId) < 0)
        return;
    const DashServerCopy* server = Find(copy, m_shownId);
    if (server == nullptr)
        return;
    ShowText(kDashActivity, m_shown.activity, server->activity);
    ShowText(kDashNewsgroup, m_shown.newsgroup, server->newsgroup);
    for (int i = 0; i < 3; ++i)
        ShowBar(i, server->bars[i]);
}

void Dashboard::UpdateStatistics(const DashCopy& copy)
{
    ShowText(kDashStatus, m_shown.status, copy.status);
    char text[kTotalTextSize];
    for (int i = 0; i < kDashCounterCount; ++i) {
        // The shown counters are 64 bits wide, so -1 for not yet written differs from every 32-bit
        // count.
        if (m_shown.counters[i] == copy.counters[i])
            continue;
        m_shown.counters[i] = copy.counters[i];
        FormatNumberCommas(copy.counters[i], text, 1, kNumberTextSize);
        m_view.SetText(kDashCounterControls[i], text);
    }
    if (m_shown.received != static_cast<int64_t>(copy.received)) {
        m_shown.received = static_cast<int64_t>(copy.received);
        FormatInt64Commas(m_shown.received, text, 1, kTotalTextSize);
        m_view.SetText(kDashCharsReceived, text);
    }
    if (DashSpeedChanged(m_shown.rate, copy.rate, kRateFraction)) {
        m_shown.rate = copy.rate;
        FormatNumberCommas(copy.rate, text, 1, kNumberTextSize);
        m_view.SetText(kDashCharsPerSecond, text);
    }
}

void Dashboard::UpdateButtons(const DashCopy& copy)
{
    const DashServerCopy* server = RowOf(m_shownId) >= 0 ? Find(copy, m_shownId) : nullptr;
    const bool canSkip = server != nullptr && !server->skipRequested;
    ShowButton(0, copy.frame.run);
    ShowButton(1, copy.frame.suspend);
    ShowButton(2, copy.frame.schedule);
    // Skipping a group also needs the frame's consent and scan state 0, so after SkipGroup this
    // button goes off while the one for the server does not depend on that state.
    ShowButton(3, copy.frame.skip && canSkip && server->scanState == 0);
    ShowButton(4, canSkip);
}

void Dashboard::ShowText(int control, ShownText& shown, const char* text)
{
    // The known flag separates an empty text already written from one not written yet; without it
    // a first empty text would be skipped.
    if (shown.known && shown.text == text)
        return;
    shown.text = text;
    shown.known = true;
    m_view.SetText(control, text);
}

void Dashboard::ShowBar(int index, int percent)
{
    if (m_shown.bars[index] == percent)
        return;
    m_shown.bars[index] = percent;
    m_view.SetBar(kBarControls[index], percent);
}

void Dashboard::ShowButton(int index, bool enable)
{
    // Held as an int so that -1 matches neither false nor true and the first call always writes.
    if (m_shown.buttons[index] == static_cast<int>(enable))
        return;
    m_shown.buttons[index] = enable;
    m_view.EnableButton(kButtonControls[index], enable);
}

void Dashboard::ShowGroup(const char* title, bool enable)
{
    // Title and enabled state are compared separately, so moving between two servers rewrites the
    // title alone.
    if (!m_shown.title.known || m_shown.title.text != title) {
        m_shown.title.text = title;
        m_shown.title.known = true;
        m_view.SetStatusTitle(title);
    }
    if (m_shown.groupEnabled != static_cast<int>(enable)) {
        m_shown.groupEnabled = enable;
        m_view.EnableStatusGroup(enable);
    }
}
