// Which popup menu a group gets, which of its items the selection offers, and
// what "Combine/Decompress..." offers for the selected rows.
#include <gtest/gtest.h>

#include <map>

#include "core/IgBase.h"
#include "msglist/ListCommandIds.h"
#include "msglist/ListMenuRules.h"
#include "msglist/RowStatus.h"

using namespace listcmd;

// The online flag matters for the interest group, which moves from the Folder menu to the News
// menu when it is true. The file folder is tried with true as well and keeps the Folder menu.
TEST(ListMenuRules, MenuByGroupKind)
{
    const struct
    {
        int kind;
        bool online;
        ListMenuKind menu;
    } cases[] = {
        {kIgSubscribed, false, ListMenuKind::News},       {kIgMp3Results, false, ListMenuKind::News},
        {kIgNewsgroupResults, false, ListMenuKind::News}, {kIgTextResults, false, ListMenuKind::News},
        {kIgInterest, true, ListMenuKind::News},          {kIgInterest, false, ListMenuKind::Folder},
        {kIgEmail, false, ListMenuKind::Folder},          {kIgFileFolder, true, ListMenuKind::Folder},
        {kIgOutbox, false, ListMenuKind::Mail},
    };
    // The cases have no names, so kind and flag are streamed to tell which one failed.
    for (const auto& c : cases)
        EXPECT_EQ(ListMenuKindFor(c.kind, c.online), c.menu) << c.kind << " " << c.online;
}

namespace {

// Sets only the status and the files flag; the other facts keep their defaults, and tests that
// need them set them on the returned row.
MenuRowFacts Row(uint32_t status, bool files = false)
{
    MenuRowFacts row;
    row.status = status;
    row.hasFiles = files;
    return row;
}

// The states as a map; every item the rules name once.
std::map<int, bool> States(ListMenuKind kind, const ListMenuFacts& facts)
{
    std::map<int, bool> states;
    for (const MenuItemState& state : ListMenuEnabling(kind, facts)) {
        // The map would let a second entry for an item silently replace the first, so a repeated
        // item is reported before it is stored.
        EXPECT_EQ(states.count(state.item), 0u) << state.item;
        states[state.item] = state.enabled;
    }
    return states;
}

// A row whose body has not been fetched carries both bits; cases add queued, downloading or
// unavailable bits on top.
constexpr uint32_t kHeader = kStatusHeaderOnly | kStatusUnread;
// Stored means that no status bit is set, so kStored | kStatusQueued is just kStatusQueued and the
// name only tells the reader what the row stands for.
constexpr uint32_t kStored = 0;

}  // namespace

