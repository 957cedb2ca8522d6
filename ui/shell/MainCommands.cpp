/*
 * Holds the program's commands in one constant table and answers three questions about it: the
 * whole list, the row of an id, and the title of a menu. A row joins an id with its label, an
 * optional tool tip, its menu, the condition for enabling it and a help topic number. The
 * condition is only named here; nothing in this code evaluates it. Pausing and resuming downloads,
 * for example, are two rows with the opposite conditions NotPaused and Paused. All of the data is
 * constant, so the lookups need no set-up call and no lock.
 */
#include "ui/shell/MainCommands.h"

#include <iterator>

namespace {
using E = CommandEnable;
using M = CommandMenu;

// Commands known by a tool tip sit on the toolbar and, without the tip's
// wording change, in the menu of their subject as well.
const MainCommand kCommands[] = {
    // File
    {32772, "&Configure", nullptr, M::File, E::Always, 0},
    {35001, "Customi&ze toolbar...", nullptr, M::File, E::Always, 0},
    {33064, "Clean out Registry entries", nullptr, M::File, E::Always, 0},
    {32959, "Change &installation folder", nullptr, M::File, E::NoRebuild, 0},
    {20010, "E&xit", nullptr, M::File, E::Always, 0},
    // Menu-bar items of their own
    {32775, "Get-newsgroups", nullptr, M::TopLevel, E::Always, 0},
    {32779, "&Event-log", nullptr, M::TopLevel, E::Always, 0},
    {33037, "Show-queue", nullptr, M::TopLevel, E::Always, 0},
    // Newsgroups
    {32895, "Get all newsgroup names", nullptr, M::Newsgroups, E::Flag, 0},
    {32896, "Get new newsgroup names", nullptr, M::Newsgroups, E::Flag, 0},
    {32897, "Subscribe and Unsubscribe to newsgroups", "Subscribe and Unsubscribe to newsgroups", M::Newsgroups,
     E::Flag, 0},
    {32861, "Get new headers for the current newsgroup", "Get new headers for the current newsgroup", M::Newsgroups,
     E::Flag, 0},
    {32899, "Get new headers for all subscribed newsgroups on server",
     "Get new headers for all subscribed newsgroups on server", M::Newsgroups, E::Flag, 0},
    {33035, "Global newsgroup search", "Global newsgroup search", M::Newsgroups, E::SearchAccessible, 0},
    {32864, "Download all tagged messages", "Download all tagged messages", M::Newsgroups, E::Flag, 0},
    {33058, "Clear new-message markers", "Clear new-message markers", M::Newsgroups, E::FlagAndListIdle, 0},
    // Interests
    {32771, "&Interests", nullptr, M::Interests, E::Always, 0},
    {32791, "&Picture gallery", nullptr, M::Interests, E::Always, 0},
    {32792, "&Messages", nullptr, M::Interests, E::Always, 0},
    {32829, "&File attachments", nullptr, M::Interests, E::Always, 0},
    {32830, "&HTML", nullptr, M::Interests, E::Always, 0},
    // Messages
    {32811, "&Write mail or news message", nullptr, M::Messages, E::Always, 0},
    {32927, "Compose new news or e-mail message", "Compose new news or e-mail message", M::None, E::Always, 0},
    {32900, "View message in separate window", "View message in separate window", M::Messages, E::Flag, 0},
    {32924, "Get complete message (all parts)", "Get complete message (all parts)", M::Messages, E::Flag, 0},
    {32925, "Launch attachment", "Launch attachment", M::Messages, E::Flag, 0},
    {32905, "Post reply to newsgroup", "Post reply to newsgroup", M::Messages, E::Flag, 0},
    {32904, "Reply to sender", "Reply to sender", M::Messages, E::Flag, 0},
    {32903, "Reply to all", "Reply to all", M::Messages, E::Flag, 0},
    {32911, "Skip to next message", "Skip to next message", M::Messages, E::Flag, 0},
    {32907, "Skip to next thread", "Skip to next thread", M::Messages, E::Flag, 0},
    {32908, "Find", "Find", M::Messages, E::FlagAndListIdle, 0},
    {32909, "Find next occurrence", "Find next occurrence", M::Messages, E::FlagAndListIdle, 0},
    {32928, "Print the message", "Print the message", M::Messages, E::Flag, 0},
    {32902, "File attachments", nullptr, M::None, E::Flag, 0},
    {32826, "&Send pending messages", nullptr, M::Messages, E::Always, 0},
    {32814, "Send pending messages", nullptr, M::None, E::Always, 0},
    {32820, "&Download incoming e-mail", nullptr, M::Messages, E::InboxAccessible, 0},
    {32821, "&Browse inbox", nullptr, M::Messages, E::InboxAccessible, 0},
    {32839, "Browse ou&tbox", nullptr, M::Messages, E::OutboxAccessible, 0},
    {32813, "Browse outbox", nullptr, M::None, E::OutboxAccessible, 0},
    {32812, "&Address book", nullptr, M::Messages, E::AddressBook, 0},
    {32822, "&Incoming message status", nullptr, M::Messages, E::Always, 0},
    {32815, "&Outgoing message status", nullptr, M::Messages, E::Always, 0},
    {32823, "&Folders", nullptr, M::Messages, E::Always, 0},
    // Gleanor
    {32873, "Gleanor dashboard", "Gleanor dashboard", M::Gleanor, E::DashboardClosed, 0},
    {32872, "Gleanor Run", "Gleanor Run", M::Gleanor, E::GleanorStopped, 0},
    {32894, "Gleanor stop", "Gleanor stop", M::Gleanor, E::GleanorStarted, 0},
    {20009, "Gleanor schedule", nullptr, M::None, E::Always, 0},
    {32828, "&Gleanor statistics", nullptr, M::Gleanor, E::Always, 0},
    {32976, "&Online browse statistics", nullptr, M::Gleanor, E::Always, 0},
    {32793, "&Reset statistics", nullptr, M::Gleanor, E::Always, 0},
    // Downloads
    {33040, "Display download queue", "Display download queue", M::None, E::Always, 0},
    {32912, "Stop online tasks", "Stop online tasks", M::Downloads, E::OnlineActive, 0},
    {33047, "Pause downloads", "Pause downloads", M::Downloads, E::NotPaused, 0},
    {33048, "Resume downloads", "Resume downloads", M::Downloads, E::Paused, 0},
    {33062, "Shutdown computer when downloads finish", "Shutdown computer when downloads finish", M::Downloads,
     E::ShutdownPossible, 0},
    {33065, "Popup screen showing images as they download", "Popup screen showing images as they download",
     M::Downloads, E::Always, 0},
    {33053, "Send files to portable media player", "Send files to portable media player", M::Downloads, E::Flag, 0},
    // Control
    {32967, "Begin &privileged access mode", nullptr, M::Control, E::NotPrivileged, 0},
    {32969, "Begin pro&tected access mode", nullptr, M::Control, E::Privileged, 0},
    {32968, "Protect &newsgroup access", nullptr, M::Control, E::Privileged, 0},
    {32971, "Password protection &control", nullptr, M::Control, E::Privileged, 0},
    {32842, "Rebuild &databases", nullptr, M::Control, E::NoRebuild, 0},
    {32963, "Clean up &lost files", nullptr, M::Control, E::NoRebuild, 0},
    // Handheld
    {33010, "&Download messages for newsgroups to sync", nullptr, M::Handheld, E::Always, 0},
    {32987, "&Generate handheld sync files", nullptr, M::Handheld, E::Flag, 0},
    {32988, "&Select groups to sync", nullptr, M::Handheld, E::Always, 0},
    {32989, "Set default sync &parameters", nullptr, M::Handheld, E::Always, 0},
    // Help
    {57667, "&Help Topics", nullptr, M::Help, E::Always, 0},
    {32941, "Help topic 11", nullptr, M::HowDoI, E::Always, 11},
    {32938, "Help topic 81", nullptr, M::HowDoI, E::Always, 81},
    {32942, "Help topic 119", nullptr, M::HowDoI, E::Always, 119},
    {32943, "Help topic 3", nullptr, M::HowDoI, E::Always, 3},
    {32944, "Help topic 129", nullptr, M::HowDoI, E::Always, 129},
    {32945, "Help topic 53", nullptr, M::HowDoI, E::Always, 53},
    {32946, "Help topic 62", nullptr, M::HowDoI, E::Always, 62},
    {32947, "Help topic 40", nullptr, M::HowDoI, E::Always, 40},
    {32948, "Help topic 48", nullptr, M::HowDoI, E::Always, 48},
    {32949, "Help topic 49", nullptr, M::HowDoI, E::Always, 49},
    {32950, "Help topic 50", nullptr, M::HowDoI, E::Always, 50},
    {32951, "Help topic 82", nullptr, M::HowDoI, E::Always, 82},
    {32952, "Help topic 167", nullptr, M::HowDoI, E::Always, 167},
    {32953, "Help topic 168", nullptr, M::HowDoI, E::Always, 168},
    {32954, "Help topic 2", nullptr, M::HowDoI, E::Always, 2},
    {32970, "Help topic 182", nullptr, M::HowDoI, E::Always, 182},
    {33025, "Help topic 192", nullptr, M::HowDoI, E::Always, 192},
    {33026, "Help topic 194", nullptr, M::HowDoI, E::Always, 194},
    {33027, "Help topic 184", nullptr, M::HowDoI, E::Always, 184},
    {33028, "Help topic 195", nullptr, M::HowDoI, E::Always, 195},
    {32956, "Help topic 194 (more)", nullptr, M::HowDoI, E::Always, 194},
    {32931, "&On-line (web) support", nullptr, M::Help, E::Disabled, 0},
    {32932, "&E-mail support", nullptr, M::Help, E::Disabled, 0},
    {33024, "&Vantle home page", nullptr, M::Help, E::Disabled, 0},
    {33055, "Vantle update page", nullptr, M::Help, E::Disabled, 0},
    {33056, "Vantle FAQ page", nullptr, M::Help, E::Disabled, 0},
    {32960, "Get new version of Vantle", nullptr, M::Help, E::Disabled, 0},
    {32966, "Read news about Vantle", nullptr, M::Help, E::Disabled, 0},
    {33061, "&Folders", nullptr, M::Help, E::Always, 0},
    {57664, "&About Vantle", nullptr, M::Help, E::Always, 0},
    // Reached by posting only
    {32790, "Support information", nullptr, M::None, E::Always, 0},
    {32845, "News.txt", nullptr, M::None, E::Always, 0},
    {32846, "Print News.txt", nullptr, M::None, E::Always, 0},
    {32964, "Mark all allocations", nullptr, M::None, E::Always, 0},
    {32965, "Memory check", nullptr, M::None, E::Always, 0},
    {57670, "Help", nullptr, M::None, E::Always, 0},
    {57669, "Context help", nullptr, M::None, E::Always, 0},
};
}  // namespace

