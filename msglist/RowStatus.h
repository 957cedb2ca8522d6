#pragma once
// The state of a message row: the combined status of its message (a
// multipart post takes its parts' states), the two icons, the row style and
// the colour that status shows, the changes of status bits that are written
// to the message base, and the frame's message commands for the focus row.
#include <cstdint>

class IgBase;
class MsgBase;
class Mph;
struct Md;

// Status bits of a message as the list reads them (the record flags).
constexpr uint32_t kStatusUnread = 0x1;
constexpr uint32_t kStatusHeaderOnly = 0x2;    // body not downloaded
constexpr uint32_t kStatusTagged = 0x4;        // tagged for download
constexpr uint32_t kStatusUnavailable = 0x10;  // gone from the server
constexpr uint32_t kStatusQueued = 0x20;
constexpr uint32_t kStatusReadVariant1 = 0x40;  // second-icon variant of a read message
constexpr uint32_t kStatusDownloading = 0x80;
constexpr uint32_t kStatusReadVariant2 = 0x100;
constexpr uint32_t kStatusNotNew = 0x1000;
constexpr uint32_t kStatusHasFiles = 0x2000;  // decoded files were written
constexpr uint32_t kStatusFileIcon = 0x4000;
constexpr uint32_t kStatusFileOpened = 0x8000;  // its file was opened from the list
constexpr uint32_t kStatusMultipartQueued = 0x10000;
constexpr uint32_t kStatusNotice = 0x40000;  // the stored body is a notice, not the article
constexpr uint32_t kStatusStyle8 = 0x80000;
constexpr uint32_t kStatusPosted = 0x300000;         // posted by the user (either bit)
constexpr uint32_t kStatusMissingParts = 0x1000000;  // computed: a multipart post lacks parts
constexpr uint32_t kStatusNeverUnavailable = 0x2000000;
// List flag of a descriptor whose row is going away.
constexpr uint32_t kMdGoingAway = 0x4000;

// The combined status of a row's message; 0 for a missing or invalid
// descriptor. A notice (0x40000) is returned as stored. A multipart head ORs
// its parts' states (without tagged and queued); each missing part adds
// kStatusMissingParts | kStatusHeaderOnly. *available (may be null): the
// message, or some present part, is not unavailable.
uint32_t RowStatus(const Md* md, bool* available);
// The same for a head whose part vector is at hand.
uint32_t RowStatusWithMph(const Md* md, const Mph* mph, bool* available);

// Icons, style and colour a status shows.
struct RowLook
{
    uint8_t firstIcon = 0;   // image of the first icon column
    uint8_t secondIcon = 0;  // image of the second icon column
    uint8_t style = 0;       // row style bits of the row list
    uint8_t colour = 0;      // 0 plain, 1 posted by the user, 2 unread
};
uint8_t FirstIconOf(uint32_t status);
uint8_t SecondIconOf(uint32_t status);
uint8_t RowStyleOf(uint32_t status);
uint8_t RowColourOf(uint32_t status);
RowLook RowLookOf(uint32_t status);
// The extra style of a header-only file-set root that is not style 8 and has
// a better copy or is incomplete, in a group that groups sets.
uint8_t SetRootStyleOf(uint32_t status, uint32_t listFlags, bool groupsSets);

// Adds bits to a single message's status: the stored flags first (written at
// once, under the base's lock), then the descriptor. False for an invalid
// descriptor, one going away, when every bit is set already, or when the
// record cannot be read.
bool AddStatusBits(MsgBase* base, Md* md, uint32_t bits);
// Removes bits from a message and from every part of a multipart post, stored
// and in memory. False when none of the bits is in the row's status or the
// descriptor is going away.
bool ClearStatusBits(IgBase* group, MsgBase* base, Md* md, uint32_t bits);
// Sets (set) or clears bits of a descriptor at once and, when the base can be
// taken without waiting, in its stored flags (labels "StatusFlagSet",
// "StatusFlagClear"). False when nothing was to change.
bool ChangeStatusFlags(MsgBase* base, Md* md, uint32_t bits, bool set);

// ---- The frame's message commands for the focus row ----------------------------------

enum class CommandState : int8_t
{
    Unchanged = -1,
    Off = 0,
    On = 1,
};

// What the view knows of the focus row.
struct FocusRowFacts
{
    bool hasRecord = false;           // a record is given
    bool usable = false;              // valid and not going away
    uint32_t status = 0;              // RowStatus of its descriptor
    bool available = true;            // from RowStatus
    bool outbox = false;              // the group is the outbox (kind 16)
    bool emailGroup = false;          // the group holds received e-mail (kind 2)
    bool hasFollowingRecord = false;  // a record follows in the list
    bool hasFollowingThread = false;  // a following record of another thread exists
    int partTotal = 0;                // multipart post: its part total
    int partsPresent = 0;
    bool subjectNamesFile = false;          // the subject names a file
    int subjectPartCount = 0;               // the part count the subject names
    bool multipartRequestPossible = false;  // a multipart request can be built for it
};

// The states SetButtonsMsg sends to the frame (command ids in the comments).
struct MessageCommandStates
{
    CommandState sendToPlayer = CommandState::Unchanged;      // 33053 "Send files to portable media player"
    CommandState postReply = CommandState::Unchanged;         // 32905 "Post reply to newsgroup"
    CommandState replyAll = CommandState::Unchanged;          // 32903 "Reply to all"
    CommandState viewInWindow = CommandState::Unchanged;      // 32900 "View message in separate window"
    CommandState replyToSender = CommandState::Unchanged;     // 32904 "Reply to sender"
    CommandState fileAttachments = CommandState::Unchanged;   // 32902 "File attachments"
    CommandState nextMessage = CommandState::Unchanged;       // 32911 "Skip to next message"
    CommandState nextThread = CommandState::Unchanged;        // 32907 "Skip to next thread"
    CommandState getAllParts = CommandState::Unchanged;       // 32924 "Get complete message (all parts)"
    CommandState launchAttachment = CommandState::Unchanged;  // 32925 "Launch attachment"
};

MessageCommandStates SetButtonsMsg(const FocusRowFacts& facts);
