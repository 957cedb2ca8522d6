/*
 * Reduces a message descriptor and the states of its parts to one status word, from which icons,
 * style and colour are picked. The display functions only test bits, and the order of the tests
 * decides which bit wins. The functions that change bits deal with two copies, the flags stored in
 * the message base and those in the descriptor, and differ in which copy goes first and in what a
 * failed write means. SetButtonsMsg takes the same word, paired with the availability result, to
 * choose command states.
 */
#include "msglist/RowStatus.h"

#include "storage/MbHold.h"
#include "storage/Md.h"
#include "storage/Mph.h"
#include "storage/MsgBase.h"

namespace {

bool IsGoingAway(const Md* md) { return (md->listFlags & kMdGoingAway) != 0; }

// Writes the record's stored flags with bits added or removed; the new flags,
// or false when the record cannot be read.
bool WriteStoredFlags(MsgBase* base, int32_t record, uint32_t bits, bool set, uint32_t* result)
{
    // ReadRecord has to succeed first, because GetFlags and SetFlags name no record and act on the
    // one just read. On failure *result stays untouched.
    if (base == nullptr || record == 0 || !base->ReadRecord(record))
        return false;
    const uint32_t flags = set ? (base->GetFlags() | bits) : (base->GetFlags() & ~bits);
    base->SetFlags(flags, true);
    *result = flags;
    return true;
}

}  // namespace

// Availability has to be taken from *available, not from the status: with parts 0x2 and 0x10 the
// status holds kStatusUnavailable, yet *available is true because the first part can still be had.
uint32_t RowStatusWithMph(const Md* md, const Mph* mph, bool* available)
{
    bool dummy = false;
    bool& out = available != nullptr ? *available : dummy;
    out = false;
    if (!Md::IsValid(md))
        return 0;
    uint32_t status = md->flags;
    if ((status & kStatusNotice) != 0) {
        out = (status & kStatusUnavailable) == 0;
        return status;
    }
    if (md->recordParts == 0) {
        out = (status & kStatusUnavailable) == 0;
        return status;
    }
    // Without a part vector the descriptor's partFlags stand in. This path is stricter than the
    // loop below: the unavailable bit in either word makes the whole message unavailable.
    if (mph == nullptr || !mph->HasParts()) {
        status |= md->partFlags;
        out = (md->flags & kStatusUnavailable) == 0 && (md->partFlags & kStatusUnavailable) == 0;
        return status;
    }
    // Slot 0 is visited too but may be empty without counting as missing. With partsExpected 3 and
    // records in slots 0, 1 and 3, slot 2 adds 0x1000002.
    for (int n = 0; n <= mph->partsExpected; ++n) {
        if (mph->GetPartRecord(n) != 0) {
            const uint32_t part = mph->GetPartStatus(n);
            status |= part & ~(kStatusTagged | kStatusQueued);
            if ((part & kStatusUnavailable) == 0)
                out = true;
        } else if (n > 0) {
            status |= kStatusMissingParts | kStatusHeaderOnly;
        }
    }
    return status;
}

uint32_t RowStatus(const Md* md, bool* available)
{
    return RowStatusWithMph(md, Md::IsValid(md) ? md->mph : nullptr, available);
}

// A header-only message that is unavailable skips the first block and is judged by its file bits:
// 0x12 gives 2, while 0x26 gives 21 because queued outranks tagged.
uint8_t FirstIconOf(uint32_t status)
{
    if ((status & kStatusHeaderOnly) != 0 && (status & kStatusUnavailable) == 0) {
        if ((status & kStatusQueued) != 0)
            return 21;
        return (status & kStatusTagged) != 0 ? 1 : 0;
    }
    if ((status & kStatusHasFiles) == 0)
        return 2;
    if ((status & kStatusFileIcon) != 0)
        return 7;
    if ((status & kStatusFileOpened) != 0)
        return 8;
    return 6;
}