// Hands out the table itself, not a copy. The rows are constant and last as long as the program,
// so the caller may keep the pointer and must not free it. There is no closing row to mark the
// end, so a caller has to stop at the count. The count is written without a check, so it must
// point to a real variable. Rows come grouped by subject, not sorted by id: 35001 stands before
// 33064.
const MainCommand* GetMainCommands(size_t* count)
{
    *count = std::size(kCommands);
    // This is the address of the first row; row i is at this pointer plus i, for i from 0 to the
    // count less one.
    return kCommands;
}

// The id is the key to use, since it is unique in the table while other fields repeat: "&Folders"
// is the label of both 32823 and 33061, and help topic 194 belongs to both 33026 and 32956. A new
// row therefore needs an id of its own, or the earlier row would hide it from this search. Looking
// up 32864 gives the row "Download all tagged messages" in the Newsgroups menu with the condition
// Flag.
const MainCommand* FindMainCommand(int id)
{
    // The search goes row by row because the ids are in no order; a binary search would miss rows.
    // The loop variable has to stay a reference: its address is then that of the table row, which
    // outlives the call, whereas the address of a copy would dangle after the return.
    for (const MainCommand& command : kCommands)
        if (command.id == id)
            return &command;
    // An id without a row, such as 32901, ends here, so callers must test for null before they
    // read the result.
    return nullptr;
}

// Gives the title under which a menu's rows are gathered. The result is a string literal, so it is
// not null and must not be freed. In Qt menu texts an ampersand marks the next letter as the
// keyboard shortcut: "Hand&held" answers to its second h. A title that should show a real
// ampersand would need two.
const char* CommandMenuTitle(CommandMenu menu)
{
    // A value added to CommandMenu needs its own case here. Because of the default branch,
    // compilers that warn about unhandled enumerators stay silent by default, and the new menu
    // would get an empty title.
    switch (menu) {
    case M::File: return "&File";
    case M::Newsgroups: return "&Newsgroups";
    case M::Interests: return "&Interests";
    case M::Messages: return "&Messages";
    case M::Gleanor: return "&Gleanor";
    case M::Downloads: return "&Downloads";
    case M::Control: return "Control";
    case M::Handheld: return "Hand&held";
    case M::Help: return "Help";
    // The rows of this menu are the ones whose help topic number is not 0.
    case M::HowDoI: return "How-&do-I...";
    // None and TopLevel end up here. Rows marked None belong to no menu, and TopLevel rows stand
    // on the menu bar themselves, so neither has a title; a caller can tell them by the empty
    // string.
    default: return "";
    }
}
