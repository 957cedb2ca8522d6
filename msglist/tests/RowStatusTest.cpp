// Row status: status bits to both icons, style and colour; the combined
// status of a multipart head; the frame's message commands for the focus row.
#include <gtest/gtest.h>

#include "msglist/RowStatus.h"
#include "storage/Md.h"
#include "storage/Mph.h"

namespace {

// One line of kLooks: a status word and the four values RowLookOf must give for it. The table
// fills the fields by position, so a new field has to go last or every line must change with it.
struct LookCase
{
    uint32_t status;
    // A header-only row gives 0 and a downloaded one 2 until another bit takes the icon over: 0x6
    // gives 1, and 0x26 gives 21 because 0x20 is looked at before 0x4.
    uint8_t first;
    uint8_t second;
    // The style is a set of bits that add up: 0x3 gives 4 and 0x80000 gives 8, so 0x80003 gives
    // 12.
    uint8_t style;
    // An unread row gives 2, but a posted one gives 1 whether read or not: 0x3 gives 2, 0x200003
    // gives 1.
    uint8_t colour;
};

// status                         first second style colour
const LookCase kLooks[] = {
    {0x0, 2, 3, 0, 0},                                                      // read, downloaded, plain
    {0x2, 0, 1, 0, 0},                                                      // header only
    {0x3, 0, 8, 4, 2},                                                      // unread header only
    {0x6, 1, 1, 0, 0},                                                      // tagged
    {0x26, 21, 1, 0, 0},                                                    // queued wins over tagged
    {0x12, 2, 4, 2, 0},                                                     // unavailable header only
    {0x1000002, 0, 1, 2, 0},                                                // missing parts
    {0x1, 2, 9, 5, 2},                                                      // unread downloaded
    {0x100001, 2, 12, 5, 1},                                                // unread posted
    {0x200003, 0, 11, 4, 1},                                                // unread posted header only
    {0x100000, 2, 13, 0, 1},                                                // read posted
    {0x100, 2, 5, 0, 0},     {0x40, 2, 6, 0, 0},     {0x140, 2, 5, 0, 0},   // 0x100 before 0x40
    {0x40000, 2, 4, 2, 0},                                                  // notice body
    {0x2000, 6, 3, 0, 0},                                                   // decoded files
    {0x6000, 7, 3, 0, 0},    {0xA000, 8, 3, 0, 0},   {0xE000, 7, 3, 0, 0},  // 0x4000 before 0x8000
    {0x80000, 2, 3, 8, 0},   {0x80003, 0, 8, 12, 2},
};

TEST(RowStatusTest, StatusBitsToIconsStyleAndColour)
{
    for (const LookCase& c : kLooks) {
        // The trace names the failing status in hex, as the table writes it. The EXPECT checks do
        // not stop the loop, so one run reports every wrong line.
        SCOPED_TRACE(testing::Message() << std::hex << c.status);
        const RowLook look = RowLookOf(c.status);
        EXPECT_EQ(look.firstIcon, c.first);
        EXPECT_EQ(look.secondIcon, c.second);
        EXPECT_EQ(look.style, c.style);
        EXPECT_EQ(look.colour, c.colour);
    }
}

// Style 2 needs three things at once: a header-only status, a head flag together with
// kMdBetterCopy or kMdSetIncomplete, and true as the last argument. The later checks take away one
// of them at a time and expect 0.
TEST(RowStatusTest, FileSetRootStyle)
{
    EXPECT_EQ(SetRootStyleOf(0x2, kMdSetHead | kMdBetterCopy, true), 2);
    EXPECT_EQ(SetRootStyleOf(0x2, kMdNumberedHead | kMdSetIncomplete, true), 2);
    EXPECT_EQ(SetRootStyleOf(0x2, kMdSetHead | kMdBetterCopy, false), 0);
    EXPECT_EQ(SetRootStyleOf(0x2, kMdSetHead, true), 0);
    // The 0x80000 bit wins outright: the result is 8, not 8 and 2 added to 10.
    EXPECT_EQ(SetRootStyleOf(0x80002, kMdSetHead | kMdBetterCopy, true), 8);
    EXPECT_EQ(SetRootStyleOf(0x0, kMdSetHead | kMdBetterCopy, true), 0);
}

// Works the combined status out twice: from a loaded Mph with one entry per part, then from the
// descriptor's own partFlags when no Mph is at hand.
TEST(RowStatusTest, MultipartHeadTakesItsPartsStates)
{
    Md* md = MdGet(nullptr);
    md->flags = 0x2;
    md->recordParts = 3;
    Mph mph;
    // Part numbers start at 1. Part 2 is never touched and so has no record, which is what puts
    // the missing-parts bit 0x1000000 into the result.
    ASSERT_TRUE(mph.AllocParts(3));
    mph.TouchEntry(1)->record = 100;
    mph.TouchEntry(1)->status = 0x26;  // tagged and queued are not taken
    mph.TouchEntry(3)->record = 300;
    mph.TouchEntry(3)->status = 0x12;
    bool available = false;
    const uint32_t status = RowStatusWithMph(md, &mph, &available);
    // 0x2 comes from the head, 0x10 from part 3 and 0x1000000 from the absent part 2. The 0x4 and
    // 0x20 of part 1 are dropped.
    EXPECT_EQ(status, 0x1000012u);
    EXPECT_TRUE(available) << "part 1 is available";
    // Both 0x10 and 0x1000000 ask for style 2. As it is a bit and not a count, having both still
    // gives 2.
    EXPECT_EQ(RowStyleOf(status), 2);

    mph.TouchEntry(1)->status = 0x12;
    // Only the output argument matters here. It was true after the first call, so false proves
    // that the call writes it. Part 2, without a record, does not count as available.
    RowStatusWithMph(md, &mph, &available);
    EXPECT_FALSE(available);

    md->partFlags = 0x10;  // without a loaded head: its combined part flags
    EXPECT_EQ(RowStatus(md, &available), 0x12u);
    EXPECT_FALSE(available);
    // partFlags still holds 0x10, yet the status comes back as plain 0x40000: the part flags are
    // not merged into this head, which lacks the header-only bit 0x2.
    md->flags = 0x40000;
    EXPECT_EQ(RowStatus(md, &available), 0x40000u);
    EXPECT_EQ(RowStatus(nullptr, &available), 0u);
    MdRelease(md);
}

TEST(RowStatusTest, MessageCommandsForTheFocusRow)
{
    using S = CommandState;
    // No record: everything off, the replies included.
    MessageCommandStates none = SetButtonsMsg(FocusRowFacts{});
    EXPECT_EQ(none.postReply, S::Off);
    EXPECT_EQ(none.replyAll, S::Off);
    EXPECT_EQ(none.getAllParts, S::Off);

    FocusRowFacts stale;
    stale.hasRecord = true;
    const MessageCommandStates staleStates = SetButtonsMsg(stale);
    // With a record that is not usable the player command is switched off, while viewInWindow is
    // left as it stands.
    EXPECT_EQ(staleStates.sendToPlayer, S::Off);
    EXPECT_EQ(staleStates.viewInWindow, S::Unchanged);

    struct Case
    {
        const char* name;
        uint32_t status;
        bool available;
        bool outbox;
        // 0 stands for a message that is not a multipart. Otherwise getAllParts needs partsPresent
        // to reach this number: 3 of 3 gives On, 3 of 2 gives Off.
        int partTotal;
        int partsPresent;
        bool namesFile;
        // For a single header-only row whose subject counts 2 parts, getAllParts depends on
        // requestPossible; with a count of 0 the flag is not needed.
        int subjectParts;
        bool requestPossible;
        S view, sender, files, player, allParts, launch;
    };
    // Neighbouring lines differ in few facts, so a failure points at the rule. Adding 0x20 to a
    // header-only row turns getAllParts off, and only the line with 0x2000 turns the player on.
    const Case cases[] = {
        {"header only", 0x2, true, false, 0, 0, false, 0, false, S::On, S::On, S::Off, S::Off, S::On, S::Off},
        {"downloaded with files", 0x2000, true, false, 0, 0, true, 0, false, S::On, S::On, S::On, S::On, S::Off, S::On},
        {"downloaded no files names file", 0x0, true, false, 0, 0, true, 0, false, S::On, S::On, S::On, S::Off, S::Off,
         S::Off},
        {"unavailable", 0x12, false, false, 0, 0, true, 0, false, S::Off, S::On, S::Off, S::Off, S::Off, S::Off},
        {"outbox", 0x0, true, true, 0, 0, false, 0, false, S::On, S::Off, S::On, S::Off, S::Off, S::Off},
        {"queued header only", 0x22, true, false, 0, 0, false, 0, false, S::On, S::On, S::Off, S::Off, S::Off, S::Off},
        {"multipart complete", 0x2, true, false, 3, 3, true, 3, false, S::On, S::On, S::Off, S::Off, S::On, S::On},
        {"multipart incomplete", 0x1000002, true, false, 3, 2, true, 3, false, S::On, S::On, S::Off, S::Off, S::Off,
         S::On},
        {"single names parts buildable", 0x2, true, false, 0, 0, true, 2, true, S::On, S::On, S::Off, S::Off, S::On,
         S::On},
        {"single names parts not buildable", 0x2, true, false, 0, 0, true, 2, false, S::On, S::On, S::Off, S::Off,
         S::Off, S::On},
        {"downloaded multipart", 0x0, true, false, 2, 2, true, 2, false, S::On, S::On, S::On, S::Off, S::On, S::On},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FocusRowFacts facts;
        // Both must be true, or SetButtonsMsg answers Off or Unchanged before the facts under test
        // count.
        facts.hasRecord = facts.usable = true;
        facts.status = c.status;
        facts.available = c.available;
        facts.outbox = c.outbox;
        facts.partTotal = c.partTotal;
        facts.partsPresent = c.partsPresent;
        facts.subjectNamesFile = c.namesFile;
        facts.subjectPartCount = c.subjectParts;
        facts.multipartRequestPossible = c.requestPossible;
        // The only fact about neighbouring rows that is set, so each case expects nextMessage on
        // and nextThread off.
        facts.hasFollowingRecord = true;
        const MessageCommandStates s = SetButtonsMsg(facts);
        EXPECT_EQ(s.viewInWindow, c.view);
        EXPECT_EQ(s.replyToSender, c.sender);
        EXPECT_EQ(s.fileAttachments, c.files);
        EXPECT_EQ(s.sendToPlayer, c.player);
        EXPECT_EQ(s.getAllParts, c.allParts);
        EXPECT_EQ(s.launchAttachment, c.launch);
        EXPECT_EQ(s.nextMessage, S::On);
        EXPECT_EQ(s.nextThread, S::Off);
    }
}

// The three replies of the Messages menu: a news message can be answered in
// every way, stored or not, even when the server no longer has it; a received
// e-mail has no newsgroup to follow up in; the outbox's own messages are not
// answered; without a usable record they are off or left alone.
TEST(RowStatusTest, ReplyCommandsFollowTheRowKind)
{
    using S = CommandState;
    struct Case
    {
        const char* name;
        bool hasRecord;
        bool usable;
        uint32_t status;
        bool available;
        bool outbox;
        bool email;
        // Expected states of postReply, replyToSender and replyAll, in that order; group is the
        // reply to the newsgroup.
        S group, sender, all;
    };
    const Case cases[] = {
        {"news stored", true, true, 0x0, true, false, false, S::On, S::On, S::On},
        {"news stored with files", true, true, 0x2000, true, false, false, S::On, S::On, S::On},
        {"news header only", true, true, 0x3, true, false, false, S::On, S::On, S::On},
        {"news unavailable", true, true, 0x12, false, false, false, S::On, S::On, S::On},
        {"news queued", true, true, 0x22, true, false, false, S::On, S::On, S::On},
        {"e-mail", true, true, 0x0, true, false, true, S::Off, S::On, S::On},
        {"e-mail unread", true, true, 0x1, true, false, true, S::Off, S::On, S::On},
        {"outbox", true, true, 0x0, true, true, false, S::Off, S::Off, S::Off},
        {"no record", false, false, 0x0, true, false, false, S::Off, S::Off, S::Off},
        {"record going away", true, false, 0x0, true, false, false, S::Unchanged, S::Unchanged, S::Unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Facts the table has no column for, such as the part counts, keep their defaults, so the
        // replies are shown not to need them.
        FocusRowFacts facts;
        facts.hasRecord = c.hasRecord;
        facts.usable = c.usable;
        facts.status = c.status;
        facts.available = c.available;
        facts.outbox = c.outbox;
        facts.emailGroup = c.email;
        const MessageCommandStates s = SetButtonsMsg(facts);
        EXPECT_EQ(s.postReply, c.group);
        EXPECT_EQ(s.replyToSender, c.sender);
        EXPECT_EQ(s.replyAll, c.all);
    }
}

}  // namespace