// The first match wins, so unavailable hides unread and posted, and the read variants count only
// once the body is there. 0x300003 gives 11, and 0x300001 gives 12.
uint8_t SecondIconOf(uint32_t status)
{
    const bool unread = (status & kStatusUnread) != 0;
    const bool posted = (status & kStatusPosted) != 0;
    const bool headerOnly = (status & kStatusHeaderOnly) != 0;
    if ((status & kStatusUnavailable) != 0)
        return 4;
    if (unread && posted)
        return headerOnly ? 11 : 12;
    if (unread)
        return headerOnly ? 8 : 9;
    if (headerOnly)
        return 1;
    if ((status & kStatusReadVariant2) != 0)
        return 5;
    if ((status & kStatusReadVariant1) != 0)
        return 6;
    if ((status & kStatusNotice) != 0)
        return 4;
    return posted ? 13 : 3;
}

// The low two bits hold just one of 0, 1 or 2, while 4 and 8 are added on top: 0x1 gives 5, 0x3
// gives 4 and 0x13 gives 6.
uint8_t RowStyleOf(uint32_t status)
{
    const bool unread = (status & kStatusUnread) != 0;
    const bool headerOnly = (status & kStatusHeaderOnly) != 0;
    uint8_t style = 0;
    if (headerOnly && (status & (kStatusUnavailable | kStatusMissingParts)) != 0)
        style = 2;
    else if (!headerOnly && unread)
        style = 1;
    else if ((status & kStatusNotice) != 0)
        style = 2;
    if (unread)
        style |= 4;
    if ((status & kStatusStyle8) != 0)
        style |= 8;
    return style;
}

uint8_t RowColourOf(uint32_t status)
{
    if ((status & kStatusPosted) != 0)
        return 1;
    return (status & kStatusUnread) != 0 ? 2 : 0;
}

RowLook RowLookOf(uint32_t status)
{
    return RowLook{FirstIconOf(status), SecondIconOf(status), RowStyleOf(status), RowColourOf(status)};
}

uint8_t SetRootStyleOf(uint32_t status, uint32_t listFlags, bool groupsSets)
{
    const uint8_t style = RowStyleOf(status);
    if (!groupsSets || (status & kStatusHeaderOnly) == 0 || (style & 8) != 0)
        return style;
    const bool setRoot = (listFlags & (kMdSetHead | kMdNumberedHead | kMdTsHead)) != 0;
    if (setRoot && (listFlags & (kMdBetterCopy | kMdSetIncomplete)) != 0)
        return static_cast<uint8_t>(style | 2);
    return style;
}

bool AddStatusBits(MsgBase* base, Md* md, uint32_t bits)
{
    if (!Md::IsValid(md) || IsGoingAway(md) || (md->flags & bits) == bits || base == nullptr)
        return false;
    MbHold hold(base, "AddStatusBits");
    if (!hold)
        return false;
    uint32_t flags = 0;
    // Storage goes first and the descriptor then takes the resulting word whole, so a record that
    // cannot be read leaves memory as it was.
    const bool written = WriteStoredFlags(base, md->record, bits, true, &flags);
    hold.Release();
    if (!written)
        return false;
    md->flags = flags;
    return true;
}

// The early test looks at the combined status, so an unread bit that only a part carries still
// starts the clearing. The base stays held through the part loop, since the records of the parts
// are rewritten too.
bool ClearStatusBits(IgBase* group, MsgBase* base, Md* md, uint32_t bits)
{
    if (!Md::IsValid(md) || IsGoingAway(md) || (RowStatus(md, nullptr) & bits) == 0 || base == nullptr)
        return false;
    MbHold hold(base, "ClearStatusBits");
    if (!hold)
        return false;
    uint32_t flags = 0;
    // Unlike in AddStatusBits, a record that cannot be read still loses the bits in memory.
    if (WriteStoredFlags(base, md->record, bits, false, &flags))
        md->flags = flags;
    else
        md->flags &= ~bits;
    if (md->recordParts > 0) {
        Mph* mph = md->mph;
        // A vector looked up here belongs to this call and is freed below; md->mph stays with the
        // descriptor.
        const bool temporary = mph == nullptr;
        if (temporary)
            mph = Mph::Find(group, md->record, md->recordParts);
        if (mph != nullptr) {
            bool changed = false;
            for (int n = 0; n <= mph->partsExpected; ++n) {
                if (mph->GetPartRecord(n) == 0)
                    continue;
                const uint32_t part = mph->GetPartStatus(n);
                if ((part & bits) == 0)
                    continue;
                uint32_t stored = 0;
                WriteStoredFlags(base, mph->GetPartRecord(n), bits, false, &stored);
                mph->SetPartStatus(n, part & ~bits, false);
                changed = true;
            }
            if (changed)
                mph->UpdateHead();
            // RowStatusWithMph falls back on partFlags when there is no part vector, so bits left
            // here would reappear in the row.
            md->partFlags &= ~bits;
            if (temporary)
                Mph::Free(mph);
        }
    }
    return true;
}

