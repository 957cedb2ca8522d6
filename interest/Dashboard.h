#pragma once
// The figures and button rules of the Gleanor dashboard, without the window.
//
// The window ticks every 200 ms. A tick first copies what it shows (the
// scanning servers' atomics and their copy-under-lock texts and progress,
// StatusInfo, the frame's command states) and only then writes, holding no
// lock: each control is written only when its value differs from the one last
// shown, and the speeds only when they change by more than a 25th (per server)
// or a 100th (overall) of the new value, so a tick over unchanged figures
// writes nothing.
//
// The server the dashboard follows is kept by id, so it outlives the window
// and never refers to a removed record: an id with no server means none.
// Window thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "core/StatusInfo.h"
#include "transfer/sib.h"

// Control ids of the dashboard window.
enum DashControl : int
{
    kDashList = 2025,         // the servers being scanned
    kDashStatusGroup = 2026,  // "Status for ..."
    kDashStatus = 2005,       // the overall status text
    kDashActivity = 2006,     // the selected server's activity
    kDashNewsgroup = 2007,    // the newsgroup it scans
    kDashNewsgroupsScanned = 2009,
    kDashMessagesScanned = 2010,
    kDashMessagesKept = 2011,
    kDashFilesKept = 2012,
    kDashMultipartFiles = 2013,
    kDashDuplicates = 2014,
    kDashCharsReceived = 2015,
    kDashCharsPerSecond = 2016,
    kDashMessageBar = 2017,
    kDashNewsgroupBar = 2018,
    kDashServerBar = 2019,
    kDashRun = 2020,
    kDashSuspend = 2021,
    kDashSchedule = 2022,
    kDashSkipGroup = 2023,
    kDashSkipServer = 1969,
    kDashMainScreen = 2024,
};

// Columns of the server list.
enum DashColumn : int
{
    kDashColumnServer = 0,
    kDashColumnProgress = 1,
    kDashColumnConnections = 2,
    kDashColumnSpeed = 3,
    kDashColumnCount = 4,
};

// The six overall counters in the order of their controls (2009..2014).
inline constexpr int kDashCounterCount = 6;
inline constexpr int kDashCounterControls[kDashCounterCount] = {kDashNewsgroupsScanned, kDashMessagesScanned,
                                                                kDashMessagesKept,      kDashFilesKept,
                                                                kDashMultipartFiles,    kDashDuplicates};

// The progress bars in percent (0..100).
// The article being fetched: done × 100 / total; 0 for no total.
int DashMessagePercent(const SibScanProgress& progress);
// The newsgroup: (current − first + 1) × 100 / (last − first); 0 before a
// position is set or for an empty range.
int DashNewsgroupPercent(const SibScanProgress& progress);
// The server scan: (newsgroup bar / 100 + newsgroups done) × 100 / newsgroups
// to scan; 0 when the total or the sum is not above 0. Also the list's
// "Progress" column.
int DashServerPercent(const SibScanProgress& progress);
// A shown speed is rewritten when the new value differs from it by more than
// newValue / fraction (a negative shown value always differs).
bool DashSpeedChanged(double shown, double newValue, double fraction);

// Column widths of the server list kept as "DashCols": four numbers joined by
// commas. Parsing is false unless the text holds four numbers.
inline constexpr const char* kDashColumnsValue = "DashCols";
bool ParseDashColumns(const char* text, int widths[kDashColumnCount]);
std::string FormatDashColumns(const int widths[kDashColumnCount]);
// Without a stored value: 53, 71 and 64 for the last three, the rest of the
// list's client width (less a vertical scroll bar and 2) for the first.
void DefaultDashColumns(int clientWidth, int scrollBarWidth, int widths[kDashColumnCount]);

// The server the dashboard follows (-1 none). It survives the window; an id
// whose server is gone reads as none.
int GetDashServerId();
void SetDashServerId(int id);

// The frame's command states the buttons follow.
struct DashFrameStates
{
    bool run = false;
    bool suspend = false;
    bool schedule = false;
    bool skip = false;
};