// One table: group kind and selection against the states of the items whose
// offer depends on them (1 on, 0 off, -1 not named for that menu).
TEST(ListMenuRules, EnablingByGroupKindAndSelection)
{
    struct Case
    {
        const char* name;
        // Given directly rather than worked out from the kind, so a case can pair kIgInterest with
        // either the News or the Folder menu.
        ListMenuKind menu;
        int kind;
        bool threaded;
        // With false, kSaveAttachments is expected off while kSaveAttachmentsAs stays on. In the
        // file folder case the plain save is off even though this is true, so there the group kind
        // decides.
        bool ownFolder;
        // The single row handed over as facts.row, separate from the selection. The two can
        // differ, and some items follow this one.
        MenuRowFacts row;
        std::vector<MenuRowFacts> selected;
        // Items left out of this map are not checked, so a case lists only what it is about.
        std::map<int, int> expect;
    };
    // Row() has no parameters for these facts, so the three special rows are prepared here and
    // used both as the row and as the selection of their cases.
    MenuRowFacts threadReply = Row(kStored);
    threadReply.threadChild = true;
    MenuRowFacts rarHeader = Row(kHeader);
    rarHeader.namesRarOrPar = true;
    MenuRowFacts multipart = Row(kStored);
    multipart.multipartPossible = true;
    // The case with one stored row among header-only ones shows which rows an item looks at. Its
    // row is a header and its selection adds a stored row with files: kMenuAttachments and
    // kMenuReply stay off, following the row, while kSaveAttachmentsAs, kMenuMoveToFolder and
    // kSaveText come on because one selected row is enough. The multipart-queued case has a stored
    // row too, yet kDownloadSelected is off there, whereas a plain stored row leaves it on.
    const std::vector<Case> cases = {
        {"news, header only",
         ListMenuKind::News,
         kIgSubscribed,
         false,
         true,
         Row(kHeader),
         {Row(kHeader)},
         {{kDownloadSelected, 1},
          {kDownloadThread, 1},
          {kGetAllParts, 1},
          {kDownloadRar, 0},
          {kMenuAttachments, 0},
          {kSaveAttachments, 0},
          {kSaveAttachmentsAs, 0},
          {kMoveAttachmentsTo, 0},
          {kMenuMoveToFolder, 0},
          {kSaveText, 0},
          {kMenuReply, 0},
          {kForward, 0},
          {kCancelMessage, 0},
          {kMarkThread, 0}}},
        {"news, stored with files, threaded, own folder",
         ListMenuKind::News,
         kIgSubscribed,
         true,
         true,
         Row(kStored, true),
         {Row(kStored, true)},
         {{kDownloadSelected, 1},
          {kDownloadThread, 0},
          {kGetAllParts, 0},
          {kMenuAttachments, 1},
          {kSaveAttachments, 1},
          {kSaveAttachmentsAs, 1},
          {kMoveAttachmentsTo, 1},
          {kMenuMoveToFolder, 1},
          {kSaveText, 1},
          {kMenuReply, 1},
          {kForward, 1},
          {kCancelMessage, 1},
          {kMarkThread, 1}}},
        {"news, files kept in the save folder",
         ListMenuKind::News,
         kIgSubscribed,
         false,
         false,
         Row(kStored, true),
         {Row(kStored, true)},
         {{kSaveAttachments, 0}, {kSaveAttachmentsAs, 1}}},
        {"news, queued and downloading rows",
         ListMenuKind::News,
         kIgSubscribed,
         false,
         true,
         Row(kHeader | kStatusQueued),
         {Row(kHeader | kStatusQueued), Row(kHeader | kStatusDownloading)},
         {{kDownloadSelected, 0}, {kDownloadThread, 0}, {kGetAllParts, 0}, {kMenuReply, 0}, {kForward, 0}}},
        {"news, stored part of a queued multipart post",
         ListMenuKind::News,
         kIgSubscribed,
         false,
         true,
         Row(kStored | kStatusMultipartQueued),
         {Row(kStored | kStatusMultipartQueued)},
         {{kDownloadSelected, 0}}},
        {"news, unavailable",
         ListMenuKind::News,
         kIgSubscribed,
         false,
         true,
         Row(kHeader | kStatusUnavailable),
         {Row(kHeader | kStatusUnavailable)},
         {{kDownloadSelected, 1}, {kDownloadThread, 0}, {kGetAllParts, 0}, {kMenuReply, 0}, {kCancelMessage, 0}}},
        {"news, a reply in a thread",
         ListMenuKind::News,
         kIgSubscribed,
         false,
         true,
         threadReply,
         {threadReply},
         {{kDownloadThread, 1}, {kMenuMoveToFolder, 1}}},
        {"news, a RAR volume's header",
         ListMenuKind::News,
         kIgInterest,
         false,
         true,
         rarHeader,
         {rarHeader},
         {{kDownloadRar, 1}, {kGetAllParts, 1}}},
        {"news, a multipart post",
         ListMenuKind::News,
         kIgSubscribed,
         false,
         true,
         multipart,
         {multipart},
         {{kGetAllParts, 1}}},
        {"news, one stored among header-only rows",
         ListMenuKind::News,
         kIgSubscribed,
         false,
         true,
         Row(kHeader),
         {Row(kHeader), Row(kStored, true)},
         {{kMenuAttachments, 0}, {kSaveAttachmentsAs, 1}, {kMenuMoveToFolder, 1}, {kSaveText, 1}, {kMenuReply, 0}}},
        {"inbox, stored with files",
         ListMenuKind::Folder,
         kIgEmail,
         false,
         true,
         Row(kStored, true),
         {Row(kStored, true)},
         {{kMenuAttachments, 1},
          {kSaveAttachmentsMail, 1},
          {kSaveAttachmentsAsMail, 1},
          {kMoveAttachmentsToMail, 1},
          {kViewInWindowMail, 1},
          {kMenuMoveToFolder, 1},
          {kMenuReply, 1},
          {kForwardMail, 1},
          {kCancelMessageMail, 1},
          {kSaveTextMail, 1},
          {kDownloadSelected, -1}}},
        {"file folder: files are the folder's, not saved again",
         ListMenuKind::Folder,
         kIgFileFolder,
         false,
         true,
         Row(kStored, true),
         {Row(kStored, true)},
         {{kSaveAttachmentsMail, 0}, {kSaveAttachmentsAsMail, 1}}},
        {"interest group without a context, header only",
         ListMenuKind::Folder,
         kIgInterest,
         false,
         true,
         Row(kHeader),
         {Row(kHeader)},
         {{kMenuAttachments, 0},
          {kViewInWindowMail, 1},
          {kMenuMoveToFolder, 0},
          {kMenuReply, 0},
          {kForwardMail, 0},
          {kCancelMessageMail, 0},
          {kSaveTextMail, 0}}},
        {"folder, queued",
         ListMenuKind::Folder,
         kIgFileFolder,
         false,
         true,
         Row(kStored | kStatusQueued),
         {Row(kStored | kStatusQueued)},
         {{kViewInWindowMail, 0}, {kMenuMoveToFolder, 0}, {kSaveTextMail, 0}}},
        {"outbox: nothing depends on the selection",
         ListMenuKind::Mail,
         kIgOutbox,
         false,
         true,
         Row(kHeader),
         {Row(kHeader)},
         {{kMenuMoveToFolder, -1}, {kDeliveryStatus, -1}}},
    };
    for (const Case& c : cases) {
        // Adds the case name to each failure in this pass, including those raised inside States.
        SCOPED_TRACE(c.name);
        ListMenuFacts facts;
        facts.groupKind = c.kind;
        facts.threaded = c.threaded;
        facts.filesInOwnFolder = c.ownFolder;
        // Holds for the whole table, the outbox case included; a call without a row is not tried
        // here.
        facts.hasRow = true;
        facts.row = c.row;
        facts.selected = c.selected;
        const std::map<int, bool> states = States(c.menu, facts);
        for (const auto& [item, expected] : c.expect) {
            // Looked up with find so that an item the rules do not name stays distinct from one
            // they name as disabled.
            const auto found = states.find(item);
            // -1 passes only when the item is absent. For 0 and 1 an absent item is a failure of
            // its own, since a missing entry must not pass as "off".
            if (expected < 0)
                EXPECT_EQ(found, states.end()) << item;
            else if (found == states.end())
                ADD_FAILURE() << "not named: " << item;
            else
                EXPECT_EQ(found->second, expected == 1) << item;
        }
    }
}