bool ChangeStatusFlags(MsgBase* base, Md* md, uint32_t bits, bool set)
{
    if (!Md::IsValid(md) || IsGoingAway(md))
        return false;
    const bool needed = set ? (md->flags & bits) != bits : (md->flags & bits) != 0;
    if (!needed)
        return false;
    // Memory changes first, whether or not the base can be taken. The true result reports this
    // change and says nothing about the stored flags.
    md->flags = set ? (md->flags | bits) : (md->flags & ~bits);
    if (MbHold hold = MbHold::TryTake(base, set ? "StatusFlagSet" : "StatusFlagClear")) {
        uint32_t flags = 0;
        WriteStoredFlags(base, md->record, bits, set, &flags);
    }
    return true;
}

// A missing record turns everything off, whereas a record that is not usable leaves the states
// Unchanged except for sendToPlayer, which is Off by then.
MessageCommandStates SetButtonsMsg(const FocusRowFacts& facts)
{
    MessageCommandStates states;
    states.sendToPlayer = CommandState::Off;
    if (!facts.hasRecord) {
        states.postReply = states.replyAll = states.viewInWindow = states.replyToSender = CommandState::Off;
        states.fileAttachments = states.nextMessage = states.nextThread = CommandState::Off;
        states.getAllParts = states.launchAttachment = CommandState::Off;
        return states;
    }
    if (!facts.usable)
        return states;
    const uint32_t status = facts.status;
    const bool unavailable = !facts.available;
    const bool headerOnly = (status & kStatusHeaderOnly) != 0;
    const auto onIf = [](bool on) { return on ? CommandState::On : CommandState::Off; };
    // The replies need only the row's header, so a header-only or unavailable
    // message can be answered too. The user's own outgoing messages are not
    // answered, and a received e-mail has no newsgroup to follow up in.
    states.replyToSender = onIf(!facts.outbox);
    states.replyAll = onIf(!facts.outbox);
    states.postReply = onIf(!facts.outbox && !facts.emailGroup);
    if (unavailable) {
        states.viewInWindow = CommandState::Off;
        states.fileAttachments = CommandState::Off;
    } else {
        states.viewInWindow = CommandState::On;
        if (headerOnly) {
            states.fileAttachments = CommandState::Off;
        } else {
            states.fileAttachments = CommandState::On;
            if ((status & kStatusHasFiles) != 0)
                states.sendToPlayer = CommandState::On;
        }
    }
    states.nextMessage = onIf(facts.hasFollowingRecord);
    states.nextThread = onIf(facts.hasFollowingThread);

    bool allParts = false;
    // Both tests are needed: one unavailable part sets the bit in the combined status while the
    // message as a whole still counts as available.
    if ((status & (kStatusQueued | kStatusUnavailable)) == 0 && !unavailable) {
        if (facts.partTotal > 0)
            allParts = facts.partsPresent >= facts.partTotal;
        else if (facts.subjectNamesFile && facts.subjectPartCount >= 2)
            allParts = facts.multipartRequestPossible;
        else
            allParts = headerOnly;
    }
    states.getAllParts = onIf(allParts);

    bool launch = false;
    if (!unavailable && facts.subjectNamesFile)
        launch = headerOnly || (status & kStatusHasFiles) != 0 || facts.partTotal > 0;
    states.launchAttachment = onIf(launch);
    return states;
}