// What a tick draws on: the window implements it, tests record it. Row
// numbers are those of the list as the calls leave it.
class DashboardView
{
public:
    virtual ~DashboardView() = default;
    virtual void RemoveRow(int row) = 0;
    // Appends a row showing name in the first column, the others empty.
    virtual void AppendRow(const char* name) = 0;
    virtual void SetCell(int row, int column, const char* text) = 0;
    // Selects and focuses row; -1 clears the selection.
    virtual void SelectRow(int row) = 0;
    virtual void SetStatusTitle(const char* text) = 0;
    virtual void EnableStatusGroup(bool enable) = 0;
    virtual void SetText(int control, const char* text) = 0;
    virtual void SetBar(int control, int percent) = 0;
    virtual void EnableButton(int control, bool enable) = 0;
};

// One scanning server as a tick copied it.
struct DashServerCopy
{
    int id = -1;
    int progress = 0;
    int connections = 0;
    double speed = 0;
    int bars[3] = {};  // message, newsgroup, server
    int scanState = 0;
    bool skipRequested = false;
    char name[kSibTextSize] = {};
    char activity[kSibStatusSize] = {};
    char newsgroup[kSibGroupNameSize] = {};
};

// Everything a tick shows, copied before anything is written.
struct DashCopy
{
    std::vector<DashServerCopy> servers;  // scanning servers in list order
    char status[StatusInfo::kActionTextSize] = {};
    uint32_t counters[kDashCounterCount] = {};
    uint64_t received = 0;
    uint32_t rate = 0;
    DashFrameStates frame;
};

// Shown instead of a protected newsgroup's name while names are hidden.
inline constexpr const char* kDashHiddenNewsgroup = "************";

// Copies the figures of the scanning servers and of status into copy (its
// vectors are reused: no allocation once it has held as many servers).
// Nothing is copied while the server list is being changed (false).
bool CopyDashFigures(const StatusInfo& status, const DashFrameStates& frame, DashCopy* copy);

class Dashboard
{
public:
    explicit Dashboard(DashboardView& view);

    // The opening: every last shown value forgotten, one tick, and the
    // followed server selected again (forced).
    void Start(const DashCopy& copy);
    // One timer step: the server list, the selected server's status, the
    // statistics and the buttons.
    void Tick(const DashCopy& copy);
    // A click on a row of the list (-1: none).
    void ClickRow(int row, const DashCopy& copy);
    // "Skip group": the followed server's scan state becomes 1. "Skip
    // server": its connect-failed flag is set as well. The buttons follow at
    // once from copy (taken after the change).
    void SkipGroup();
    void SkipServer();
    void UpdateButtons(const DashCopy& copy);

    // The ids of the list's rows.
    std::vector<int> RowIds() const;
    // The server the status group shows when it has a row, else -1.
    int SelectedId() const;
    // Every control's last shown value forgotten (the next tick writes all).
    void ForgetShown();

private:
    struct Row
    {
        int id = -1;
        int progress = -1;
        int connections = -1;
        double speed = -1;
    };
    // A text as last shown; unknown until first written.
    struct ShownText
    {
        std::string text;
        bool known = false;
    };
    // What the controls outside the list last showed (-1: not yet).
    struct Shown
    {
        ShownText title;
        int groupEnabled = -1;
        ShownText status;
        ShownText activity;
        ShownText newsgroup;
        int bars[3] = {-1, -1, -1};
        int64_t counters[kDashCounterCount] = {-1, -1, -1, -1, -1, -1};
        int64_t received = -1;
        double rate = -1;
        int buttons[5] = {-1, -1, -1, -1, -1};
    };

    void UpdateList(const DashCopy& copy);
    void Select(int id, bool forced, const DashCopy& copy);
    void UpdateStatus(const DashCopy& copy);
    void UpdateStatistics(const DashCopy& copy);
    int RowOf(int id) const;
    static const DashServerCopy* Find(const DashCopy& copy, int id);
    void ShowText(int control, ShownText& shown, const char* text);
    void ShowBar(int index, int percent);
    void ShowButton(int index, bool enable);
    void ShowGroup(const char* title, bool enable);

    DashboardView& m_view;
    std::vector<Row> m_rows;  // the list's rows, in its order
    Shown m_shown;
    int m_shownId = kNoneShown;  // the server the status group shows (-1 none)
    static constexpr int kNoneShown = -2;
};