// Pins the scan limit from the far side: a row that would turn items on sits just beyond it and
// must have no effect.
TEST(ListMenuRules, OnlyTheFirstRowsOfALargeSelectionAreExamined)
{
    ListMenuFacts facts;
    facts.hasRow = true;
    facts.row = Row(kHeader);
    // Fills indexes 0 to kMenuScanRows - 1 with headers, so the stored row pushed next has index
    // kMenuScanRows, the first one past the limit.
    facts.selected.assign(kMenuScanRows, Row(kHeader));
    facts.selected.push_back(Row(kStored, true));
    const std::map<int, bool> states = States(ListMenuKind::News, facts);
    // The table above expects both items on when a stored row with files is among the examined
    // ones, so "off" shows that the last row was not looked at. at() throws for an item that is
    // not named, which fails the test instead of reading as off.
    EXPECT_FALSE(states.at(kSaveAttachmentsAs));
    EXPECT_FALSE(states.at(kSaveText));
}

// ---- "Combine/Decompress..." ----------------------------------------------------------

namespace {
// The defaults describe an available single message with files, so a case spells out only where it
// departs from that. present matters in the case of an unavailable multipart post, which passes 3.
CombineRowFacts Sel(const char* name, bool files = true, bool unavailable = false, bool multipart = false,
                    int present = 0)
{
    CombineRowFacts row;
    row.fileName = name;
    row.hasFiles = files;
    row.unavailable = unavailable;
    row.multipart = multipart;
    row.partsPresent = present;
    return row;
}
}  // namespace

