#pragma once
// The main frame's menu and toolbar commands: one row per command id with its
// menu text or tool tip, where it sits and how its enabled state is found.
// The frame makes one QAction per id from this table.
#include <cstddef>

// How a command's enabled state is found.
enum class CommandEnable
{
    Always,
    Flag,              // the command-enable flag of the same id (set by the panes)
    FlagAndListIdle,   // that flag and the message list idle
    Disabled,          // nothing behind it on this system (no web site, mailbox or update service)
    InboxAccessible,   // CanOpenInbox
    OutboxAccessible,  // CanOpenOutbox
    AddressBook,       // the address book may be opened
    NoRebuild,         // not while Gleanor runs or a rebuild runs
    NotPrivileged,     // unless protection is on and privileged mode is entered
    Privileged,        // protection on and privileged mode entered
    DashboardClosed,
    GleanorStopped,
    GleanorStarted,
    SearchAccessible,
    OnlineActive,  // sessions active or downloads queued
    NotPaused,
    Paused,
    ShutdownPossible,  // something queued or running, or the shutdown armed
};

// Where a command is placed.
enum class CommandMenu
{
    None,      // reached only by posting or by keys
    TopLevel,  // an item of the menu bar itself
    File,
    Newsgroups,
    Interests,
    Messages,
    Gleanor,
    Downloads,
    Control,
    Handheld,
    Help,
    HowDoI,  // the "How-&do-I..." submenu of Help
};

struct MainCommand
{
    int id;
    const char* text;  // menu text, or the tool tip of a toolbar-only command
    const char* tip;   // tool tip of the toolbar button, null when not on the toolbar
    CommandMenu menu;
    CommandEnable enable;
    int helpTopic;  // help topic opened by a How-do-I item, else 0
};

// The whole table, in menu order.
const MainCommand* GetMainCommands(size_t* count);
// The row of id, or null.
const MainCommand* FindMainCommand(int id);
// The menu-bar title of a group of commands ("" for None and TopLevel).
const char* CommandMenuTitle(CommandMenu menu);

// Command ids the frame and the panes refer to by name.
enum MainCommandId : int
{
    kIdConfigure = 32772,
    kIdGetNewsgroups = 32775,
    kIdEventLog = 32779,
    kIdGetAllNames = 32895,
    kIdGetNewNames = 32896,
    kIdSubscribe = 32897,
    kIdGetNewHeaders = 32861,
    kIdGetNewHeadersAll = 32899,
    kIdDownloadTagged = 32864,
    kIdGenerateSync = 32987,
    kIdViewInWindow = 32900,
    kIdGetAllParts = 32924,
    kIdLaunchAttachment = 32925,
    kIdSendToPlayer = 33053,
    kIdFileAttachments = 32902,
    kIdReplyGroup = 32905,
    kIdReplySender = 32904,
    kIdReplyAll = 32903,
    kIdNextMessage = 32911,
    kIdNextThread = 32907,
    kIdFind = 32908,
    kIdFindNext = 32909,
    kIdPrint = 32928,
    kIdClearNewMarkers = 33058,
    kIdNewsTxtOpen = 32845,
    kIdNewsTxtPrint = 32846,
    kIdNewVersion = 32960,
    kIdAnnouncement = 32966,
    kIdCustomizeToolbar = 35001,
    kIdClose = 20010,
    kIdGleanorSchedule = 20009,
    kIdGleanorRun = 32872,
    kIdGleanorStop = 32894,
    kIdHelpTopics = 57667,
    kIdAbout = 57664,
    kIdStopOnline = 32912,
    kIdPause = 33047,
    kIdProtectedMode = 32969,
    kIdResume = 33048,
};
