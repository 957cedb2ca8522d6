#pragma once
// The message list's command ids, shared by the popup menus, the key tables
// and the command groups that handle them. Every menu action and key reaches
// CRowListView::OnCommand with one of these: a menu command as (id, 0, 0), an
// internal command as (kListInternal, code, param).
namespace listcmd {

// ---- Internal commands: id kListInternal, the code below ----
constexpr int kListInternal = 1000;
constexpr int kUpdateButtons = 1001;
constexpr int kRetrySwitch = 1002;
constexpr int kNextNewMessage = 1003;    // the next new message with a body
constexpr int kNextUnreadThread = 1004;  // NextUrThread, clearing the thread
constexpr int kNextRow = 1005;
constexpr int kPreviousRow = 1006;
constexpr int kNextUnread = 1007;  // param 2: the next group at once
constexpr int kOpenNextUnread = 1008;
constexpr int kRetrySwitchQuiet = 1009;
constexpr int kCancelGroup = 1010;  // param: the group's number
constexpr int kTagSelected = 1011;  // TagSelected: toggle the tags of the selected rows
constexpr int kCancelAll = 1012;
constexpr int kCancelAllWithHeaders = 1013;
constexpr int kReplyGroup = 1014;   // ReplyToCurrent, composer kind 2
constexpr int kReplySender = 1015;  // composer kind 1
constexpr int kFirstNewMessage = 1016;
constexpr int kMoveAttachments = 1017;  // OnMoveAttachments
constexpr int kReplyGroupWhole = 1018;  // as kReplyGroup, quoting the whole body
constexpr int kGetAndLaunch = 1019;     // GetAndLaunch of the focus row
constexpr int kClearNewMarkers = 1020;  // OnMarkAllOld (the frame's 0x3FC)
// Codes of keys and clicks that have no menu command (id kListInternal).
constexpr int kQueueTagged = 1101;         // "g": QueueTaggedMessages
constexpr int kTreeDownloadTagged = 1102;  // "G": the tree's "Download all tagged messages"
constexpr int kIconClick = 1103;           // param: the row whose first icon was clicked (DownloadClick)
constexpr int kOpenRow = 1104;             // param: the row to open (Enter, double click: OpenRow)
constexpr int kSkipSameSubject = 1105;     // Tab: the first following row of another subject

// ---- Downloading ----
constexpr int kDownloadSelected = 3100;  // "Download selected messages" (key "I")
constexpr int kDownloadThread = 3115;    // "Download all messages in thread"
constexpr int kDownloadAll = 3116;       // "Download all messages"
constexpr int kDownloadRar = 3119;       // "Download and decompress RAR archive"
constexpr int kGetAllParts = 3112;       // "Get and combine all parts of message"

// ---- Marks ----
constexpr int kMarkSelectedNews = 3101;  // "Mark the selected messages for download"
constexpr int kMarkThreadNews = 3102;    // "Mark all messages in thread for download"
constexpr int kMarkAllNews = 3103;       // "Mark all messages for download"
constexpr int kMarkSelected = 3815;
constexpr int kMarkThread = 3816;
constexpr int kMarkAll = 3817;
constexpr int kCancelMarks = 3818;  // "Cancel all download marks"
constexpr int kMarkOld = 3811;      // "Mark as old"
constexpr int kMarkAllOld = 3812;   // "Mark all messages old"
constexpr int kMarkNew = 3813;      // "Mark message as new"
constexpr int kMarkAllNew = 3814;   // "Mark all messages new"

// ---- Attachments and text ----
constexpr int kAttachmentsMenu = 4500;   // "File attachments..." (placeholder item)
constexpr int kAttachmentFirst = 20000;  // attached files of the focus message
constexpr int kAttachmentLast = 20100;
constexpr int kOpenAttachmentFolder = 3122;  // "Open file attachment folder"
constexpr int kOpenAttachmentFolderMail = 3212;
constexpr int kSaveAttachments = 3109;  // "Save attachments"
constexpr int kSaveAttachmentsMail = 3203;
constexpr int kSaveAttachmentsAs = 3110;  // "Save attachments as..."
constexpr int kSaveAttachmentsAsMail = 3204;
constexpr int kMoveAttachmentsTo = 3120;  // "Move attachments to..."
constexpr int kMoveAttachmentsToMail = 3205;
constexpr int kSaveText = 3108;  // "Save message text as..."
constexpr int kSaveTextMail = 3202;

// ---- Combining ----
constexpr int kManualCombine = 3880;      // "Manually combine parts"
constexpr int kCombineSplit = 3881;       // "Combine split-file messages"
constexpr int kDecompressRar = 3882;      // "Decompress RAR archive"
constexpr int kCombineTs = 3883;          // "Combine transport stream files"
constexpr int kCombineDecompress = 3206;  // no menu item

// ---- Deleting ----
constexpr int kDeleteSelected = 3107;  // "Delete selected messages" (Delete key)
constexpr int kDeleteSelectedMail = 3207;
constexpr int kDeleteSelectedOutbox = 3303;
constexpr int kDeleteThread = 3117;       // "Delete message thread" (Ctrl+Delete)
constexpr int kDeleteAll = 3600;          // "Delete ALL messages"
constexpr int kDeleteUnavailable = 3601;  // "Delete unavailable messages"
constexpr int kDeleteOld = 3602;          // "Delete old messages"
constexpr int kDeleteNew = 3603;          // "Delete new messages"
constexpr int kDeleteUndecoded = 3604;    // "Delete all that have no decoded files"
constexpr int kExpireOld = 3605;          // "Expire old messages"
constexpr int kDeleteDisplayed = 3606;    // "Delete displayed messages"
constexpr int kDeleteNoFileNames = 3607;  // "Delete all without file names in subject"

// ---- Senders ----
constexpr int kBlockSender = 3501;       // "Block and delete messages from sender"
constexpr int kBlockSite = 3502;         // "Block and delete messages from site"
constexpr int kAddToAddressBook = 3503;  // "Add sender to address book"
constexpr int kDeleteFromSender = 3504;  // "Delete current messages from sender"

// ---- Reply, forward, cancel, reading ----
constexpr int kReplyEmail = 3401;   // "E-mail reply to sender"
constexpr int kReplyPublic = 3402;  // "Public reply to newsgroup"
constexpr int kReplyBoth = 3403;    // "Reply to both sender and newsgroup"
constexpr int kForward = 3111;      // "Forward"
constexpr int kForwardMail = 3208;
constexpr int kForwardOutbox = 3304;
constexpr int kCancelMessage = 3118;  // "Cancel message"
constexpr int kCancelMessageMail = 2209;
constexpr int kViewInWindowMail = 3201;  // "View message in separate screen"
constexpr int kViewInWindowOutbox = 3301;
constexpr int kDeliveryStatus = 3306;  // "Delivery status"
constexpr int kResend = 3305;          // "Resend message"

// ---- Archive ----
constexpr int kArchiveSelected = 3850;    // "Selected messages"
constexpr int kArchiveUnarchived = 3851;  // "All that haven't been archived"
constexpr int kArchiveWithBodies = 3852;  // "All messages with bodies"
constexpr int kMarkAllArchived = 3853;    // "Mark all messages archived"
constexpr int kMarkAllUnarchived = 3854;  // "Mark all messages unarchived"

// ---- Sorting, font ----
constexpr int kSortFirst = 3700;  // the nine sort commands 3700..3708
constexpr int kSortLast = 3708;
constexpr int kChangeFont = 3114;  // "Change font"
constexpr int kChangeFontMail = 3210;

// ---- Folders ----
// A folder of "Move to folder..." comes as kMoveToFolderFirst with the
// folder's number as the argument (0: the user chooses the folder).
constexpr int kMoveToFolderFirst = 20101;  // folder names in "Move to folder..."
constexpr int kMoveToFolderLast = 21000;
constexpr int kMoveToNewFolder = 21001;  // "Create new folder"

}  // namespace listcmd