TEST(ListMenuRules, CombineSubmenuBySelection)
{
    struct Case
    {
        const char* name;
        std::vector<CombineRowFacts> selected;
        // Lets a case put the focus on a row other than the first, as the RAR among split sections
        // does with 1.
        int focus;  // index into selected; -1 none
        CombineEnabling expect;
    };
    // The same kind of name can give different results. A RAR volume with files, alone, expects
    // only the third flag; without files it expects only the first, like a plain name. With the
    // focus on movie.rar but x.001 selected too, the result equals that of three split sections.
    // An unavailable single message turns everything off, while an unavailable multipart post with
    // 3 parts present still gets the first flag.
    const std::vector<Case> cases = {
        {"three split sections", {Sel("x.001"), Sel("x.002"), Sel("x.003")}, 0, {true, true, false, false}},
        {"a RAR volume with files", {Sel("movie.part01.rar")}, 0, {false, false, true, false}},
        {"a RAR volume without files", {Sel("movie.part01.rar", false)}, 0, {true, false, false, false}},
        {"a PAR file with files", {Sel("movie.vol00+01.par2")}, 0, {false, false, true, false}},
        {"RAR among split sections", {Sel("x.001"), Sel("movie.rar")}, 1, {true, true, false, false}},
        {"stream sections", {Sel("clip.001.ts"), Sel("clip.002.ts")}, 0, {true, false, false, true}},
        {"an unavailable single message", {Sel("a.jpg", false, true)}, 0, {false, false, false, false}},
        {"an unavailable multipart post counts its parts",
         {Sel("a.jpg", false, true, true, 3)},
         0,
         {true, false, false, false}},
        {"nothing selected", {}, -1, {false, false, false, false}},
        {"a plain name", {Sel("picture.jpg")}, 0, {true, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Points into the case's own vector, which outlives the call. A focus of -1 becomes null,
        // as when nothing is selected.
        const CombineRowFacts* focus = c.focus >= 0 ? &c.selected[static_cast<size_t>(c.focus)] : nullptr;
        EXPECT_EQ(CombineMenuEnabling(c.selected, focus), c.expect);
    }
}

// A split name needs a dot followed by digits alone: one digit is enough ("x.7"), while "x." has
// none, "x.mp3" mixes in letters and "x001" lacks the dot. Archive names go by the extension too,
// so "a.r00" and "a.p01" count but a bare "rar" does not.
TEST(ListMenuRules, SplitAndArchiveNames)
{
    EXPECT_TRUE(IsSplitNumberedName("x.avi.001"));
    EXPECT_TRUE(IsSplitNumberedName("x.7"));
    EXPECT_FALSE(IsSplitNumberedName("x."));
    EXPECT_FALSE(IsSplitNumberedName("x.mp3"));
    EXPECT_FALSE(IsSplitNumberedName("x001"));
    EXPECT_TRUE(IsRarOrParName("a.r00"));
    EXPECT_TRUE(IsRarOrParName("a.par2"));
    EXPECT_TRUE(IsRarOrParName("a.p01"));
    EXPECT_FALSE(IsRarOrParName("a.zip"));
    EXPECT_FALSE(IsRarOrParName("rar"));
}
